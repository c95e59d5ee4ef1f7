#include "cv/arch/code/read_file.h"

#include <algorithm>
#include <map>

#include "cv/arch/code/digest.h"
#include "cv/arch/code/language.h"
#include "cv/arch/json.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::code {
namespace {

using syntax::slice;

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < s.size()) {
    while (i < s.size() && white(s[i])) ++i;
    const std::size_t from = i;
    while (i < s.size() && !white(s[i])) ++i;
    if (i > from) out.push_back(s.substr(from, i - from));
  }
  return out;
}

// The folder relative to `top`, pieces normalised; none outside it, and
// none that climbs above `top` on the way ("/r/../r/x" leaves too).
std::optional<std::string> inside_top(const std::string& full, std::string_view top) {
  if (full.size() <= top.size() || full.compare(0, top.size(), top) != 0 || full[top.size()] != '/')
    return std::nullopt;
  std::vector<std::string_view> kept;
  std::string_view rest = std::string_view(full).substr(top.size() + 1);
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    const auto slash = rest.find('/', pos);
    const auto end = slash == std::string_view::npos ? rest.size() : slash;
    const std::string_view piece = rest.substr(pos, end - pos);
    if (piece == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    pos = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

}  // namespace

void add_digests(Facts& f, std::string_view text) {
  std::vector<Span> spans;
  spans.reserve(f.types.size() + f.additions.size());
  for (const auto& t : f.types) spans.push_back(t.span);
  for (const auto& a : f.additions) spans.push_back(a.span);
  f.digests.clear();
  for (const auto& s : spans) f.digests.push_back(digest(slice(text, s.start, s.end)));
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  // Each piece of text outside every span once, nested and overlapping
  // spans covered once.
  LineDigest outside;
  std::uint64_t pos = 0;
  for (const auto& s : spans) {
    if (pos < s.start) outside.add(slice(text, pos, s.start));
    pos = std::max(pos, s.end);
  }
  if (pos < text.size()) outside.add(slice(text, pos, text.size()));
  f.outside = outside.finish();
}

Facts read_file(std::string_view path, std::string_view text) {
  const auto lang = language_of(path);
  if (!lang) return Facts{};
  // A NUL byte (a string literal holding a fuzzer's input) ends the
  // grammars' tokens where it stands before some characters ("\0!-"), and
  // the declarations after it are lost: the readers are given the text with
  // each NUL as a blank, of the same length, the digests of the text itself.
  std::string blanked;
  std::string_view given = text;
  if (text.find('\0') != std::string_view::npos) {
    blanked.assign(text);
    std::replace(blanked.begin(), blanked.end(), '\0', ' ');
    given = blanked;
  }
  // The file's trees end with its reading; its functions are digested
  // from its own text.
  Facts f = [&] {
    const syntax::ParseWindow window;
    const functions::FileText own(text);
    return LANGUAGES[*lang].read(path, given);
  }();
  add_digests(f, text);
  f.share_names();
  return f;
}

std::vector<std::string> include_folders(std::string_view compile_commands, std::string_view repo_folder) {
  auto doc = parse_json(compile_commands);
  if (!doc || !doc->is_array()) return {};
  std::string top(repo_folder);
  while (!top.empty() && top.back() == '/') top.pop_back();
  std::map<std::string, std::size_t> counts;
  for (const auto& entry : *doc) {
    std::string folder = top;
    std::vector<std::string> args;
    if (entry.is_object()) {
      if (auto d = entry.find("directory"); d != entry.end() && d->is_string()) folder = d->get<std::string>();
      if (auto a = entry.find("arguments"); a != entry.end() && a->is_array()) {
        for (const auto& x : *a) {
          if (x.is_string()) args.push_back(x.get<std::string>());
        }
      } else if (auto c = entry.find("command"); c != entry.end() && c->is_string()) {
        for (auto piece : split_white(c->get_ref<const std::string&>())) args.emplace_back(piece);
      }
    }
    bool next_is_folder = false;
    std::vector<std::string> named;
    for (const auto& a : args) {
      if (next_is_folder) {
        named.push_back(a);
        next_is_folder = false;
      } else if (a == "-I" || a == "-iquote" || a == "-isystem") {
        next_is_folder = true;
      } else if (a.size() > 2 && a.compare(0, 2, "-I") == 0) {
        named.push_back(a.substr(2));
      }
    }
    for (const auto& inc : named) {
      const std::string full = !inc.empty() && inc[0] == '/' ? inc : folder + "/" + inc;
      if (auto rel = inside_top(full, top)) ++counts[*rel];
    }
  }
  std::vector<std::pair<std::string, std::size_t>> sorted(counts.begin(), counts.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  out.reserve(sorted.size());
  for (auto& [folder, n] : sorted) out.push_back(std::move(folder));
  return out;
}

}  // namespace cv::arch::code
