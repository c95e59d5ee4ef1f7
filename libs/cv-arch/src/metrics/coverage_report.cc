/*
 * Reads a coverage report into a Coverage keyed by the project's own paths. read_report picks the
 * reader by the first character that isn't blank, and read_xml chooses again by the root element.
 * The readers send file names through normalise_path and drop the entries it can't match to the
 * index. Line hits for the same file and line are added up, so repeated records merge.
 */
#include "cv/arch/metrics/coverage_report.h"

#include <charconv>

#include "cv/arch/facts/crap_report.h"
#include "cv/arch/unicode.h"
#include "cv/arch/xml.h"

namespace cv::arch::coverage {

namespace {

constexpr std::string_view kNotAReport =
    "not a coverage report Corvane reads: LCOV, Cobertura XML, JaCoCo XML or Corvane's CRAP report";

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An unsigned decimal with an optional leading "+".
std::optional<std::uint64_t> number(std::string_view s) {
  // from_chars takes no leading plus sign, so it is removed here; a second one still makes the
  // parse fail.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up, so "12x" is refused, as is a number too large for 64 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A carriage return is dropped only in front of a newline; a last line without a newline keeps
    // its own.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

Result<Coverage, std::string> read_lcov(std::string_view text, const PathIndex& index) {
  const auto lines = lines_of(text);
  bool lcov = false;
  // This reader gets whatever is neither XML nor JSON, so at least one SF: line is required before
  // the text passes as LCOV.
  for (std::string_view l : lines) lcov = lcov || l.starts_with("SF:");
  if (!lcov) return err(std::string(kNotAReport));
  Coverage out;
  // The file of the record at hand; its map is made by its first DA: line,
  // so a record without any leaves nothing.
  std::optional<std::string> current;
  for (std::string_view l : lines) {
    if (l.size() < 3) continue;
    if (l.starts_with("SF:")) {
      // A path outside the index leaves current empty, which makes the DA: lines of that record be
      // skipped.
      current = normalise_path(unicode::trim(l.substr(3)), index);
    } else if (l.starts_with("DA:")) {
      if (!current) continue;
      const std::string_view rest = l.substr(3);
      const std::size_t comma = rest.find(',');
      if (comma == std::string_view::npos) continue;
      const std::string_view second = rest.substr(comma + 1);
      const auto line = number(unicode::trim(rest.substr(0, comma)));
      const auto hits = number(unicode::trim(second.substr(0, second.find(','))));
      if (line && hits) out.lines[*current][*line] += *hits;
    } else if (l == "end_of_record") {
      current.reset();
    }
  }
  return out;
}

template <typename Visit>
void descendants(pugi::xml_node node, std::string_view local, Visit&& visit) {
  for (auto c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (xml::local_name(c) == local) visit(c);
    descendants(c, local, visit);
  }
}

void add_line(std::map<std::uint64_t, std::uint64_t>& lines, pugi::xml_node line, const char* nr, const char* hits) {
  const auto n = line.attribute(nr);
  const auto h = line.attribute(hits);
  // A line element lacking either attribute, or with one that isn't a plain number, is skipped
  // without failing the report.
  if (!n || !h) return;
  const auto a = number(n.value());
  const auto b = number(h.value());
  if (a && b) lines[*a] += *b;
}

void read_cobertura(pugi::xml_node root, const PathIndex& index, Coverage& out) {
  std::vector<std::string> sources;
  descendants(root, "source", [&](pugi::xml_node s) {
    if (const auto t = xml::text_of(s)) sources.emplace_back(*t);
  });
  descendants(root, "class", [&](pugi::xml_node c) {
    const auto filename = c.attribute("filename");
    if (!filename) return;
    auto path = normalise_path(filename.value(), index);
    // The bare file name is tried first, then each source directory in order until one resolves.
    // Source "/work/src/" with "a/b.cc" is looked up as "/work/src/a/b.cc".
    for (std::size_t i = 0; !path && i < sources.size(); ++i) {
      std::string_view s = unicode::trim(sources[i]);
      while (s.ends_with('/')) s.remove_suffix(1);
      path = normalise_path(std::string(s) + "/" + filename.value(), index);
    }
    if (!path) return;
    // The entry is made even if no line follows, so the file still counts as known to the report.
    // Classes that share a file add to the same map.
    auto& lines = out.lines[*path];
    // The class's own list holds every line; its methods repeat some of
    // them, so they count only for a class without a list of its own.
    const auto own = xml::children(c, "lines");
    if (!own.empty()) {
      for (pugi::xml_node list : own)
        for (pugi::xml_node l : xml::children(list, "line")) add_line(lines, l, "number", "hits");
    } else {
      descendants(c, "line", [&](pugi::xml_node l) { add_line(lines, l, "number", "hits"); });
    }
  });
}

void read_jacoco(pugi::xml_node root, const PathIndex& index, Coverage& out) {
  descendants(root, "package", [&](pugi::xml_node p) {
    const std::string package = p.attribute("name").value();
    for (pugi::xml_node f : xml::children(p, "sourcefile")) {
      const auto name = f.attribute("name");
      if (!name) continue;
      // A package "com/x" and a source file "A.java" form "com/x/A.java", which normalise_path can
      // match to the end of a longer project path.
      const auto path = normalise_path(package.empty() ? std::string(name.value()) : package + "/" + name.value(), index);
      if (!path) continue;
      auto& lines = out.lines[*path];
      // In JaCoCo "ci" is the number of covered instructions, not of runs; line_coverage only asks
      // whether it is zero.
      for (pugi::xml_node l : xml::children(f, "line")) add_line(lines, l, "nr", "ci");
    }
  });
}

Result<Coverage, std::string> read_xml(std::string_view text, const PathIndex& index) {
  std::string why;
  const auto doc = xml::Document::parse(text, xml::Doctype::outside_only, &why);
  if (!doc) return err("not XML coverage: " + why);
  const pugi::xml_node root = doc->root();
  const std::string_view name = xml::local_name(root);
  Coverage out;
  if (name == "coverage") read_cobertura(root, index, out);
  else if (name == "report") read_jacoco(root, index, out);
  else return err("an XML report Corvane does not read: <" + std::string(name) + ">");
  return out;
}

Result<Coverage, std::string> read_crap(std::string_view text, const PathIndex& index) {
  auto report = Report::from_json(text);
  if (!report) return err("not a CRAP report: " + report.error());
  if (report->format > 1)
    return err("a CRAP report of a newer format (" + std::to_string(report->format) + ") than Corvane reads");
  Coverage out;
  // Functions are keyed by start line, so of two that resolve to the same file and line the later
  // one stays.
  for (const ReportedFunction& f : report->functions)
    if (const auto path = normalise_path(f.file, index)) out.functions[*path][f.start] = f.coverage;
  for (const auto& [file, blob] : report->files)
    if (const auto path = normalise_path(file, index)) out.blobs[*path] = blob;
  return out;
}

}  // namespace

PathIndex::PathIndex(const std::vector<std::string>& all) {
  for (const std::string& p : all) {
    // A path listed twice is entered once, which keeps duplicates out of the candidates for a file
    // name.
    if (paths.insert(p).second) by_name[file_name(p)].push_back(p);
  }
}

// Takes an exact match first, and otherwise a project path that is the tail of the reported one or
// the other way round. Backslashes become slashes beforehand, so Windows paths compare equal.
std::optional<std::string> normalise_path(std::string_view report_path, const PathIndex& index) {
  std::string p(report_path);
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string_view v = p;
  while (v.starts_with("./")) v.remove_prefix(2);
  if (index.paths.contains(v)) return std::string(v);
  // Two paths of which one ends in the other at a slash share their file name, so only the
  // candidates under that name need a look.
  const auto named = index.by_name.find(file_name(v));
  if (named == index.by_name.end()) return std::nullopt;
  std::optional<std::string_view> best;
  for (std::string_view c : named->second) {
    // "/ci/src/a.cc" and "a.cc" both match "src/a.cc", but "xsrc/a.cc" doesn't, because the
    // shorter path must begin right after a slash.
    const bool matches = (v.size() > c.size() && v.ends_with(c) && v[v.size() - c.size() - 1] == '/') ||
                         (c.size() > v.size() && c.ends_with(v) && c[c.size() - v.size() - 1] == '/');
    // The longest candidate wins, and among equally long ones the last listed.
    if (matches && (!best || c.size() >= best->size())) best = c;
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

Result<Coverage, std::string> read_report(std::string_view text, const std::vector<std::string>& paths) {
  const PathIndex index(paths);
  // The trimmed view only serves to choose the format; the reader gets the full text.
  const std::string_view rest = unicode::trim_start(text);
  if (rest.starts_with('<')) return read_xml(text, index);
  if (rest.starts_with('{')) return read_crap(text, index);
  return read_lcov(text, index);
}

}  // namespace cv::arch::coverage
