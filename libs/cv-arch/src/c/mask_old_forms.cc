// K&R definitions, whose parameter declarations between the list and the
// body the grammar does not read (the names and the declarations go, the
// function stays), and Microsoft's forms: an inline assembly block, an
// attribute with arguments ("__declspec(deprecated("..."))").
#include <algorithm>
#include <array>
#include <string>

#include "cv/arch/syntax/syntax.h"
#include "mask.h"

namespace cv::arch::c {

namespace {

// A K&R definition without a return type, its name at a line's start after
// a statement's or a block's end, a directive or the file's start ("main
// (argc, argv)" / "int argc;" / "char **argv;" / "{", old test code), which
// the grammar reads as a call and a block: the return type C gives it is
// written before the name, in the room of the parameter names ("int
// main()"), or with the list moved to the first declaration's line ("int
// print_element" / "()"). The declarations are blanked already; a list
// too short for the type leaves the definition as it was.
void typeless_definition(SV s, std::size_t name, std::size_t name_end, std::size_t list_end, std::size_t decls,
                         std::vector<Range>& ranges, std::vector<Edit>& edits) {
  if (!on_line_start(s, name)) return;
  std::size_t b = name;
  while (b > 0 && is_space(s[b - 1])) --b;
  if (b > 0 && s[b - 1] != ';' && s[b - 1] != '}' && !on_directive_line(s, b - 1)) return;
  const std::string head = "int " + std::string(s.substr(name, name_end - name));
  if (head.size() + 2 <= list_end - name) {
    ranges.emplace_back(name, list_end);
    edits.push_back({name, list_end, head + "()"});
  } else if (head.size() <= list_end - name && s.substr(decls, 2).find('\n') == SV::npos) {
    ranges.emplace_back(name, list_end);
    edits.push_back({name, list_end, head});
    edits.push_back({decls, decls + 2, "()"});
  }
}

}  // namespace

void old_forms(Masking& mk) {
  using SV = std::string_view;
  const auto& p = mk.p;
  const SV t = mk.t;
  const SV s = mk.s;
  std::vector<Range>& ranges = mk.ranges;
  for (const auto& m : find_all(p, Pattern::knr_definition, mk.on_stripped)) {
    constexpr std::array<SV, 8> kNotNames = {"if", "while", "for", "switch", "return", "sizeof", "defined", "catch"};
    if (std::find(kNotNames.begin(), kNotNames.end(), m.text(1)) != kNotNames.end()) continue;
    ranges.emplace_back(m[2].begin, m[2].end);
    ranges.emplace_back(m[3].begin, m[3].end);
    typeless_definition(s, m[1].begin, m[1].end, m[2].end + 1, m[3].begin, ranges, mk.edits);
  }
  // A word alone on its line between a definition's return type and its
  // name, both at the line's start ("char *" / "internal_function" /
  // "_nl_find_msg (domain_file, msgid)"): a macro for the calling
  // convention, which the grammar takes for the name. Not a type after a
  // storage word ("static" / "size_t" / "name(void)").
  constexpr std::array<SV, 22> kWords = {"static", "extern", "inline", "const", "volatile", "register", "auto",
                                         "struct", "union", "enum", "typedef", "unsigned", "signed", "long",
                                         "short", "int", "char", "void", "float", "double", "return", "else"};
  auto word_end = [&](std::size_t i) {
    while (i < s.size() && is_ascii_word(s[i])) ++i;
    return i;
  };
  for (std::size_t nl = s.find('\n'); nl != SV::npos && nl + 1 < s.size(); nl = s.find('\n', nl + 1)) {
    const std::size_t w = nl + 1;
    if (!is_letter(s[w]) && s[w] != '_') continue;
    const std::size_t we = word_end(w);
    std::size_t e = we;
    while (e < s.size() && (s[e] == ' ' || s[e] == '\t' || s[e] == '\r')) ++e;
    if (e >= s.size() || s[e] != '\n' || e + 1 >= s.size()) continue;
    const SV word = s.substr(w, we - w);
    if (std::find(kWords.begin(), kWords.end(), word) != kWords.end()) continue;
    // The name and its list on the next line.
    const std::size_t n = e + 1;
    if (!is_letter(s[n]) && s[n] != '_') continue;
    std::size_t q = word_end(n);
    if (!std::any_of(s.begin() + n, s.begin() + q, [](char ch) { return ch >= 'a' && ch <= 'z'; })) continue;
    while (q < s.size() && (s[q] == ' ' || s[q] == '\t')) ++q;
    if (q >= s.size() || s[q] != '(') continue;
    // The return type on the line above.
    std::size_t b = nl;
    while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    if (b == 0) continue;
    if (s[b - 1] != '*') {
      std::size_t a = b;
      while (a > 0 && is_ascii_word(s[a - 1])) --a;
      // A type's word has a small letter: a macro's in capitals
      // ("NGHTTP2_EXTERN" / "size_t" / "name(...)") leaves the type below it.
      const SV before = s.substr(a, b - a);
      if (a == b || is_digit(before.front()) || std::none_of(before.begin(), before.end(), [](char ch) {
            return ch >= 'a' && ch <= 'z';
          }) || (before != "int" && before != "char" && before != "void" && before != "long" && before != "double" &&
                 before != "float" && before != "short" && before != "unsigned" &&
                 std::find(kWords.begin(), kWords.end(), before) != kWords.end()))
        continue;
      if (on_directive_line(s, a)) continue;
    }
    ranges.emplace_back(w, we);
  }
  if (has(t, "asm"))
    for (const auto& m : pattern(p, Pattern::asm_block).find_all(s)) ranges.emplace_back(m[1].begin, m[1].end);
  // Microsoft's "_try" spelling of "__try", which the grammar does not
  // know: the block stays a plain one, and its handler's head goes ("}
  // __except(EXCEPTION_EXECUTE_HANDLER) {" read as a function named by the
  // argument).
  if (has(t, "_try"))
    for (std::size_t at = syntax::find_text(s, "_try"); at != SV::npos; at = syntax::find_text(s, "_try", at + 4)) {
      if ((at > 0 && is_ascii_word(s[at - 1])) || (at + 4 < s.size() && is_ascii_word(s[at + 4]))) continue;
      std::size_t open = at + 4;
      while (open < s.size() && is_space(s[open])) ++open;
      if (open >= s.size() || s[open] != '{') continue;
      const std::size_t close = close_of(s, open);
      if (close >= s.size()) continue;
      std::size_t w = close + 1;
      while (w < s.size() && is_space(s[w])) ++w;
      std::size_t e = w;
      while (e < s.size() && is_ascii_word(s[e])) ++e;
      const SV handler = s.substr(w, e - w);
      std::size_t head_end = e;
      if (handler == "__except" || handler == "_except") {
        std::size_t paren = e;
        while (paren < s.size() && is_space(s[paren])) ++paren;
        if (paren >= s.size() || s[paren] != '(') continue;
        head_end = close_of(s, paren);
        if (head_end >= s.size()) continue;
        ++head_end;
      } else if (handler != "__finally" && handler != "_finally") {
        continue;
      }
      ranges.emplace_back(at, at + 4);
      ranges.emplace_back(w, head_end);
    }
  if (has(t, "__declspec"))
    for (const auto& m : pattern(p, Pattern::declspec_call).find_all(s)) ranges.emplace_back(m[1].begin, m[1].end);
}

}  // namespace cv::arch::c
