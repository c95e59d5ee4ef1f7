// Macros written over by the words they stand for: M9, macros that open and
// close namespaces; an access word by macro; a try block by macro; a macro
// that stands for "if"; and "inline friend", which the grammar reads only as
// "friend inline".
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mask.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;
using syntax::find_text;

// Whether a handler follows the block opened at `open`: "catch" after its
// end, blanks and directive lines passed over. `s` has no comments.
bool catch_follows(SV s, std::size_t open) {
  std::size_t i = close_of(s, open);
  if (i >= s.size()) return false;
  ++i;
  for (;;) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i < s.size() && s[i] == '#') {
      i = directive_end(s, i);
      continue;
    }
    break;
  }
  return s.substr(i, 5) == "catch" && (i + 5 >= s.size() || !is_ascii_word(s[i + 5]));
}

// The joined definition after "define NAME": the rest of its line and the
// lines a trailing backslash continues.
std::string definition_after(SV t, std::size_t from) {
  std::string out;
  std::size_t i = from;
  for (;;) {
    const std::size_t nl = t.find('\n', i);
    SV line = t.substr(i, nl == SV::npos ? SV::npos : nl - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    SV trimmed = line;
    while (!trimmed.empty() && is_space(trimmed.back())) trimmed.remove_suffix(1);
    if (!trimmed.empty() && trimmed.back() == '\\' && nl != SV::npos) {
      trimmed.remove_suffix(1);
      out += trimmed;
      i = nl + 1;
      continue;
    }
    out += line;
    return out;
  }
}

// M9: macros that open and close namespaces become the words they stand for,
// but only when begins and ends pair up.
void namespace_macro_edits(const std::vector<Regex>& p, SV t, std::vector<Range>& ranges, std::vector<Edit>& edits) {
  std::vector<Edit> found;
  for (const auto& m : pattern(p, Pattern::namespace_macro).find_all(t)) {
    std::string first(m.text(2));
    for (char& ch : first) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if (first == "qt") continue;
    if (!m.took_part(3)) {
      found.push_back({m[1].begin, m[1].end, "}"});
      continue;
    }
    const std::string needle = "define " + std::string(m.text(1));
    const std::size_t at = t.find(needle);
    if (at == SV::npos) continue;
    const std::string def = definition_after(t, at + needle.size());
    SV d = def;
    while (!d.empty() && is_space(d.front())) d.remove_prefix(1);
    if (!d.starts_with("namespace")) continue;
    d.remove_prefix(9);
    while (!d.empty() && is_space(d.front())) d.remove_prefix(1);
    std::size_t e = 0;
    while (e < d.size() && is_ascii_word(d[e])) ++e;
    if (e == 0) continue;
    std::string replacement = "namespace " + std::string(d.substr(0, e)) + " {";
    if (replacement.size() > m[1].end - m[1].begin) continue;
    found.push_back({m[1].begin, m[1].end, std::move(replacement)});
  }
  const auto opens = static_cast<std::size_t>(
      std::count_if(found.begin(), found.end(), [](const Edit& e) { return e.text != "}"; }));
  if (opens * 2 != found.size()) return;
  for (auto& e : found) {
    ranges.emplace_back(e.start, e.end);
    edits.push_back(std::move(e));
  }
}

// Whether `name` is a macro that stands for "if" ("LIB_IF_CONSTEXPR", defined
// as "if constexpr" or, before C++17, "if"): every definition of it in the
// text is one of these, or there is none and its name ends in
// "IF_CONSTEXPR" (a header of the library defines it).
bool stands_for_if(SV t, SV name, const std::vector<const Regex::Match*>& defines) {
  if (name.size() < 2) return false;
  bool defined = false;
  for (const Regex::Match* pm : defines) {
    const Regex::Match& m = *pm;
    if (m[1].end < t.size() && t[m[1].end] == '(') return false;
    defined = true;
    const std::string body = definition_after(t, m[1].end);
    SV d = body;
    while (!d.empty() && is_space(d.front())) d.remove_prefix(1);
    while (!d.empty() && is_space(d.back())) d.remove_suffix(1);
    if (d != "if" && d != "if constexpr") return false;
  }
  return defined || name.ends_with("IF_CONSTEXPR");
}

}  // namespace

// A macro that stands for "if" before a condition becomes "if": masked as a
// call before a block ("LIB_IF_CONSTEXPR (sizeof(Ch) == 1) {"), its "else"
// had no "if", and the grammar ended the class there.
void if_macros(Masking& mk) {
  const SV t = mk.t;
  if (!has(t, "define") && !has(t, "IF_CONSTEXPR")) return;
  const auto defines = find_all(mk.p, Pattern::define_name, mk.on_text);
  // The names: those the text defines, and those named so that it uses.
  // Each name is looked at once, with its own definitions: a header of
  // many definitions took time with the square of their number.
  std::unordered_map<SV, std::vector<const Regex::Match*>> by_name;
  for (const auto& m : defines) by_name[m.text(1)].push_back(&m);
  std::unordered_set<SV> considered;
  std::vector<std::string> names;
  auto consider = [&](SV name) {
    if (!considered.insert(name).second) return;
    const auto it = by_name.find(name);
    if (stands_for_if(t, name, it == by_name.end() ? std::vector<const Regex::Match*>{} : it->second))
      names.emplace_back(name);
  };
  for (const auto& m : defines) consider(m.text(1));
  for (std::size_t at = find_text(t, "IF_CONSTEXPR"); at != SV::npos; at = find_text(t, "IF_CONSTEXPR", at + 12)) {
    std::size_t b = at, e = at + 12;
    while (b > 0 && is_ascii_word(t[b - 1])) --b;
    if (e < t.size() && is_ascii_word(t[e])) continue;
    consider(t.substr(b, e - b));
  }
  std::vector<Range> uses;
  for (const std::string& name : names) {
    for (std::size_t at = find_text(t, name); at != SV::npos; at = find_text(t, name, at + name.size())) {
      const std::size_t end = at + name.size();
      if ((at > 0 && is_ascii_word(t[at - 1])) || (end < t.size() && is_ascii_word(t[end])) || in_directive(t, at))
        continue;
      std::size_t open = end;
      while (open < mk.s.size() && is_space(mk.s[open])) ++open;
      if (open >= mk.s.size() || mk.s[open] != '(') continue;
      uses.emplace_back(at, end);
    }
  }
  if (uses.empty()) return;
  // What the steps before made of a use (a call before a block) goes.
  std::unordered_set<std::size_t> starts;
  for (const Range& u : uses) starts.insert(u.first);
  std::erase_if(mk.ranges, [&](const Range& r) { return starts.contains(r.first); });
  for (const Range& u : uses) {
    mk.ranges.push_back(u);
    mk.edits.push_back({u.first, u.second, "if"});
  }
}

void word_rewrites(Masking& mk) {
  const auto& p = mk.p;
  const SV t = mk.t;
  const SV s = mk.s;
  Starts& on_text = mk.on_text;
  std::vector<Range>& ranges = mk.ranges;
  std::vector<Edit>& edits = mk.edits;
  if (has(t, "NAMESPACE")) namespace_macro_edits(p, t, ranges, edits);
  // An access word by macro becomes the word its name holds.
  if (has(t, "PRIVATE") || has(t, "PROTECTED") || has(t, "PUBLIC")) {
    for (const auto& m : pattern(p, Pattern::access_macro).find_all(t)) {
      std::string word(m.text(2));
      for (char& ch : word) ch = static_cast<char>(ch - 'A' + 'a');
      ranges.emplace_back(m[1].begin, m[1].end);
      edits.push_back({m[1].begin, m[1].end, std::move(word)});
    }
  }
  // A try block by macro ("CATCH_TRY {" ... "} catch (...) {") becomes
  // "try": blanked, its handlers would read as functions named "catch".
  if (has(t, "_TRY"))
    for (const auto& m : find_all(p, Pattern::try_catch_macro, on_text))
      if (m.text(1).ends_with("_TRY") && !on_directive_line(t, m[1].begin) && catch_follows(s, m.end() - 1)) {
        ranges.emplace_back(m[1].begin, m[1].end);
        edits.push_back({m[1].begin, m[1].end, "try"});
      }
  // "inline friend" before a qualified return type throws the grammar off
  // ("inline friend std::ostream& operator << (" read as a function named
  // "std"); "friend inline" it reads.
  for (std::size_t at = find_text(t, "inline friend"); at != SV::npos; at = find_text(t, "inline friend", at + 13)) {
    if ((at > 0 && is_ascii_word(t[at - 1])) || (at + 13 < t.size() && is_ascii_word(t[at + 13])) ||
        on_directive_line(t, at))
      continue;
    ranges.emplace_back(at, at + 13);
    edits.push_back({at, at + 13, "friend inline"});
  }
}

}  // namespace cv::arch::c
