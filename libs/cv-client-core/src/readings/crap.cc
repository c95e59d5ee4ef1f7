/*
 * Reads the coverage reports a policy names, remembers what they measured under git blob ids, and
 * scores the functions of a change's two sides from that memory. A report passes from read_reports
 * through read_one to record, which fills the process-wide memory and, when it is open, the store;
 * state_coverage later looks files up there by blob and then by path. Reports must therefore be
 * read before anything is scored, as view and changes do. The report cache, the measured memory
 * and the project keys are shared by all callers, each behind its own mutex. check turns the
 * answer of changes into a pass, pending or fail verdict.
 */
#include "cv/core/readings/crap.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <compare>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "cv/arch/metrics/coverage_report.h"
#include "cv/core/diffs/resolve.h"
#include "cv/git/runner.h"
#include "cv/model/cbor.h"

namespace cv::core::crap {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using cv::git::Repo;

// This is 1024 * 1024 * 1024, the "1024 MB" that read_one's error text spells out, so the two
// change together.
constexpr std::uint64_t kMostReportBytes = 1073741824;
// Counts directory entries read over a whole walk, not per folder. Each wildcard name starts a new
// Walk and so a new count.
constexpr std::size_t kMostWalked = 100000;
constexpr std::size_t kMostMatches = 1000;
// Only a pending verdict carries this; pass and fail have no recheck time.
constexpr std::uint64_t kRecheckMinutes = 10;
constexpr const char* kOutside = "the report must lie inside the checkout";
constexpr const char* kSetUp =
    "no coverage report is named in the policy's [crap]: set CRAP up with the corvane-crap-setup skill";

std::string text_of(const fs::path& p) {
  const std::string s = p.string();
  if (model::cbor::valid_utf8(model::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()))) return s;
  std::string out;
  for (unsigned char c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Folders compared name by name, either separator.
std::string folder_key(const std::string& folder) {
  // Purely textual, with no look at the disk: "a\b/../c" becomes "a/c". A trailing separator
  // survives, so "a/" and "a" are different keys.
  std::string s = folder;
  std::replace(s.begin(), s.end(), '\\', '/');
  return fs::path(s).lexically_normal().generic_string();
}

// --- wildcard names --------------------------------------------------------------

// A "[...]" set at p (just past "["); the end past "]", or npos when it does
// not close.
std::size_t set_matches(std::string_view pat, std::size_t p, unsigned char c, bool& hit) {
  bool negate = false;
  if (p < pat.size() && (pat[p] == '!' || pat[p] == '^')) {
    negate = true;
    ++p;
  }
  bool found = false;
  bool first = true;
  // The first character is taken as a member even if it is "]", so "[]a]" holds "]" and "a". The
  // same goes for the one after a negation sign.
  while (p < pat.size() && (first || pat[p] != ']')) {
    first = false;
    unsigned char lo = static_cast<unsigned char>(pat[p]);
    unsigned char hi = lo;
    // "a-c" is a range and uses up three characters. In "[a-]" the "-" stands before the closing
    // "]", so it is an ordinary member.
    if (p + 2 < pat.size() && pat[p + 1] == '-' && pat[p + 2] != ']') {
      hi = static_cast<unsigned char>(pat[p + 2]);
      p += 3;
    } else {
      ++p;
    }
    // The loop goes on after a hit, because the caller needs the position where the set ends.
    if (c >= lo && c <= hi) found = true;
  }
  if (p >= pat.size()) return std::string_view::npos;
  hit = found != negate;
  return p + 1;
}

bool has_wildcard(std::string_view part) { return part.find_first_of("*?[") != std::string_view::npos; }

// A malformed "[" anywhere makes a pattern match nothing.
bool well_formed(std::string_view pat) {
  for (std::size_t i = 0; i < pat.size(); ++i) {
    if (pat[i] != '[') continue;
    bool hit = false;
    // Only the end matters here; the character 0 and hit are fillers. Continuing behind the set
    // keeps a "[" inside it from being taken for a new one.
    const std::size_t end = set_matches(pat, i + 1, 0, hit);
    if (end == std::string_view::npos) return false;
    // The loop's ++i then lands on the first character after "]".
    i = end - 1;
  }
  return true;
}

// The state of one wildcard search, shared by the whole recursion. Once stopped is set the walk
// unwinds, and the matches found so far are still used.
struct Walk {
  std::vector<std::string> parts;
  std::vector<fs::path> found;
  std::set<std::string> seen;
  std::size_t walked = 0;
  bool stopped = false;
};

// The folder's entries, sorted by bytes; none when it cannot be read.
std::vector<fs::directory_entry> entries_of(const fs::path& dir, Walk& w) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  // With an error code the constructor does not throw; a folder that cannot be opened gives an
  // iterator equal to end.
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (++w.walked > kMostWalked) {
      w.stopped = true;
      break;
    }
    out.push_back(*it);
  }
  // Directory order is unspecified, so sorting gives the matches, and the reports read from them,
  // a repeatable order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  return out;
}

void add_match(const fs::path& p, Walk& w) {
  if (w.found.size() >= kMostMatches) {
    w.stopped = true;
    return;
  }
  if (w.seen.insert(p.string()).second) w.found.push_back(p);
}

// Matches w.parts from index i on against what lies under dir. Parts before i are already part of
// dir.
void walk(const fs::path& dir, std::size_t i, Walk& w) {
  if (w.stopped) return;
  std::error_code ec;
  if (i == w.parts.size()) {
    // This test follows links, so a match may be a link to a file elsewhere. read_reports puts
    // each match through lies_in before opening it.
    if (fs::is_regular_file(dir, ec)) add_match(dir, w);
    return;
  }
  const std::string& part = w.parts[i];
  if (part == "**") {
    walk(dir, i + 1, w);
    for (const auto& e : entries_of(dir, w)) {
      if (w.stopped) return;
      // Links are not followed: a walk never leaves the checkout through one.
      if (e.is_symlink(ec) || !e.is_directory(ec)) continue;
      walk(e.path(), i, w);
    }
    return;
  }
  if (!has_wildcard(part)) {
    // A plain part is appended without listing the folder, so it costs nothing of the walk limit.
    // If it does not exist, the file test at the end of the parts fails.
    walk(dir / part, i + 1, w);
    return;
  }
  for (const auto& e : entries_of(dir, w)) {
    if (w.stopped) return;
    if (name_matches(part, e.path().filename().string())) walk(e.path(), i + 1, w);
  }
}

// The name's parts when it stays inside the folder; none for an absolute
// name or one whose ".." climbs out.
std::optional<std::vector<std::string>> inside_parts(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The "<=" lets the last part through: start ends up one past the size only after the tail has
  // been cut. A trailing slash merely adds an empty part, which is skipped.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "a/../b" gives just "b", while "a/../../b" finds nothing left to pop and is refused. The
      // disk is not asked, so links are left to lies_in.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// Both paths are resolved through their links before they are compared, which is what catches a
// link inside the folder that points out of it.
bool lies_in(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  const fs::path a = fs::canonical(file, ec);
  if (ec) return true;  // a missing file reads as missing, below
  const fs::path b = fs::canonical(folder, ec);
  if (ec) return false;
  // The comparison goes by path component, so "/w/repo2/x" does not count as inside "/w/repo", as
  // a string prefix test would have it. Reaching b's end means every folder component matched.
  auto [f, r] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return f == b.end();
}

std::string display_path(const fs::path& file, const fs::path& folder) {
  std::string s = text_of(file);
  std::string top = text_of(folder);
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  // For the folder "/w/repo", "/w/repo/out/c.info" becomes "out/c.info". The character after the
  // prefix must be a slash, so "/w/repo2/c.info" stays whole.
  if (s.size() > top.size() && s.compare(0, top.size(), top) == 0 && s[top.size()] == '/') s = s.substr(top.size() + 1);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// --- the report cache and the measured memory --------------------------------------

struct ReportEntry {
  std::string path;
  // Time in milliseconds and size together tell whether the file is still the one that was read.
  std::uint64_t time = 0;
  std::uint64_t size = 0;
  ReportRead read;
};
// Holds at most one entry per path, since read_one erases the old one before it adds the new.
struct ReportCache {
  std::mutex lock;
  std::vector<ReportEntry> entries;
};
ReportCache& report_cache() {
  static ReportCache c;
  return c;
}

// Two linked maps: newest_by_path leads from a path key to a blob key, and by_blob from a blob key
// to the measured row. Both kinds of key begin with the project key and a space, so projects do
// not mix.
struct MeasuredMemory {
  std::mutex lock;
  std::unordered_map<std::string, readings::MeasuredRow> by_blob;
  std::unordered_map<std::string, std::string> newest_by_path;
};
MeasuredMemory& measured_memory() {
  static MeasuredMemory m;
  return m;
}

// Normalized folder text with its project key. Entries are only added, so a key stays the same for
// the life of the process.
struct ProjectKeys {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> entries;
};
ProjectKeys& project_keys() {
  static ProjectKeys k;
  return k;
}

// None when stat fails, which callers read as a missing file. Times before 1970 become 0, because
// the result is unsigned; 12 s and 345000000 ns give 12345.
std::optional<std::uint64_t> mtime_ms(const fs::path& p, std::uint64_t* size = nullptr) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec < 0) return std::uint64_t{0};
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// The blob ids of the files' present contents, in order; none when git fails.
std::optional<std::vector<std::string>> hash_files(const Repo& repo, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::vector<std::string>{};
  std::string input;
  for (const auto& p : paths) input += p + "\n";
  // With --no-filters git hashes the bytes as they lie on disk, without line-ending or
  // clean-filter conversion.
  auto out = cv::git::run_args_with_input(repo.root, {"hash-object", "--no-filters", "--stdin-paths"}, input);
  if (!out) return std::nullopt;
  std::vector<std::string> ids;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) ids.push_back(line);
  // Ids are paired with paths by position, so one missing line would give later files the wrong
  // blob.
  if (ids.size() != paths.size()) return std::nullopt;
  return ids;
}

// Binds the report's files to the blobs of their present contents, when
// not changed since the report, and records what has a blob.
void record(arch::coverage::Coverage& coverage, const fs::path& folder, const std::string& key, std::uint64_t at) {
  std::vector<std::string> fresh;
  for (std::string_view path : coverage.files()) {
    if (coverage.blob(path)) continue;
    auto t = mtime_ms(folder / std::string(path));
    // A file written after the report may no longer be the code that was measured. With a report
    // at 5000, a file at 5000 is taken and one at 5001 is left without a blob, which the row loop
    // below then skips.
    if (t && *t <= at) fresh.emplace_back(path);
  }
  // Paths with a line break cannot be asked of git one per line.
  std::erase_if(fresh, [](const std::string& p) { return p.find('\n') != std::string::npos; });
  if (auto repo = Repo::open(folder); repo && !fresh.empty()) {
    if (auto ids = hash_files(*repo, fresh))
      for (std::size_t i = 0; i < fresh.size(); ++i) coverage.note_blob(fresh[i], (*ids)[i]);
  }
  // These rows serve both the memory and the store, so both get the same keys and times.
  std::vector<readings::MeasuredFile> rows;
  for (std::string_view path : coverage.files()) {
    auto blob = coverage.blob(path);
    if (!blob) continue;
    auto file = coverage.file(path);
    rows.push_back({key + " " + std::string(*blob), key + " " + std::string(path), static_cast<std::int64_t>(at),
                    file ? *file : arch::FileCoverage{}});
  }
  {
    MeasuredMemory& m = measured_memory();
    std::lock_guard lock(m.lock);
    for (const auto& r : rows) {
      auto named = m.newest_by_path.find(r.path_key);
      bool keep = false;
      if (named != m.newest_by_path.end()) {
        auto was = m.by_blob.find(named->second);
        // An older report must not take over a path. If the path's row is from 2000 and this one
        // from 1000, the path keeps its blob; at equal times the new one wins.
        keep = was != m.by_blob.end() && was->second.at > r.at;
      }
      if (!keep) m.newest_by_path[r.path_key] = r.blob_key;
      // The row goes in under its blob even when the path kept a newer one, so a side holding
      // exactly that content can still find it.
      m.by_blob[r.blob_key] = readings::MeasuredRow{r.path_key, r.at, r.coverage};
    }
  }
  // Done after the memory's lock is released, so other readers do not wait for the store.
  if (readings::is_open() && !rows.empty()) readings::put_measured(rows);
}

// The caller passes the same tracked for a whole batch, so git is asked for the list at most once.
// Failures go into the returned error text and are cached like good reads.
ReportRead read_one(const fs::path& file, const fs::path& folder, std::optional<std::vector<std::string>>& tracked) {
  ReportRead out{display_path(file, folder), std::nullopt, 0, std::nullopt};
  std::uint64_t size = 0;
  auto time = mtime_ms(file, &size);
  // A missing file is told by having neither a written time nor an error, and it is not cached, so
  // it is looked for again next time.
  if (!time) return out;
  const std::string path = file.string();
  {
    ReportCache& c = report_cache();
    std::lock_guard lock(c.lock);
    // A hit skips record as well: the measurements were already noted when this version of the
    // report was first read. The lock covers the lookup only, so two threads may parse the same
    // report, and the later one replaces the entry.
    for (const auto& e : c.entries)
      if (e.path == path && e.time == *time && e.size == size) return e.read;
  }
  out.written = *time;
  // An unset optional means not asked yet. A git failure is stored as an empty list, which stops
  // the question from being repeated for each file.
  if (!tracked) {
    auto repo = Repo::open(folder);
    auto files = repo ? repo->tracked_files() : cv::git::GitResult<std::vector<std::string>>(cv::err(repo.error()));
    tracked = files ? std::move(*files) : std::vector<std::string>{};
  }
  const std::string key = project_key(folder.string());
  // Decided from the stat size, before any of the file is loaded into memory.
  if (size > kMostReportBytes) {
    out.error = "larger than 1024 MB";
  } else {
    std::ifstream in(file, std::ios::binary);
    std::string text;
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      text = std::move(ss).str();
    }
    if (!in) {
      out.error = std::strerror(errno ? errno : EIO);
    } else if (!model::cbor::valid_utf8(
                   model::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
      out.error = "stream did not contain valid UTF-8";
    } else if (auto coverage = arch::coverage::read_report(text, *tracked); !coverage) {
      out.error = coverage.error();
    } else {
      out.files = coverage->files().size();
      // The report's own modification time becomes the time of its measurements, and record
      // compares the source files against it.
      record(*coverage, folder, key, *time);
    }
  }
  ReportCache& c = report_cache();
  std::lock_guard lock(c.lock);
  std::erase_if(c.entries, [&](const ReportEntry& e) { return e.path == path; });
  c.entries.push_back(ReportEntry{path, *time, size, out});
  return out;
}

template <class T>
json number_or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Writes doubles, non-finite ones as null, through a scores value.
nlohmann::ordered_json finite(nlohmann::ordered_json j) {
  if (j.is_number_float() && !std::isfinite(j.get<double>())) return nullptr;
  // Children are moved out, cleaned and put back, so a non-finite number at any depth becomes
  // null.
  if (j.is_structured())
    for (auto& v : j) v = finite(std::move(v));
  return j;
}

// Accepts only JSON numbers stored as unsigned. crap_changes must therefore write its counts from
// unsigned types, since a signed one could read as 0 here.
std::uint64_t count_of(const json& answer, const char* key) {
  auto it = answer.find(key);
  return it != answer.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

}  // namespace

json ReportRead::to_json() const {
  json j = json::object();
  j["error"] = error ? json(*error) : json(nullptr);
  j["files"] = files;
  j["path"] = path;
  // A null here with a null error means that the report was not found.
  j["written"] = number_or_null(written);
  return j;
}

// The pattern has to cover the whole name, and a set that does not close makes the result false
// when it is reached.
bool name_matches(std::string_view pat, std::string_view name) {
  // Greedy with one back-up point for the last "*".
  std::size_t p = 0, n = 0, star = std::string_view::npos, retry = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      // The star takes nothing at first, and retry remembers where its text would begin.
      star = p++;
      retry = n;
      continue;
    }
    if (p < pat.size()) {
      if (pat[p] == '?') {
        // One character: its continuation bytes go with it.
        ++p;
        ++n;
        while (n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) ++n;
        continue;
      }
      if (pat[p] == '[') {
        bool hit = false;
        // A set looks at a single byte of the name.
        const std::size_t end = set_matches(pat, p + 1, static_cast<unsigned char>(name[n]), hit);
        if (end == std::string_view::npos) return false;
        if (hit) {
          p = end;
          ++n;
          continue;
        }
      } else if (pat[p] == name[n]) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    // After a mismatch the last star takes one more byte and matching resumes behind it. For "*ab"
    // against "aab", the "b" fails at the second "a", retry moves from 0 to 1, and "ab" then fits.
    // Earlier stars need no second try.
    p = star + 1;
    n = ++retry;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // The name is used up, so what is left of the pattern may only have been stars.
  return p == pat.size();
}

// A policy that is absent, unreadable or invalid gives default rules rather than an error. Callers
// cannot tell these cases apart and go by whether reports is empty.
review::CrapRules rules(const std::string& folder) {
  std::ifstream in(fs::path(folder) / ".corvane/policy.toml", std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in && !in.eof()) return {};
  auto policy = review::Policy::validate(ss.str());
  if (!policy) return {};
  return std::move(policy->crap);
}

arch::crap::CrapLimit mode_of(const review::CrapRules& r) {
  // An explicit limit wins, and threshold and sigma are then ignored. With none of the three set
  // the result is {false, 8.0, 2.0}.
  if (r.limit) return arch::crap::CrapLimit{true, *r.limit, 2.0};
  return arch::crap::CrapLimit{false, r.threshold.value_or(8.0), r.sigma.value_or(2.0)};
}

// Results follow the order of the names, and each name yields at least one entry, so a bad or
// missing report shows up instead of vanishing.
std::vector<ReportRead> read_reports(const std::string& folder_text, const std::vector<std::string>& names) {
  std::vector<ReportRead> out;
  const fs::path folder(folder_text);
  std::optional<std::vector<std::string>> tracked;
  for (const std::string& name : names) {
    auto parts = inside_parts(name);
    if (!parts) {
      out.push_back(ReportRead{name, std::nullopt, 0, kOutside});
      continue;
    }
    std::vector<fs::path> files;
    // Only a "*" turns a name into a pattern. "cov[1].info" is opened under exactly that name,
    // while in "cov[1]*.info" the brackets form a set.
    if (name.find('*') != std::string::npos) {
      Walk w;
      w.parts = *parts;
      bool ok = true;
      for (const auto& p : w.parts) ok = ok && well_formed(p);
      if (ok) walk(folder, 0, w);
      // A malformed pattern and one without matches end alike, as an entry that reads like a
      // missing file.
      if (w.found.empty()) {
        out.push_back(ReportRead{name, std::nullopt, 0, std::nullopt});
        continue;
      }
      files = std::move(w.found);
    } else {
      fs::path file = folder;
      for (const auto& p : *parts) file /= p;
      files.push_back(std::move(file));
    }
    for (const fs::path& file : files) {
      // A link out of the checkout is refused like a name that leaves it.
      if (!lies_in(file, folder)) {
        out.push_back(ReportRead{display_path(file, folder), std::nullopt, 0, kOutside});
        continue;
      }
      out.push_back(read_one(file, folder, tracked));
    }
  }
  return out;
}

// Gives text such as "parse (src/a.cc:12, 34.5)". A missing text shows as "?" and a missing number
// as "null".
std::string function_row(const json& row) {
  auto text = [&](const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string("?");
  };
  auto number = [&](const char* key) {
    auto it = row.find(key);
    return it == row.end() ? std::string("null") : it->dump();
  };
  return text("function") + " (" + text("file") + ":" + number("line") + ", " + number("crap") + ")";
}

std::string project_key(const std::string& folder) {
  const std::string wanted = folder_key(folder);
  {
    // The lock is not held while git runs below. Two first callers may each add an entry, and
    // later lookups return the earlier one.
    ProjectKeys& k = project_keys();
    std::lock_guard lock(k.lock);
    for (const auto& [f, key] : k.entries)
      if (f == wanted) return key;
  }
  std::string key;
  auto repo = Repo::open(folder);
  auto identity = repo ? repo->identity() : cv::git::GitResult<cv::git::RepoIdentity>(cv::err(repo.error()));
  // A folder without a git identity is known by its own path. That fallback is remembered too, so
  // it holds even if the folder becomes a repository later in the process.
  key = identity ? identity->id : text_of(fs::path(folder));
  ProjectKeys& k = project_keys();
  std::lock_guard lock(k.lock);
  k.entries.emplace_back(wanted, key);
  return key;
}

// Answers from memory and asks the store only for keys that memory lacks, keeping what it returns.
// A key absent from the result has no known measurement.
readings::Measured measured_lookup(const std::vector<std::string>& blob_keys, const std::vector<std::string>& path_keys) {
  MeasuredMemory& m = measured_memory();
  std::lock_guard lock(m.lock);
  std::vector<std::string> blobs, paths;
  for (const auto& k : blob_keys)
    if (!m.by_blob.contains(k)) blobs.push_back(k);
  for (const auto& k : path_keys)
    if (!m.newest_by_path.contains(k)) paths.push_back(k);
  if ((!blobs.empty() || !paths.empty()) && readings::is_open()) {
    auto stored = readings::get_measured(blobs, paths);
    for (auto& [k, row] : stored.by_blob) m.by_blob[k] = std::move(row);
    // try_emplace leaves a path entry already in memory as it is, so the store cannot override
    // what a report read in this process has set.
    for (auto& [k, blob] : stored.newest_by_path) m.newest_by_path.try_emplace(k, std::move(blob));
  }
  readings::Measured out;
  for (const auto& k : blob_keys)
    if (auto it = m.by_blob.find(k); it != m.by_blob.end()) out.by_blob[k] = it->second;
  for (const auto& k : path_keys)
    if (auto it = m.newest_by_path.find(k); it != m.newest_by_path.end()) out.newest_by_path[k] = it->second;
  return out;
}

std::optional<std::string> blob_key(const CrapSide& side, const std::string& key, const std::string& path) {
  // None when the side's tree has no such path; state_coverage then has only the path's newest
  // measurement to go on.
  auto it = side.files.find(path);
  if (it == side.files.end()) return std::nullopt;
  return key + " " + it->second;
}

StateCoverage state_coverage(const CrapSide& side, const std::string& key) {
  StateCoverage out;
  if (!side.code || side.code->functions.empty()) return out;
  std::vector<std::string> blob_keys, path_keys;
  // Runs parallel to path_keys, one slot per file in the order functions is iterated, with an
  // empty slot for a file without a blob. The second loop relies on the same order.
  std::vector<std::optional<std::string>> file_blobs;
  for (const auto& [path, fns] : side.code->functions) {
    auto b = blob_key(side, key, path);
    if (b) blob_keys.push_back(*b);
    file_blobs.push_back(std::move(b));
    path_keys.push_back(key + " " + path);
  }
  auto first = measured_lookup(blob_keys, path_keys);
  std::vector<std::string> others;
  // The newest blob of a path is often not one of this side's blobs, so its row has to be fetched
  // by a second lookup.
  for (const auto& [path_key, blob] : first.newest_by_path)
    if (!first.by_blob.contains(blob)) others.push_back(blob);
  auto second = measured_lookup(others, {});
  std::size_t i = 0;
  for (const auto& [path, fns] : side.code->functions) {
    const auto& b = file_blobs[i];
    // The index moves on here, before any continue, so that it stays in step with the file.
    const std::string& path_key = path_keys[i++];
    if (b) {
      if (auto it = first.by_blob.find(*b); it != first.by_blob.end()) {
        // The side's exact content was measured, so this coverage is current and the path is not
        // marked stale.
        out.coverage.put(path, it->second.coverage);
        continue;
      }
    }
    auto named = first.newest_by_path.find(path_key);
    // Never measured under any content: the file is left out of the coverage altogether, not
    // entered as uncovered.
    if (named == first.newest_by_path.end()) continue;
    const readings::MeasuredRow* row = nullptr;
    if (auto it = first.by_blob.find(named->second); it != first.by_blob.end()) row = &it->second;
    else if (auto it2 = second.by_blob.find(named->second); it2 != second.by_blob.end()) row = &it2->second;
    if (!row) continue;
    out.coverage.put(path, row->coverage);
    // Suppose the side holds blob B but the newest measurement is of blob A: A's coverage is used
    // and the path is marked stale, which later leads to "outOfDate".
    out.stale.insert(path);
  }
  return out;
}

std::optional<arch::crap::CrapScores> state_scores(const CrapSide& side, const std::string& key,
                                                   const arch::crap::CrapLimit& mode,
                                                   const std::optional<std::string>& module) {
  auto measured = state_coverage(side, key);
  // Nothing measured gives no scores at all. Passing this line also proves that side.code is set,
  // since state_coverage returns empty without it.
  if (measured.coverage.files().empty()) return std::nullopt;
  auto s = arch::crap::scores(*side.code, measured.coverage, measured.stale, mode);
  if (!module) {
    s.nodes.clear();
  } else {
    // Keeps the nodes of the asked module, looking each name up as a type first and then as a
    // named item. A name found as neither is dropped.
    std::erase_if(s.nodes, [&](const auto& entry) {
      if (const auto* t = side.code->find_type(entry.first)) return t->module != *module;
      if (const auto* n = side.code->find_named(entry.first)) return n->module != *module;
      return true;
    });
  }
  return s;
}

nlohmann::ordered_json CrapView::to_json() const {
  nlohmann::ordered_json j;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // The report's JSON is of the sorted kind, so it goes through text to become the ordered kind
  // used here.
  for (const auto& r : reports) list.push_back(nlohmann::ordered_json::parse(r.to_json().dump()));
  j["reports"] = std::move(list);
  j["command"] = command ? nlohmann::ordered_json(*command) : nlohmann::ordered_json(nullptr);
  // JSON has no infinity, so a limit that is not finite is written as null.
  j["freeUpTo"] = std::isfinite(free_up_to) ? nlohmann::ordered_json(free_up_to) : nlohmann::ordered_json(nullptr);
  j["before"] = before ? finite(arch::crap::to_json(*before)) : nlohmann::ordered_json(nullptr);
  j["after"] = after ? finite(arch::crap::to_json(*after)) : nlohmann::ordered_json(nullptr);
  return j;
}

GitResult<CrapView> view(const architecture::Subject& query, const std::optional<std::string>& module) {
  const auto r = rules(query.repo);
  CrapView v;
  // Must come before crap_view: reading records the measurements that the scoring looks up.
  v.reports = read_reports(query.repo, r.reports);
  const auto mode = mode_of(r);
  v.command = r.command;
  v.free_up_to = mode.free_up_to;
  // Without a named report both sides stay empty, and no git work is done for them.
  if (r.reports.empty()) return v;
  auto states = architecture::crap_view(query, project_key(query.repo), mode, module);
  if (!states) return cv::err(states.error());
  v.before = std::move(states->before);
  v.after = std::move(states->after);
  return v;
}

GitResult<CrapView> checkout_view(const std::string& folder, const std::optional<std::string>& module) {
  auto repo = Repo::open(folder);
  if (!repo) return cv::err(repo.error());
  auto head = repo->head_oid();
  if (!head) return cv::err(head.error());
  // A repository without a commit yet has nothing to score and gives an empty view, not an error.
  if (!*head) return CrapView{};
  const std::string id = (*head)->str();
  // The HEAD id is passed for both ends of the query, since a checkout view is about a state and
  // not a change.
  return view(diff::ChangeQuery(folder, id, id), module);
}

GitResult<json> changes(const architecture::Subject& query) {
  const auto r = rules(query.repo);
  // check recognizes this answer by its "setup" key, so the key must not appear in an ordinary
  // one.
  if (r.reports.empty()) return json{{"setup", kSetUp}};
  auto reports = read_reports(query.repo, r.reports);
  auto repo = Repo::open(query.repo);
  if (!repo) return cv::err(repo.error());
  return architecture::crap_changes(query, {&*repo, query.repo, mode_of(r), std::move(reports), r.command});
}

GitResult<std::optional<CrapVerdict>> check(const architecture::Subject& query, bool named) {
  auto answer = crap::changes(query);
  if (!answer) return cv::err(answer.error());
  if (answer->contains("setup")) {
    // A missing setup is silent unless the rule named "crap" itself; then it fails, as the check
    // could not do what it was asked for.
    if (!named) return std::optional<CrapVerdict>{};
    return std::optional<CrapVerdict>{CrapVerdict{
        std::nullopt,
        "The check judges CRAP, and the policy's [crap] names no coverage report: set CRAP up with the "
        "corvane-crap-setup skill.",
        "fail"}};
  }
  const std::uint64_t over = count_of(*answer, "over");
  const std::uint64_t out_of_date = count_of(*answer, "outOfDate");
  const std::uint64_t changed = count_of(*answer, "changedFunctions");
  std::string command_part;
  if (auto it = answer->find("command"); it != answer->end() && it->is_string())
    command_part = ": run `" + it->get<std::string>() + "`";
  // Over comes before out of date: a current measurement above the limit fails the check even
  // while others are stale.
  if (over > 0) {
    std::string named_rows;
    std::size_t n = 0;
    if (auto rows = answer->find("functions"); rows != answer->end() && rows->is_array())
      for (const auto& row : *rows) {
        if (n == 5) break;
        // The row's "over" is also set for stale functions, but the count leaves them out, so both
        // flags are tested here. At most five are named, in the answer's order, highest score
        // first.
        if (row.value("over", false) && !row.value("outOfDate", false)) {
          named_rows += (n++ ? "; " : "") + function_row(row);
        }
      }
    const std::string count = over == 1 ? "1 function" : std::to_string(over) + " functions";
    return std::optional<CrapVerdict>{
        CrapVerdict{std::nullopt, count + " the changes touch over the CRAP limit: " + named_rows + ".", "fail"}};
  }
  // Scores from another version of the code settle nothing, so the verdict waits and, when the
  // policy has a command, names it.
  if (out_of_date > 0)
    return std::optional<CrapVerdict>{
        CrapVerdict{kRecheckMinutes,
                    std::to_string(out_of_date) + " of the " + std::to_string(changed) +
                        " functions the changes touch were measured on another version of their code" + command_part +
                        ".",
                    "pending"}};
  return std::optional<CrapVerdict>{CrapVerdict{
      std::nullopt, "No function of the " + std::to_string(changed) + " the changes touch is over the CRAP limit.",
      "pass"}};
}

}  // namespace cv::core::crap

namespace cv::core::architecture {
namespace {

// Limits only the rows of the answer; its counts cover all changed functions.
constexpr std::size_t kMostRowsOfChanges = 30;

// Each side holds its tree id, its code and the blob id of every file in that tree.
struct Sides {
  crap::CrapSide before;
  crap::CrapSide after;
};

GitResult<Sides> sides_of(const Subject& query) {
  auto states = code_states(query);
  if (!states) return cv::err(states.error());
  auto resolved = diff::changes(query);
  if (!resolved) return cv::err(resolved.error());
  auto repo = cv::git::Repo::open(resolved->repo);
  if (!repo) return cv::err(repo.error());
  auto t = trees(*repo, *resolved);
  if (!t) return cv::err(t.error());
  auto before = tree_files(*repo, t->before);
  if (!before) return cv::err(before.error());
  auto after = tree_files(*repo, t->after);
  if (!after) return cv::err(after.error());
  return Sides{{t->before, states->before_code, std::move(*before)}, {t->after, states->after_code, std::move(*after)}};
}

}  // namespace

GitResult<std::unordered_map<std::string, std::string>> tree_files(const cv::git::Repo& repo, const std::string& tree) {
  auto listing = list_tree(repo, tree, "", 0);
  if (!listing) return cv::err(listing.error());
  std::unordered_map<std::string, std::string> out;
  // File paths are relative to their listed tree, so the prefix is put in front to get the full
  // path that the other maps use.
  for (const auto& lt : listing->trees)
    for (const auto& f : lt.files) out[lt.prefix + f.path] = f.oid.str();
  return out;
}

GitResult<CrapStates> crap_view(const Subject& query, const std::string& key, const arch::crap::CrapLimit& mode,
                                const std::optional<std::string>& module) {
  auto sides = sides_of(query);
  if (!sides) return cv::err(sides.error());
  CrapStates out;
  out.before = crap::state_scores(sides->before, key, mode, module);
  out.after = crap::state_scores(sides->after, key, mode, module);
  return out;
}

// Narrows in two steps, first to files whose blob differs and then to functions that overlap a
// changed line. Reports are only passed on from the context, so they must have been read before
// the call.
GitResult<nlohmann::json> crap_changes(const Subject& query, const CrapContext& context) {
  using json = nlohmann::json;
  auto sides = sides_of(query);
  if (!sides) return cv::err(sides.error());
  const auto& before_files = sides->before.files;
  const auto& after_files = sides->after.files;
  std::vector<std::string> touched;
  for (const auto& [path, fns] : sides->after.code->functions) {
    auto a = after_files.find(path);
    auto b = before_files.find(path);
    // A file is changed if it is new or its blob id differs. A path the code knows but the later
    // tree lacks counts when the earlier tree had it.
    const bool changed = a != after_files.end()
                             ? before_files.empty() || b == before_files.end() || b->second != a->second
                             : b != before_files.end();
    if (changed) touched.push_back(path);
  }
  // Git compares only the touched files, which spares it the unchanged ones.
  auto lines = context.repo->changed_lines(sides->before.tree, sides->after.tree, touched);
  if (!lines) return cv::err(lines.error());
  const std::string key = crap::project_key(context.folder);
  auto after_cov = crap::state_coverage(sides->after, key);
  auto before_cov = crap::state_coverage(sides->before, key);
  auto after_fns = arch::crap::changed_functions(*sides->after.code, after_cov.coverage, after_cov.stale, context.mode);
  auto before_fns =
      arch::crap::changed_functions(*sides->before.code, before_cov.coverage, before_cov.stale, context.mode);
  std::vector<const arch::crap::CrapFunction*> changed;
  for (const auto& f : after_fns) {
    // In a new file every function counts as changed. Otherwise the inclusive line ranges must
    // meet: a function on 10 to 20 is kept for a change on 20 to 22 but not for one on 21 to 25.
    bool keep = before_files.empty() || !before_files.contains(f.file);
    if (!keep)
      if (auto it = lines->find(f.file); it != lines->end())
        for (const auto& [first, last] : it->second) keep = keep || (first <= f.end && last >= f.start);
    if (keep) changed.push_back(&f);
  }
  std::stable_sort(changed.begin(), changed.end(), [](const auto* a, const auto* b) {
    // strong_order ranks even NaN, so the comparison stays a valid ordering, which a plain ">"
    // would not ensure. Equal scores keep their order.
    return std::strong_order(a->crap, b->crap) == std::strong_ordering::greater;
  });
  std::uint64_t out_of_date = 0, over = 0;
  for (const auto* f : changed) {
    out_of_date += f->stale;
    // A stale score rests on coverage of other code, so it adds to out_of_date and not to over.
    over += f->over && !f->stale;
  }
  json rows = json::array();
  for (std::size_t i = 0; i < changed.size() && i < kMostRowsOfChanges; ++i) {
    const auto& f = *changed[i];
    json row = json::object();
    // Matched by file and name, so a function that was renamed or moved to another file has a null
    // "before".
    auto was = std::find_if(before_fns.begin(), before_fns.end(),
                            [&](const auto& b) { return b.file == f.file && b.name == f.name; });
    // One decimal is kept: 12.34 becomes 123.4, then 123, then 12.3.
    row["before"] = was == before_fns.end() ? json(nullptr) : json(std::round(was->crap * 10) / 10);
    row["complexity"] = f.complexity;
    row["coverage"] = std::round(f.coverage * 100) / 100;
    row["crap"] = std::round(f.crap * 10) / 10;
    row["file"] = f.file;
    row["function"] = f.name;
    // Compares the unrounded score, so 8.04 is high against 8 although the row shows 8.0.
    row["high"] = f.crap > context.mode.free_up_to;
    row["line"] = f.start;
    row["outOfDate"] = f.stale;
    row["over"] = f.over;
    rows.push_back(std::move(row));
  }
  json reports = json::array();
  for (const auto& r : context.reports) reports.push_back(r.to_json());
  json answer = json::object();
  // size() is unsigned, as are the two counters below, which is the form count_of accepts.
  answer["changedFunctions"] = changed.size();
  answer["command"] = context.command ? json(*context.command) : json(nullptr);
  answer["freeUpTo"] = context.mode.free_up_to;
  answer["functions"] = std::move(rows);
  answer["outOfDate"] = out_of_date;
  answer["over"] = over;
  answer["reports"] = std::move(reports);
  return answer;
}

}  // namespace cv::core::architecture
