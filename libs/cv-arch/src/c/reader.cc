#include "cv/arch/c/reader.h"
#include "cv/arch/c/files.h"

#include <algorithm>
#include <array>
#include <memory>
#include <tuple>

#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/syntax.h"
#include "deadline.h"
#include "prepare.h"
#include "walk.h"

namespace cv::arch::c {
namespace {

bool is_keyword_name(SV n) {
  for (const SV k : {"typedef", "struct", "union", "enum", "class", "if", "while", "for", "switch", "return", "sizeof",
                     "else", "do", "case", "goto", "static", "extern", "void", "int", "char", "const", "volatile"})
    if (n == k) return true;
  return false;
}

bool is_export_macro_name(SV n) {
  return (n.size() > 7 && n.ends_with("_EXPORT")) || (n.size() > 4 && n.ends_with("_API"));
}

// The export macro of each class body (the text after its "{", the starts
// ascending) from the lines of the body at its own depth: one pass over the
// text for all bodies, each line looked at once. A scan per body read a file
// of nested classes left open once per class.
std::vector<std::optional<std::string>> member_line_macros(const Regex& line_pattern, SV s,
                                                           const std::vector<std::size_t>& starts) {
  std::vector<std::optional<std::string>> out(starts.size());
  struct Open {
    std::size_t index;
    long depth;  // the braces' depth of the body's own lines
  };
  std::vector<Open> open;
  long depth = 0;
  std::size_t next = 0;
  for (std::size_t i = starts.empty() ? s.size() : starts.front(); i < s.size();) {
    while (next < starts.size() && starts[next] <= i) open.push_back({next++, depth});
    if (open.empty()) {
      if (next == starts.size()) break;
      i = starts[next];
      depth = 0;
      continue;
    }
    // Eight bytes at a time over what holds no literal, brace or line end,
    // short of the next body's start.
    if (i + 8 <= s.size() && (next == starts.size() || starts[next] >= i + 8)) {
      const std::uint64_t w = eight_bytes(s, i);
      if (!has_byte(w, '"') && !has_byte(w, '\'') && !has_byte(w, '{') && !has_byte(w, '}') && !has_byte(w, '\n')) {
        i += 8;
        continue;
      }
    }
    const char c = s[i];
    if (c == '"' || c == '\'') {
      i = skip_literal(s, i);
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') {
      --depth;
      while (!open.empty() && depth < open.back().depth) open.pop_back();
    }
    ++i;
    if (c == '\n' && !open.empty() && open.back().depth == depth) {
      const std::size_t nl = s.find('\n', i);
      const SV line = s.substr(i, nl == SV::npos ? SV::npos : nl - i);
      // The pattern's line opens with a capital, an access word or one of
      // its keywords: other lines are not searched.
      std::size_t b = 0;
      while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
      const char first = b < line.size() ? line[b] : '\0';
      if (!((first >= 'A' && first <= 'Z') || first == 'p' || first == 's' || first == 'v' || first == 'i' ||
            first == 'e' || first == 'c'))
        continue;
      if (auto m = line_pattern.find(line); m && is_export_macro_name(m->text(1))) {
        for (; !open.empty() && open.back().depth == depth; open.pop_back())
          out[open.back().index] = std::string(m->text(1));
      }
    }
  }
  return out;
}

// `on_stripped`: the text with comments blanked; `class_macros`: CLASS_MACROS' matches in it.
void read_exporters(const std::vector<Regex>& p, Starts& on_stripped, const std::vector<Regex::Match>& class_macros,
                    Facts& f) {
  const SV s = on_stripped.text();
  for (const auto& m : class_macros) {
    const std::string name(m.text(2));
    if (name == "final" || f.exporters.contains(name)) continue;
    const SV words = m.text(1);
    std::size_t i = 0;
    while (i < words.size()) {
      while (i < words.size() && is_space(words[i])) ++i;
      std::size_t e = i;
      while (e < words.size() && !is_space(words[e])) ++e;
      SV piece = words.substr(i, e - i);
      if (const auto paren = piece.find('('); paren != SV::npos) piece = piece.substr(0, paren);
      if (is_export_macro_name(piece)) {
        f.exporters.emplace(name, std::string(piece));
        break;
      }
      i = e;
    }
  }
  const auto bodies = find_all(p, Pattern::class_with_body, on_stripped);
  std::vector<std::size_t> starts;
  for (const auto& m : bodies) starts.push_back(m.end());
  auto macros = member_line_macros(pattern(p, Pattern::member_macro_line), s, starts);
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    const std::string name(bodies[k].text(1));
    if (f.exporters.contains(name)) continue;
    if (macros[k]) f.exporters.emplace(name, std::move(*macros[k]));
  }
}

void read_export_macros(const std::vector<Regex>& p, Starts& on_text, Facts& f) {
  for (const auto& m : find_all(p, Pattern::define_name, on_text)) {
    const SV n = m.text(1);
    if (!is_export_macro_name(n)) continue;
    if (std::find(f.export_macros.begin(), f.export_macros.end(), n) == f.export_macros.end())
      f.export_macros.emplace_back(n);
  }
}

// Only the lines holding a quote are looked at: the search for the next one
// passes over the others.
void read_paths(const std::vector<Regex>& p, SV text, Facts& f) {
  std::size_t i = 0;
  while (i <= text.size()) {
    const std::size_t quote = text.find('"', i);
    if (quote == SV::npos) break;
    if (const std::size_t before = text.rfind('\n', quote); before != SV::npos && before >= i) i = before + 1;
    const std::size_t nl = text.find('\n', i);
    SV line = text.substr(i, nl == SV::npos ? SV::npos : nl - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t j = 0;
    while (j < line.size() && is_space(line[j])) ++j;
    if (!(j < line.size() && line[j] == '#') && line.find('"') != SV::npos) {
      for (const auto& m : pattern(p, Pattern::quoted_path).find_all(line)) {
        const SV path = m.text(1);
        if (std::find(f.paths.begin(), f.paths.end(), path) == f.paths.end()) f.paths.emplace_back(path);
      }
    }
    if (nl == SV::npos) break;
    i = nl + 1;
  }
}

SV after_last_dot(SV s) {
  const auto dot = s.rfind('.');
  return dot == SV::npos ? s : s.substr(dot + 1);
}

void resolve_pending(const Walk& w, Facts& f) {
  for (const auto& p : w.pending_calls) {
    const SV by = p.by.view();
    const SV last = after_last_dot(by);
    std::optional<std::string> found;
    auto binding = std::find_if(f.bindings.begin(), f.bindings.end(), [&](const Binding& b) {
      return b.how == How::field && b.by.has_value() && b.by.view() == by && b.name == p.field;
    });
    if (binding != f.bindings.end()) {
      const std::string& t = binding->type_name;
      const bool nested = std::any_of(f.types.begin(), f.types.end(), [&](const TypeFact& type) {
        return type.name == t && after_last_dot(type.scope) == last;
      });
      found = nested ? std::string(by) + "." + t : t;
    } else {
      const std::string private_name = std::string(last) + "Private";
      if (std::any_of(f.types.begin(), f.types.end(), [&](const TypeFact& t) { return t.name == private_name; })) {
        found = private_name;
      } else if (std::any_of(f.types.begin(), f.types.end(), [&](const TypeFact& t) {
                   return t.name == "Private" && after_last_dot(t.scope) == last;
                 })) {
        found = std::string(by) + ".Private";
      }
    }
    if (found) f.calls.push_back(Call{SharedText(std::move(*found)), p.on, p.member});
  }
}

void order(Facts& f) {
  std::stable_sort(f.through.begin(), f.through.end(), [](const Through& a, const Through& b) {
    if (a.by != b.by) return a.by < b.by;
    if (a.name != b.name) return a.name < b.name;
    return a.line < b.line;
  });
  f.through.erase(std::unique(f.through.begin(), f.through.end(),
                              [](const Through& a, const Through& b) { return a.by == b.by && a.name == b.name; }),
                  f.through.end());
  std::sort(f.looked_in.begin(), f.looked_in.end());
  f.looked_in.erase(std::unique(f.looked_in.begin(), f.looked_in.end()), f.looked_in.end());
}

// A buffer the size of a file, kept by the thread from one file to the next:
// a fresh one per file costs more than filling it (each large request makes
// the allocator gather its free chunks). One grown past 4 MiB by a rare big
// file is let go after use.
class FileBuffer {
 public:
  explicit FileBuffer(std::string& s) : s_(s) {}
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer() {
    if (s_.capacity() > (std::size_t{4} << 20)) std::string().swap(s_);
  }

 private:
  std::string& s_;
};

// The file's first tree within the deadline: when the parse runs past it,
// the tree of the text as far as the parse got.
syntax::Tree parse_within(TSParser* parser, SV text, Deadline& deadline) {
  const syntax::WindowAllocations in_window;
  return syntax::Tree(deadline.parse(parser, nullptr, text, true));
}

}  // namespace

bool is_header(SV path) {
  const auto dot = path.rfind('.');
  if (dot == SV::npos) return false;
  const SV ext = path.substr(dot + 1);
  return std::find(kHeaderExtensions.begin(), kHeaderExtensions.end(), ext) != kHeaderExtensions.end();
}

Facts read(SV path, SV text, syntax::Grammar grammar) {
  Facts f;
  // A file in another encoding (a Latin-1 author's name in a comment) is
  // read with those bytes blanked: the facts are UTF-8 text, and a byte
  // outside comments and literals is in no name of C's.
  thread_local std::string valid_storage;
  const FileBuffer valid_buffer(valid_storage);
  text = blank_invalid_utf8(text, valid_storage);
  const auto* table = patterns();
  thread_local std::string masked_storage;
  const FileBuffer masked_buffer(masked_storage);
  SV masked = text;
  if (table) {
    // The text without comments and the exported classes in it serve both
    // the exporters and the masking.
    thread_local std::string stripped_storage;
    const FileBuffer stripped_buffer(stripped_storage);
    Starts stripped(strip_comments(text, stripped_storage));
    const auto class_macros = find_all(*table, Pattern::class_macros, stripped);
    read_exporters(*table, stripped, class_macros, f);
    // The text's own starts serve the defines' search here and the masking's.
    Starts on_text(text);
    read_export_macros(*table, on_text, f);
    read_paths(*table, text, f);
    masked = mask(on_text, stripped, class_macros, masked_storage);
  }
  // The thread's parser, as for the other languages. The repairs reparse
  // with it.
  TSParser* parser = syntax::thread_parser(syntax::grammar(grammar));
  if (!parser) return f;
  thread_local std::string final_text;
  const FileBuffer final_buffer(final_text);
  final_text.assign(masked);
  Deadline deadline;
  syntax::Tree tree = parse_within(parser, final_text, deadline);
  f.cut_short = deadline.ran_over();
  if (!tree) return f;
  if (ts_node_has_error(ts_tree_root_node(tree.get()))) {
    TSTree* repaired = repair(parser, tree.release(), final_text, deadline);
    if (!repaired) return f;
    tree.reset(repaired);
  }
  if (TSTree* read_again = misreadings(parser, tree.release(), final_text, deadline)) {
    tree.reset(read_again);
  } else {
    return f;
  }
  f.cut_short = deadline.ran_over();
  const TSNode root = ts_tree_root_node(tree.get());
  Walk w{.text = final_text, .facts = f};
  w.default_visibility = is_header(path) ? Visibility::public_ : Visibility::private_;
  for (const auto& [k, v] : f.exporters) w.exporters.emplace(k, v);
  if (ts_node_has_error(root)) w.regions = namespace_regions(final_text);
  // The function facts are gathered by the walk, which goes into or hands
  // over every part that may hold a function, a scope or a decision (in a
  // damaged tree too: what it does not know goes whole to the fold).
  functions::Fold fold(ts_node_language(root), final_text, functions::c_spec());
  w.fold = &fold;
  Scope scope;
  scope.visibility = w.default_visibility;
  visit_children(w, root, scope);
  resolve_pending(w, f);
  order(f);
  f.functions = w.fold_refused ? functions::read(root, final_text, functions::c_spec()) : fold.finish();
  // A keyword is no function's name: the grammar's reading of a shape it
  // does not know ("_XFUNCPROTOBEGIN" / "typedef struct {" / "} mask;", a
  // macro alone on its line, read as a function named typedef). Nor is a
  // definition that is a declaration only (a pure virtual destructor).
  std::erase_if(f.functions, [&](const FunctionFact& fn) {
    if (is_keyword_name(fn.name)) return true;
    return std::any_of(w.declared_only.begin(), w.declared_only.end(), [&](const auto& d) {
      return d.first == std::pair{fn.start, fn.end} && fn.name.ends_with(d.second);
    });
  });
  return f;
}

Facts read_c(SV path, SV text) { return read(path, text, syntax::Grammar::c); }
Facts read_cpp(SV path, SV text) { return read(path, text, syntax::Grammar::cpp); }

}  // namespace cv::arch::c
