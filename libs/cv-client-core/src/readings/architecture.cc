#include "cv/core/readings/architecture.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "cv/arch/code/inside.h"
#include "cv/arch/code/language.h"
#include "cv/arch/code/read_all.h"
#include "cv/arch/code/read_file.h"
#include "cv/arch/readers/build_graph.h"
#include "cv/arch/readers/table.h"
#include "cv/core/diffs/file_list.h"
#include "cv/core/diffs/resolve.h"
#include "cv/core/readings/readings.h"
#include "cv/core/review/policy.h"
#include "cv/model/cbor.h"
#include "cv/git/blob_stream.h"
#include "cv/git/changes.h"
#include "cv/git/parallel.h"
#include "cv/platform/thread.h"

namespace cv::core::architecture {
namespace {

namespace fs = std::filesystem;
using arch::Code;
using arch::Graph;
using cv::git::GitError;
using cv::git::Oid;
using cv::git::Repo;

constexpr std::size_t kBuildFilesPerItem = 200;
// Work-tree files checked or read in turn by the threads, this many at a time.
constexpr std::size_t kFilesPerPiece = 16;
constexpr std::size_t kMaxThreads = 8;
constexpr std::size_t kGraphEntries = 32;
constexpr std::uint64_t kTextBudget = 268435456;
// The most of the module graph's texts held for the reading of its state
// (a listing kept for a reading that never comes keeps them as long).
constexpr std::uint64_t kHeldTexts = 67108864;
constexpr std::size_t kCodeEntries = 4;
constexpr std::uint64_t kMemoryBudget = 1073741824;
constexpr std::size_t kViewEntries = 4;
constexpr std::size_t kInsideEntries = 64;
constexpr std::size_t kHistoryEntries = 4;
constexpr std::uint32_t kHistoryCommits = 2000;
constexpr std::size_t kFilesPerBatch = 400;
constexpr std::uint64_t kSmallestBatch = 16384;
constexpr std::size_t kChunk = 256;
constexpr std::size_t kSizesPerPiece = 256;
constexpr std::uint64_t kFactsRecord = 472;
// The analysers' depth rules count on deep stacks.
constexpr std::size_t kWorkerStack = std::size_t{64} << 20;

// body(i) for i below count on up to `threads` threads with deep stacks,
// each taking the next item; the caller's thread alone for one. A fault
// in a worker is raised on the caller once all have ended.
void run_pool(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body) {
  threads = std::min(threads, count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  struct Shared {
    const std::function<void(std::size_t)>* body;
    std::atomic<std::size_t> next{0};
    std::size_t count;
    bool marked;
    std::mutex fault_lock;
    std::exception_ptr fault;
  } shared{&body, {}, count, cv::git::parallel::low_priority(), {}, {}};
  auto work = [](void* arg) -> void* {
    auto* s = static_cast<Shared*>(arg);
    cv::git::parallel::set_low_priority(s->marked);
    for (std::size_t i; (i = s->next.fetch_add(1)) < s->count;) {
      try {
        (*s->body)(i);
      } catch (...) {
        std::lock_guard lock(s->fault_lock);
        if (!s->fault) s->fault = std::current_exception();
      }
    }
    return nullptr;
  };
  std::vector<pthread_t> started;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStack);
  for (std::size_t t = 0; t < threads; ++t) {
    pthread_t id;
    if (pthread_create(&id, &attr, work, &shared) != 0) break;
    started.push_back(id);
  }
  pthread_attr_destroy(&attr);
  if (started.empty()) work(&shared);
  for (pthread_t id : started) pthread_join(id, nullptr);
  if (shared.fault) std::rethrow_exception(shared.fault);
}

std::size_t pool_threads() {
  const std::size_t p = cv::git::parallel::processor_count();
  return cv::git::parallel::low_priority() ? std::max<std::size_t>(1, p / 2) : p;
}

// --- progress ------------------------------------------------------------------

struct ProgressRecord {
  std::mutex lock;
  std::optional<std::string> place;
  const char* step = "";
  const char* end = "";
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double overall = 0;
  ProgressKind kind = ProgressKind::none;
  bool two_states = false;
  std::uint64_t holds = 0;
};
ProgressRecord& record() {
  static ProgressRecord r;
  return r;
}

// Where a step's fraction starts and how much of the whole it weighs.
std::pair<double, double> weight_of(const ProgressRecord& r, std::string_view step) {
  const bool before = std::string_view(r.end) == "before";
  if (r.kind == ProgressKind::module_view) {
    if (!r.two_states) return {0, 1};
    return before ? std::pair{0.5, 0.5} : std::pair{0.0, 0.5};
  }
  if (step == "findings") return {0.94, 0.06};
  if (r.kind == ProgressKind::code_reading && r.two_states) {
    if (before) return step == "build files" ? std::pair{0.64, 0.02} : step == "sources" ? std::pair{0.66, 0.14} : std::pair{0.80, 0.14};
    return step == "build files" ? std::pair{0.0, 0.04} : step == "sources" ? std::pair{0.04, 0.46} : std::pair{0.50, 0.14};
  }
  return step == "build files" ? std::pair{0.0, 0.06} : step == "sources" ? std::pair{0.06, 0.64} : std::pair{0.70, 0.24};
}

// Takes a hold for its scope, released on every way out.
class Hold {
 public:
  Hold(ProgressKind kind, bool two_states) { progress::hold(kind, two_states); }
  ~Hold() { progress::release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

// --- graphs and build-file texts ---------------------------------------------

// The memories below live as long as the process and are never torn down
// at its end: freeing the facts and models of a large tree there took
// longer than storing them (a tenth of a second and more after the last
// reading), and a thread still at work then finds them in place.
template <class T>
T& lasting() {
  static T* kept = new T;
  return *kept;
}

// A process-wide list behind its own lock, oldest first; one per entry type.
template <class Entry>
struct Bounded {
  std::mutex lock;
  std::deque<Entry> entries;
};
template <class Entry>
Bounded<Entry>& cache_of() {
  return lasting<Bounded<Entry>>();
}

using GraphEntry = std::pair<std::string, StateGraph>;

// The listing a graph was just made from, for the reading of the same state
// that follows it: git lists the tree once, and the facts are read from the
// files the graph saw. Taken once; a later reading lists again.
struct ListingEntry {
  std::string root;
  std::string tree;
  TreeListing listing;
  // The texts the graph read, by path (Go and Python sources among them),
  // up to kHeldTexts bytes: that reading does not read them again.
  std::unordered_map<std::string, std::string> texts;
};
constexpr std::size_t kListingEntries = 2;

struct TextCache {
  std::mutex lock;
  std::unordered_map<Oid, std::string, cv::git::OidHash> texts;
  std::deque<Oid> order;
  std::uint64_t total = 0;
};
TextCache& texts() { return lasting<TextCache>(); }

// Copies into `out` the texts of the ids that the "texts" cache holds; the
// other ids come back, in order.
std::vector<Oid> take_cached_texts(const std::vector<Oid>& ids, cv::git::BlobTexts& out) {
  std::vector<Oid> missing;
  TextCache& c = texts();
  std::lock_guard lock(c.lock);
  for (const Oid& id : ids) {
    auto it = c.texts.find(id);
    if (it != c.texts.end())
      out.emplace(id, it->second);
    else
      missing.push_back(id);
  }
  return missing;
}

// The top of a listed tree's work tree, or nothing for a repository without
// one (bare, or read from its git folder alone).
std::filesystem::path work_root(const ListedTree& tree) {
  std::error_code ec;
  if (!std::filesystem::exists(tree.repo.root / ".git", ec)) return {};
  return tree.repo.root;
}

// Where the file at `full` (the listing's path, the tree's prefix first)
// lies below `root`; nothing without a root or for a path that climbs out
// (git keeps none, a crafted tree might).
std::filesystem::path work_file(const std::filesystem::path& root, const ListedTree& tree, std::string_view full) {
  if (root.empty()) return {};
  const std::string_view inside = full.substr(tree.prefix.size());
  for (std::size_t at = 0; at <= inside.size();) {
    const std::size_t end = std::min(inside.find('/', at), inside.size());
    if (inside.substr(at, end - at) == "..") return {};
    at = end + 1;
  }
  return root / inside;
}

GitResult<cv::git::BlobTexts> read_texts(const Repo& repo, std::vector<Oid> blobs) {
  std::sort(blobs.begin(), blobs.end(), [](const Oid& a, const Oid& b) { return a.str() < b.str(); });
  blobs.erase(std::unique(blobs.begin(), blobs.end()), blobs.end());
  cv::git::BlobTexts out;
  const std::vector<Oid> missing = take_cached_texts(blobs, out);
  if (missing.empty()) return out;
  auto read = cv::git::tree::read_blobs(repo, missing, cv::git::kBlobTextLimit);
  if (!read) return cv::err(read.error());
  TextCache& c = texts();
  std::lock_guard lock(c.lock);
  for (auto& [id, text] : *read) {
    auto [it, fresh] = c.texts.try_emplace(id, text);
    if (fresh)
      c.order.push_back(id);
    else {
      c.total -= it->second.size();
      it->second = text;
    }
    c.total += text.size();
    while (c.total > kTextBudget && c.order.size() >= 2) {
      auto old = c.texts.find(c.order.front());
      if (old != c.texts.end()) {
        c.total -= old->second.size();
        c.texts.erase(old);
      }
      c.order.pop_front();
    }
    out.emplace(id, std::move(text));
  }
  return out;
}

// The folder at `path` below the repository must be a repository of its
// own holding the recorded commit.
std::optional<Repo> nested_repo(const Repo& repo, const std::string& path, const Oid& commit) {
  const fs::path folder = repo.root / path;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  auto opened = Repo::open(folder);
  if (!opened) return std::nullopt;
  if (!fs::equivalent(opened->root, folder, ec) || ec) return std::nullopt;
  if (!opened->commit_exists(commit.str() + "^{commit}")) return std::nullopt;
  return std::move(*opened);
}

// --- facts and code models ----------------------------------------------------

struct FactsMemory {
  std::mutex lock;
  std::deque<Oid> order;
  struct Entry {
    arch::SharedFacts facts;
    std::uint64_t weight = 0;
  };
  std::unordered_map<Oid, Entry, cv::git::OidHash> entries;
  std::uint64_t used = 0;

  void insert(const Oid& blob, arch::SharedFacts facts, std::uint64_t weight) {
    auto [it, fresh] = entries.try_emplace(blob);
    if (fresh)
      order.push_back(blob);
    else
      used -= it->second.weight;
    it->second = Entry{std::move(facts), weight};
    used += weight;
    while (used > kMemoryBudget && order.size() >= 2) {
      auto old = entries.find(order.front());
      if (old != entries.end()) {
        used -= old->second.weight;
        entries.erase(old);
      }
      order.pop_front();
    }
  }
};
FactsMemory& facts_memory() { return lasting<FactsMemory>(); }

struct CodeKey {
  std::string state;
  std::vector<std::string> include_folders;
  bool operator==(const CodeKey&) const = default;
};
struct CodeMemory {
  std::mutex lock;
  struct Entry {
    CodeKey key;
    std::shared_ptr<const Code> code;
    std::uint64_t weight = 0;
  };
  std::deque<Entry> entries;
};
CodeMemory& code_memory() { return lasting<CodeMemory>(); }

std::shared_ptr<const Code> cached_code(const CodeKey& key) {
  CodeMemory& m = code_memory();
  std::lock_guard lock(m.lock);
  for (const auto& e : m.entries)
    if (e.key == key) return e.code;
  return nullptr;
}

// One computation of facts and models at a time in the process.
std::mutex& reading_lock() {
  static std::mutex m;
  return m;
}

// Requests (threads not reading ahead) blocked on the reading lock.
std::atomic<std::uint64_t>& foreground_waiting() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}

// A request that finds the lock taken counts itself while it waits, so that
// a read-ahead holding it gives way; a read-ahead waits uncounted.
std::unique_lock<std::mutex> take_reading_lock() {
  std::unique_lock lock(reading_lock(), std::try_to_lock);
  if (lock.owns_lock()) return lock;
  const bool counted = !is_reading_ahead();
  if (counted) begin_waiting();
  lock.lock();
  if (counted) end_waiting();
  return lock;
}

constexpr const char* kStoppedForRequest = "reading ahead stopped for what is asked for now";

// compile_commands.json is read whole on every facts call: a bound keeps a
// huge one from being read each time.
constexpr std::uintmax_t kMostCompileCommandsBytes = std::uintmax_t{256} << 20;

// The whole file as UTF-8 text, when it is a regular file of at most 256 MiB
// that stays inside `top` (a canonical folder) once its links are followed.
std::optional<std::string> read_inside(const fs::path& p, const fs::path& top) {
  std::error_code ec;
  const fs::path real = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  auto [t, r] = std::mismatch(top.begin(), top.end(), real.begin(), real.end());
  if (t != top.end()) return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(real, ec);
  if (ec || size > kMostCompileCommandsBytes) return std::nullopt;
  std::ifstream in(real, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  std::string text = ss.str();
  if (text.size() > kMostCompileCommandsBytes) return std::nullopt;
  if (!model::cbor::valid_utf8(model::as_bytes(text))) return std::nullopt;
  return text;
}

// The include folders of the repository's compile_commands.json: the root's,
// else the first of its folders (in byte order of their names) that holds a
// readable one. A link leading out of the repository is not followed.
std::vector<std::string> include_folders_of(const Repo& repo) {
  const fs::path root = repo.root;
  std::error_code ec;
  const fs::path top = fs::canonical(root, ec);
  if (ec) return {};
  std::vector<std::string> names;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<fs::path> candidates{root / "compile_commands.json"};
  for (const std::string& n : names) candidates.push_back(root / n / "compile_commands.json");
  for (const fs::path& c : candidates)
    if (auto text = read_inside(c, top)) return arch::code::include_folders(*text, root.string());
  return {};
}

struct SourceFile {
  std::string path;
  Oid blob;
  // Not git's to read: its work-tree file held the blob's bytes when looked
  // at (read from there), or the module graph had just read its text.
  bool in_work_tree = false;
  // That text of the module graph's, until its batch takes it.
  std::optional<std::string> text;
};

// The new facts going to the cache file, encoded (in list order) and
// stored aside: the reading's answer does not wait for them, and the next
// look into the cache file does (`readings::store_aside`).
void store_fresh(std::vector<std::pair<std::string, arch::SharedFacts>> fresh) {
  if (fresh.empty() || !readings::is_open()) return;
  const bool marked = cv::git::parallel::low_priority();
  auto shared = std::make_shared<std::vector<std::pair<std::string, arch::SharedFacts>>>(std::move(fresh));
  readings::store_aside([shared, marked] {
    const auto& fresh = *shared;
    cv::git::parallel::set_low_priority(marked);
    std::vector<std::optional<std::pair<std::string, model::Bytes>>> encoded(fresh.size());
    const std::size_t chunks = (fresh.size() + kChunk - 1) / kChunk;
    run_pool(chunks, std::max<std::size_t>(1, pool_threads() / 2), [&](std::size_t c) {
      for (std::size_t i = c * kChunk; i < std::min(fresh.size(), (c + 1) * kChunk); ++i)
        encoded[i] = arch::Facts::encode(fresh[i].first, fresh[i].second);
    });
    std::vector<std::pair<std::string, model::Bytes>> pairs;
    pairs.reserve(fresh.size());
    for (auto& e : encoded)
      if (e) pairs.push_back(std::move(*e));
    readings::put_facts(pairs);
  });
}

// The texts of the source batches, read by threads of their own a few
// batches ahead of the workers (in batch order), so that a worker parses
// while git reads the next batches; a worker whose batch no reader has
// taken yet reads it itself, as the first of each worker are, parsing each
// text as git writes it.
class TextsAhead {
 public:
  using Read = std::function<GitResult<cv::git::BlobTexts>(std::size_t)>;

  TextsAhead(std::size_t batches, std::size_t workers, std::size_t readers, Read read)
      : read_(std::move(read)),
        count_(batches),
        ahead_(workers),
        taken_(new std::atomic<bool>[batches]),
        ready_(batches),
        next_(std::min(workers, batches)) {
    for (std::size_t i = 0; i < batches; ++i) taken_[i].store(false);
    const bool marked = cv::git::parallel::low_priority();
    for (std::size_t t = 0; t < readers; ++t) {
      try {
        threads_.emplace_back([this, marked] {
          cv::git::parallel::set_low_priority(marked);
          run();
        });
      } catch (const std::system_error&) {
        break;  // the workers read what no reader takes
      }
    }
  }
  ~TextsAhead() {
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  TextsAhead(const TextsAhead&) = delete;
  TextsAhead& operator=(const TextsAhead&) = delete;

  // The texts of batch i, or none when no reader has taken it: the worker
  // reads it then. Asked once for each batch, by its worker.
  std::optional<GitResult<cv::git::BlobTexts>> take(std::size_t i) {
    {
      std::lock_guard lock(lock_);
      started_ = std::max(started_, i + 1);
    }
    changed_.notify_all();
    if (!taken_[i].exchange(true)) return std::nullopt;
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return ready_[i].has_value(); });
    GitResult<cv::git::BlobTexts> got = std::move(*ready_[i]);
    ready_[i].reset();
    return got;
  }

 private:
  void run() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return stopping_ || next_ >= count_ || next_ < started_ + ahead_; });
        if (stopping_ || next_ >= count_) return;
        i = next_++;
      }
      if (stop_requested()) return;
      if (taken_[i].exchange(true)) continue;
      std::optional<GitResult<cv::git::BlobTexts>> got;
      try {
        got.emplace(read_(i));
      } catch (const std::exception& e) {
        got.emplace(cv::err(GitError::other(e.what())));
      }
      {
        std::lock_guard lock(lock_);
        ready_[i] = std::move(got);
      }
      changed_.notify_all();
    }
  }

  Read read_;
  std::size_t count_;
  std::size_t ahead_;
  std::unique_ptr<std::atomic<bool>[]> taken_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::optional<GitResult<cv::git::BlobTexts>>> ready_;
  std::size_t started_ = 0;
  std::size_t next_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The git processes that read the source texts, each serving batch after
// batch: one taken by a thread for a batch goes back for the next one. A
// process started per batch cost git about as much again as its reading.
class Sessions {
 public:
  using Stream = cv::git::tree::BlobStream;

  explicit Sessions(const TreeListing& listing) : listing_(listing), free_(listing.trees.size()) {}
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // A free process of tree t's repository, or a new one.
  GitResult<Stream> take(std::size_t t) {
    {
      std::lock_guard lock(lock_);
      if (!free_[t].empty()) {
        Stream s = std::move(free_[t].back());
        free_[t].pop_back();
        return s;
      }
    }
    return Stream::open_session(listing_.trees[t].repo);
  }
  // Back for the next batch, every text asked of it taken.
  void give(std::size_t t, Stream s) {
    std::lock_guard lock(lock_);
    free_[t].push_back(std::move(s));
  }
  // Ends every process: one that failed is the error.
  GitResult<void> finish() {
    std::lock_guard lock(lock_);
    // Every input is closed first, so that the processes end side by side.
    for (auto& list : free_)
      for (Stream& s : list) s.end_input();
    std::optional<GitError> failed;
    for (auto& list : free_) {
      for (Stream& s : list)
        if (auto ended = s.finish(); !ended && !failed) failed = ended.error();
      list.clear();
    }
    if (failed) return cv::err(std::move(*failed));
    return {};
  }

 private:
  const TreeListing& listing_;
  std::mutex lock_;
  std::vector<std::vector<Stream>> free_;
};

// --- views --------------------------------------------------------------------

struct ViewEntry {
  std::weak_ptr<const Code> before;
  std::weak_ptr<const Code> after;
  std::shared_ptr<const arch::judge::CodeView> view;
};

struct InsideEntry {
  std::string before;
  std::string after;
  std::string module;
  arch::view::ArchitectureView view;
};

using HistoryEntry = std::pair<std::string, std::shared_ptr<const arch::history::History>>;

}  // namespace

GitResult<std::vector<std::string>> changed_paths(const Repo& repo, const std::string& a, const std::string& b,
                                                 const std::string& prefix, std::uint32_t depth) {
  auto raw = cv::git::changes::diff_tree_raw(repo, a, b);
  if (!raw) return cv::err(raw.error());
  constexpr std::uint32_t kGitlink = 0160000;
  std::vector<std::string> paths;
  // A moved submodule with its checkout here: the files that changed in it.
  auto descend = [&](const cv::git::RawChange& c) -> std::optional<std::vector<std::string>> {
    const auto& commit = c.new_oid ? c.new_oid : c.old_oid;
    if (!commit) return std::nullopt;
    auto sub = nested_repo(repo, c.path, *commit);
    if (!sub) return std::nullopt;
    auto side = [&](const std::optional<Oid>& oid) -> std::optional<std::string> {
      if (!oid) {
        auto empty = sub->empty_tree();
        return empty ? std::optional<std::string>(empty->str()) : std::nullopt;
      }
      if (!sub->commit_exists(oid->str() + "^{commit}")) return std::nullopt;
      auto tree = sub->tree_of(oid->str());
      return tree ? std::optional<std::string>(tree->str()) : std::nullopt;
    };
    auto old_tree = side(c.old_oid);
    auto new_tree = side(c.new_oid);
    if (!old_tree || !new_tree) return std::nullopt;
    auto nested = changed_paths(*sub, *old_tree, *new_tree, prefix + c.path + "/", depth + 1);
    if (!nested) return std::nullopt;
    return std::move(*nested);
  };
  for (auto& c : *raw) {
    if ((c.old_mode == kGitlink || c.new_mode == kGitlink) && depth + 1 <= kMaxDepth) {
      if (auto nested = descend(c)) {
        paths.insert(paths.end(), std::make_move_iterator(nested->begin()), std::make_move_iterator(nested->end()));
        continue;
      }
    }
    paths.push_back(prefix + c.path);
    if (c.from) paths.push_back(prefix + *c.from);
  }
  return paths;
}

GitResult<std::vector<std::string>> changed_paths(const Repo& repo, const ReadingTrees& t) {
  if (t.before == t.after) return std::vector<std::string>{};
  auto paths = changed_paths(repo, t.before, t.after, "", 0);
  if (!paths) return cv::err(paths.error());
  std::sort(paths->begin(), paths->end());
  paths->erase(std::unique(paths->begin(), paths->end()), paths->end());
  return paths;
}

namespace {

template <class T>
GitResult<T> at_head(const std::string& folder, const std::function<GitResult<T>(const Subject&)>& read,
                     const std::function<T()>& empty) {
  auto repo = Repo::open(folder);
  if (!repo) return cv::err(repo.error());
  auto head = repo->head_oid();
  if (!head) return cv::err(head.error());
  if (!*head) return empty();
  return read(Subject(folder, head->value().str(), head->value().str()));
}

}  // namespace

// --- progress ------------------------------------------------------------------

namespace progress {

void hold(ProgressKind kind, bool two_states) {
  ProgressRecord& r = record();
  std::lock_guard lock(r.lock);
  if (r.holds == 0 || r.kind == ProgressKind::none) {
    r.kind = kind;
    if (kind != ProgressKind::none) r.two_states = two_states;
  }
  ++r.holds;
}

void release() {
  ProgressRecord& r = record();
  std::lock_guard lock(r.lock);
  if (r.holds) --r.holds;
  if (r.holds == 0) {
    r.place.reset();
    r.kind = ProgressKind::none;
  }
}

void stage(const char* end) {
  ProgressRecord& r = record();
  std::lock_guard lock(r.lock);
  // Only a held reading is shown: nothing would ever take it away again.
  if (r.holds == 0) return;
  r.end = end;
  if (!r.place) {
    r.place = "";
    r.step = "";
    r.done = r.total = 0;
    r.overall = 0;
  }
}

void update(const char* step, std::uint64_t done, std::uint64_t total, const std::string& place) {
  ProgressRecord& r = record();
  std::lock_guard lock(r.lock);
  if (r.holds == 0) return;
  const auto [base, weight] = weight_of(r, step);
  const double f = total > 0 ? static_cast<double>(std::min(done, total)) / static_cast<double>(total) : 1.0;
  const double candidate = base + weight * f;
  if (!std::isnan(candidate)) r.overall = std::max(r.overall, candidate);
  const bool same_step = r.place && std::string_view(r.step) == step;
  r.step = step;
  r.done = done;
  r.total = total;
  if (!place.empty() || !same_step) r.place = place;
}

std::optional<ProgressShown> snapshot() {
  ProgressRecord& r = record();
  std::lock_guard lock(r.lock);
  if (!r.place) return std::nullopt;
  return ProgressShown{r.step, r.end, r.done, r.total, r.overall, *r.place};
}

std::string place_of(std::string_view path) {
  const std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return "";
  const std::string_view folder = path.substr(0, last);
  std::size_t end = 0;
  for (int names = 0; names < 3 && end != std::string_view::npos; ++names)
    end = folder.find('/', names == 0 ? 0 : end + 1);
  return std::string(end == std::string_view::npos ? folder : folder.substr(0, end));
}

}  // namespace progress

// --- listing ------------------------------------------------------------------

bool is_build_file(std::string_view path) {
  if (arch::readers::is_ignored(path)) return false;
  for (const auto& r : arch::readers::READERS)
    if (r.wants(path)) return true;
  return false;
}

GitResult<TreeListing> list_tree(const Repo& repo, const std::string& tree, const std::string& prefix,
                                 std::uint32_t depth) {
  auto listed = cv::git::tree::list_full(repo, tree);
  if (!listed) return cv::err(listed.error());
  TreeListing out;
  out.trees.push_back(ListedTree{repo, prefix, std::move(listed->files)});
  const auto& links = listed->gitlinks;
  if (links.empty()) return out;
  if (depth >= kMaxDepth) {
    out.complete = false;
    return out;
  }
  auto nested = cv::git::parallel::map(kMaxThreads, links, [&](const cv::git::TreeEntry& link) -> std::optional<TreeListing> {
    auto sub = nested_repo(repo, link.path, link.oid);
    if (!sub) return std::nullopt;
    auto sub_tree = sub->tree_of(link.oid.str());
    if (!sub_tree) return std::nullopt;
    auto l = list_tree(*sub, sub_tree->str(), prefix + link.path + "/", depth + 1);
    if (!l) return std::nullopt;
    return std::move(*l);
  });
  for (auto& n : nested) {
    if (!n) {
      out.complete = false;
      continue;
    }
    if (!n->complete) out.complete = false;
    for (auto& t : n->trees) out.trees.push_back(std::move(t));
  }
  return out;
}

GitResult<StateGraph> graph_at(const Repo& repo, const std::string& tree) {
  {
    auto& c = cache_of<GraphEntry>();
    std::lock_guard lock(c.lock);
    for (const auto& [id, g] : c.entries)
      if (id == tree) return g;
  }
  auto listing = list_tree(repo, tree, "", 0);
  if (!listing) return cv::err(listing.error());
  std::vector<std::string> paths;
  struct Wanted {
    std::size_t tree;
    std::string path;
    Oid id;
    std::optional<std::string> text;
  };
  std::vector<Wanted> files;  // every tree's build files
  for (std::size_t t = 0; t < listing->trees.size(); ++t) {
    const ListedTree& lt = listing->trees[t];
    for (const auto& f : lt.files) {
      std::string full = lt.prefix + f.path;
      if (is_build_file(full)) files.push_back(Wanted{t, full, f.oid, std::nullopt});
      paths.push_back(std::move(full));
    }
  }
  const std::uint64_t wanted_n = files.size();
  progress::update("build files", 0, wanted_n, "");
  std::atomic<std::uint64_t> read_n{0};
  const auto count_read = [&](std::size_t n, std::string_view path) {
    const std::uint64_t now = read_n.fetch_add(n) + n;
    progress::update("build files", now, wanted_n, progress::place_of(path));
  };
  // From the work tree where its file holds the blob, in small pieces taken
  // in turn, so that no thread is left with the large files while the others
  // have ended.
  std::vector<std::filesystem::path> roots;
  for (const ListedTree& lt : listing->trees) roots.push_back(work_root(lt));
  std::vector<std::size_t> pieces;
  for (std::size_t from = 0; from < files.size(); from += kFilesPerPiece) pieces.push_back(from);
  cv::git::parallel::map(kMaxThreads, pieces, [&](std::size_t from) {
    const std::size_t to = std::min(files.size(), from + kFilesPerPiece);
    std::size_t held = 0;
    for (std::size_t i = from; i < to; ++i) {
      Wanted& w = files[i];
      w.text = cv::git::tree::work_tree_text(work_file(roots[w.tree], listing->trees[w.tree], w.path), w.id,
                                             cv::git::kBlobTextLimit);
      held += w.text.has_value();
    }
    if (held > 0) count_read(held, files[from].path);
    return held;
  });
  // git reads the rest, in items of at most 200 files, smaller when that
  // keeps all the pool's threads reading.
  struct Item {
    std::size_t tree;
    std::vector<Wanted*> files;
  };
  std::vector<std::vector<Wanted*>> rest_of(listing->trees.size());
  std::size_t rest_all = 0;
  for (Wanted& w : files)
    if (!w.text) {
      rest_of[w.tree].push_back(&w);
      ++rest_all;
    }
  const std::size_t per_item = std::clamp<std::size_t>((rest_all + kMaxThreads - 1) / kMaxThreads, 1, kBuildFilesPerItem);
  std::vector<Item> items;
  for (std::size_t t = 0; t < rest_of.size(); ++t)
    for (std::size_t from = 0; from < rest_of[t].size(); from += per_item)
      items.push_back(Item{t, std::vector<Wanted*>(rest_of[t].begin() + static_cast<std::ptrdiff_t>(from),
                                                   rest_of[t].begin() + static_cast<std::ptrdiff_t>(
                                                                             std::min(rest_of[t].size(), from + per_item)))});
  auto results = cv::git::parallel::map(kMaxThreads, items, [&](const Item& item) -> GitResult<void> {
    std::vector<Oid> ids;
    for (const Wanted* w : item.files) ids.push_back(w->id);
    auto read = read_texts(listing->trees[item.tree].repo, std::move(ids));
    if (!read) return cv::err(read.error());
    for (Wanted* w : item.files)
      if (auto it = read->find(w->id); it != read->end()) w->text = it->second;
    count_read(item.files.size(), item.files.front()->path);
    return {};
  });
  for (auto& r : results)
    if (!r) return cv::err(r.error());
  std::unordered_map<std::string, std::string> wanted;
  for (Wanted& w : files)
    if (w.text) wanted.emplace(std::move(w.path), std::move(*w.text));
  StateGraph state;
  auto input = arch::ReaderInput::make(std::move(wanted), std::move(paths));
  state.graph = arch::readers::build_graph(input);
  std::unordered_map<std::string, std::string> held;
  std::uint64_t held_bytes = 0;
  for (auto& [path, text] : input.texts) {
    if (held_bytes + text.size() > kHeldTexts) continue;
    held_bytes += text.size();
    held.emplace(path, std::move(text));
  }
  for (std::size_t i = 1; i < listing->trees.size(); ++i) {
    std::string folder = listing->trees[i].prefix;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    state.repositories.push_back(std::move(folder));
  }
  if (listing->complete) {
    auto& c = cache_of<GraphEntry>();
    std::lock_guard lock(c.lock);
    if (c.entries.size() >= kGraphEntries) c.entries.pop_front();
    c.entries.emplace_back(tree, state);
  }
  {
    auto& c = cache_of<ListingEntry>();
    std::lock_guard lock(c.lock);
    std::erase_if(c.entries, [&](const ListingEntry& e) { return e.tree == tree && e.root == repo.root.string(); });
    if (c.entries.size() >= kListingEntries) c.entries.pop_front();
    c.entries.push_back(ListingEntry{repo.root.string(), tree, std::move(*listing), std::move(held)});
  }
  return state;
}

GitResult<std::shared_ptr<const Code>> facts_at(const Repo& repo, const std::string& tree, const Graph& graph) {
  const CodeKey key{tree, include_folders_of(repo)};
  if (auto hit = cached_code(key)) return hit;
  auto reading = take_reading_lock();
  if (auto hit = cached_code(key)) return hit;

  std::optional<TreeListing> listing;
  std::unordered_map<std::string, std::string> graph_texts;
  {
    auto& c = cache_of<ListingEntry>();
    std::lock_guard lock(c.lock);
    auto it = std::find_if(c.entries.begin(), c.entries.end(),
                           [&](const ListingEntry& e) { return e.tree == tree && e.root == repo.root.string(); });
    if (it != c.entries.end()) {
      listing = std::move(it->listing);
      graph_texts = std::move(it->texts);
      c.entries.erase(it);
    }
  }
  if (!listing) {
    auto listed = list_tree(repo, tree, "", 0);
    if (!listed) return cv::err(listed.error());
    listing = std::move(*listed);
  }
  const std::size_t trees_n = listing->trees.size();
  std::vector<std::vector<SourceFile>> missing(trees_n);
  std::map<std::string, arch::SharedFacts> files;
  std::uint64_t weight_sum = 0;
  {
    FactsMemory& m = facts_memory();
    std::lock_guard lock(m.lock);
    for (std::size_t t = 0; t < trees_n; ++t) {
      const ListedTree& lt = listing->trees[t];
      for (const auto& f : lt.files) {
        std::string full = lt.prefix + f.path;
        if (!arch::code::is_source(full) || !graph.module_of_path(full)) continue;
        if (auto it = m.entries.find(f.oid); it != m.entries.end()) {
          files[full] = it->second.facts;
          weight_sum += it->second.weight;
        } else {
          missing[t].push_back(SourceFile{std::move(full), f.oid});
        }
      }
    }
  }

  // The readings cache file.
  if (readings::is_open()) {
    std::vector<std::string> ids;
    for (const auto& list : missing)
      for (const auto& s : list) ids.push_back(s.blob.str());
    if (!ids.empty()) {
      auto stored = readings::get_facts(ids);
      std::vector<std::optional<std::pair<std::string, arch::SharedFacts>>> decoded(stored.size());
      std::vector<std::uint64_t> weights(stored.size());
      // Small chunks, several per thread: decoding times differ widely. The
      // facts are weighed where they were decoded.
      const std::size_t chunk = std::clamp<std::size_t>(stored.size() / (8 * pool_threads()), 1, kChunk);
      const std::size_t chunks = (stored.size() + chunk - 1) / chunk;
      run_pool(chunks, pool_threads(), [&](std::size_t c) {
        for (std::size_t i = c * chunk; i < std::min(stored.size(), (c + 1) * chunk); ++i) {
          decoded[i] = arch::Facts::decode(stored[i].first, stored[i].second);
          if (decoded[i]) weights[i] = decoded[i]->second->heap_size() + kFactsRecord;
        }
      });
      std::unordered_map<std::string, std::pair<arch::SharedFacts, std::uint64_t>> by_blob;
      for (std::size_t i = 0; i < decoded.size(); ++i)
        if (auto& d = decoded[i]) by_blob.emplace(std::move(d->first), std::pair{std::move(d->second), weights[i]});
      if (!by_blob.empty()) {
        FactsMemory& m = facts_memory();
        std::lock_guard lock(m.lock);
        for (auto& list : missing) {
          std::vector<SourceFile> still;
          for (auto& s : list) {
            auto it = by_blob.find(s.blob.str());
            if (it == by_blob.end()) {
              still.push_back(std::move(s));
              continue;
            }
            const auto& [facts, w] = it->second;
            m.insert(s.blob, facts, w);
            files[s.path] = facts;
            weight_sum += w;
          }
          list = std::move(still);
        }
      }
    }
  }

  std::uint64_t total = files.size();
  for (const auto& list : missing) total += list.size();
  std::atomic<std::uint64_t> done{files.size()};
  progress::update("sources", done, total, "");

  // Read the rest in batches, largest first.
  struct Batch {
    std::size_t tree;
    std::vector<SourceFile*> files;
    std::uint64_t size = 0;
  };
  // A checkout's files mostly hold the bytes of the tree read: every regular
  // file within the text limit is taken to, its size standing for the blob's
  // in the batches, and is checked by its hash when its batch reads it (git
  // reads one that fails, and the rest). The texts the module graph read are
  // held from here to their batch.
  std::vector<std::filesystem::path> work_roots(trees_n);
  std::vector<cv::git::BlobSizes> sizes(trees_n);
  for (std::size_t t = 0; t < trees_n; ++t)
    for (auto& s : missing[t])
      if (auto it = graph_texts.find(s.path); it != graph_texts.end()) {
        s.in_work_tree = true;
        sizes[t].emplace(s.blob, it->second.size());
        s.text = std::move(it->second);
        graph_texts.erase(it);
      }
  graph_texts.clear();
  {
    std::vector<std::pair<std::size_t, SourceFile*>> looked;
    for (std::size_t t = 0; t < trees_n; ++t) {
      work_roots[t] = work_root(listing->trees[t]);
      if (work_roots[t].empty()) continue;
      for (auto& s : missing[t])
        if (!s.text) looked.emplace_back(t, &s);
    }
    std::vector<std::uint64_t> held(looked.size(), 0);
    const std::size_t chunks = (looked.size() + kFilesPerPiece - 1) / kFilesPerPiece;
    run_pool(chunks, pool_threads(), [&](std::size_t c) {
      for (std::size_t i = c * kFilesPerPiece; i < std::min(looked.size(), (c + 1) * kFilesPerPiece); ++i) {
        auto& [t, s] = looked[i];
        const auto size = cv::git::tree::work_tree_size(work_file(work_roots[t], listing->trees[t], s->path),
                                                        cv::git::kBlobTextLimit);
        s->in_work_tree = size.has_value();
        held[i] = size.value_or(0);
      }
    });
    for (std::size_t i = 0; i < looked.size(); ++i)
      if (looked[i].second->in_work_tree) sizes[looked[i].first].emplace(looked[i].second->blob, held[i]);
  }

  // The sizes, each tree's ids asked in pieces on the pool: one git
  // process looks up a few thousand loose objects slowly.
  struct SizePiece {
    std::size_t tree;
    std::vector<Oid> ids;
    std::optional<GitResult<cv::git::BlobSizes>> got;
  };
  std::vector<SizePiece> pieces;
  for (std::size_t t = 0; t < trees_n; ++t) {
    std::vector<Oid> ids;
    for (const auto& s : missing[t])
      if (!s.in_work_tree) ids.push_back(s.blob);
    const std::size_t per = std::max(kSizesPerPiece, (ids.size() + pool_threads() - 1) / pool_threads());
    for (std::size_t from = 0; from < ids.size(); from += per) {
      SizePiece piece{t, {}, std::nullopt};
      piece.ids.assign(ids.begin() + static_cast<std::ptrdiff_t>(from),
                       ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), from + per)));
      pieces.push_back(std::move(piece));
    }
  }
  run_pool(pieces.size(), pool_threads(), [&](std::size_t i) {
    pieces[i].got = cv::git::tree::batch_check(listing->trees[pieces[i].tree].repo, pieces[i].ids);
  });
  std::uint64_t all = 0;
  for (const auto& per_tree : sizes)
    for (const auto& [id, n] : per_tree) all += n;
  for (auto& piece : pieces) {
    if (!*piece.got) return cv::err(piece.got->error());
    for (const auto& [id, n] : piece.got->value()) {
      sizes[piece.tree].emplace(id, n);
      all += n;
    }
  }
  const std::size_t processors = std::max<std::size_t>(1, cv::git::parallel::processor_count());
  const std::uint64_t target = std::max<std::uint64_t>(kSmallestBatch, all / (8 * processors));
  std::vector<Batch> batches;
  for (std::size_t t = 0; t < trees_n; ++t) {
    // Each size looked up once, not on every comparison of the sort.
    std::vector<std::pair<std::uint64_t, SourceFile*>> order;
    order.reserve(missing[t].size());
    for (auto& s : missing[t]) {
      auto it = sizes[t].find(s.blob);
      order.emplace_back(it == sizes[t].end() ? std::uint64_t{0} : it->second, &s);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The last batches get smaller as the bytes left shrink (a share of them
    // per processor), so that no worker is left with a long batch while the
    // others have ended.
    std::uint64_t left = 0;
    for (const auto& o : order) left += o.first;
    std::size_t next = 0;
    while (next < order.size()) {
      Batch b{t, {}, 0};
      const std::size_t cap = std::min(kFilesPerBatch, order.size() - next);
      const std::uint64_t this_target = std::min(target, std::max<std::uint64_t>(kSmallestBatch, left / processors));
      while (next < order.size() && b.files.size() < cap && (b.files.empty() || b.size < this_target)) {
        b.size += order[next].first;
        b.files.push_back(order[next++].second);
      }
      left -= std::min(left, b.size);
      batches.push_back(std::move(b));
    }
  }
  std::stable_sort(batches.begin(), batches.end(), [](const Batch& a, const Batch& b) { return a.size > b.size; });
  // Read facts are weighed on the worker that read them.
  struct BatchFacts {
    std::vector<arch::SharedFacts> facts;
    std::vector<std::uint64_t> weights;
  };
  using BatchResult = GitResult<BatchFacts>;
  std::vector<std::optional<BatchResult>> read(batches.size());
  // The ids git reads: the batch's files not read from the work tree.
  const auto ids_of = [](const Batch& b) {
    std::vector<Oid> ids;
    ids.reserve(b.files.size());
    for (const SourceFile* s : b.files)
      if (!s->in_work_tree) ids.push_back(s->blob);
    return ids;
  };
  // The texts git reads, each batch's asked of a git process that serves
  // one thread at a time (with the sizes asked above where known).
  Sessions sessions(*listing);
  // The texts of the batch's files taken to be held in the work tree: the
  // module graph's, or read there and checked; git reads those that are not
  // the blob's (changed since the commit, or filtered on checkout).
  const auto read_held = [&](const Batch& b, cv::git::BlobTexts& got) -> GitResult<void> {
    std::vector<Oid> changed;
    for (SourceFile* s : b.files) {
      if (!s->in_work_tree) continue;
      if (s->text) {
        got.insert_or_assign(s->blob, std::move(*s->text));
        s->text.reset();
        continue;
      }
      if (auto text = cv::git::tree::work_tree_text(work_file(work_roots[b.tree], listing->trees[b.tree], s->path), s->blob,
                                                    cv::git::kBlobTextLimit))
        got.insert_or_assign(s->blob, std::move(*text));
      else
        changed.push_back(s->blob);
    }
    if (changed.empty()) return {};
    CV_TRY_ASSIGN(auto stream, sessions.take(b.tree));
    stream.ask_unsized(changed, cv::git::kBlobTextLimit);
    CV_TRY(stream.take_rest(got));
    sessions.give(b.tree, std::move(stream));
    return {};
  };
  std::optional<TextsAhead> texts_ahead;
  texts_ahead.emplace(batches.size(), pool_threads(), std::max<std::size_t>(1, pool_threads() / 4),
                      [&](std::size_t i) -> GitResult<cv::git::BlobTexts> {
                        const Batch& b = batches[i];
                        cv::git::BlobTexts got;
                        CV_TRY(read_held(b, got));
                        if (const auto rest = take_cached_texts(ids_of(b), got); !rest.empty()) {
                          CV_TRY_ASSIGN(auto stream, sessions.take(b.tree));
                          stream.ask(rest, sizes[b.tree], cv::git::kBlobTextLimit);
                          CV_TRY(stream.take_rest(got));
                          sessions.give(b.tree, std::move(stream));
                        }
                        return got;
                      });
  run_pool(batches.size(), pool_threads(), [&](std::size_t i) {
    const Batch& b = batches[i];
    if (stop_requested()) {
      const std::uint64_t now = done.fetch_add(b.files.size()) + b.files.size();
      progress::update("sources", now, total, progress::place_of(b.files.front()->path));
      read[i] = BatchResult(BatchFacts{});
      return;
    }
    auto ahead = texts_ahead->take(i);
    cv::git::BlobTexts got;
    std::optional<cv::git::tree::BlobStream> stream;
    if (ahead) {
      if (!*ahead) {
        read[i] = BatchResult(cv::err(ahead->error()));
        return;
      }
      got = std::move(**ahead);
    } else if (auto held = read_held(b, got); !held) {
      read[i] = BatchResult(cv::err(held.error()));
      return;
    } else if (const auto rest = take_cached_texts(ids_of(b), got); !rest.empty()) {
      auto started = sessions.take(b.tree);
      if (!started) {
        read[i] = BatchResult(cv::err(started.error()));
        return;
      }
      stream.emplace(std::move(*started));
      stream->ask(rest, sizes[b.tree], cv::git::kBlobTextLimit);
    }
    // A streamed text is taken when its file's turn comes: git answers in
    // the order asked.
    const auto text_of = [&](const SourceFile& s) -> GitResult<const std::string*> {
      const Oid& blob = s.blob;
      auto it = got.find(blob);
      if (it != got.end() || !stream || s.in_work_tree ||
          !cv::git::tree::BlobStream::asked(blob, sizes[b.tree], cv::git::kBlobTextLimit))
        return it == got.end() ? nullptr : &it->second;
      for (;;) {
        CV_TRY_ASSIGN(auto next, stream->next());
        if (!next) return nullptr;
        auto [at, fresh] = got.insert_or_assign(std::move(next->first), std::move(next->second));
        if (at->first == blob) return &at->second;
      }
    };
    BatchFacts out;
    for (const SourceFile* s : b.files) {
      if (stop_requested()) break;
      auto text = text_of(*s);
      if (!text) {
        if (stream) stream->stop();
        read[i] = BatchResult(cv::err(text.error()));
        return;
      }
      out.facts.push_back(std::make_shared<const arch::Facts>(
          *text ? arch::code::read_file(s->path, **text) : arch::Facts{}));
      out.weights.push_back(out.facts.back()->heap_size() + kFactsRecord);
    }
    if (stream) {
      // What is left of this batch's texts is taken before the process
      // serves another batch.
      std::optional<GitError> failed;
      while (!stop_requested() && !failed) {
        auto next = stream->next();
        if (!next)
          failed = next.error();
        else if (!*next)
          break;
      }
      if (stop_requested() || failed) {
        stream->stop();
        if (failed) {
          read[i] = BatchResult(cv::err(std::move(*failed)));
          return;
        }
      } else {
        sessions.give(b.tree, std::move(*stream));
      }
    }
    const std::uint64_t now = done.fetch_add(b.files.size()) + b.files.size();
    progress::update("sources", now, total, progress::place_of(b.files.front()->path));
    read[i] = BatchResult(std::move(out));
  });
  // The readers ahead have ended before their processes are.
  texts_ahead.reset();
  if (auto ended = sessions.finish(); !ended) return cv::err(ended.error());
  std::vector<std::pair<std::string, arch::SharedFacts>> fresh;
  {
    FactsMemory& m = facts_memory();
    std::lock_guard lock(m.lock);
    for (std::size_t i = 0; i < batches.size(); ++i) {
      if (!*read[i]) return cv::err(read[i]->error());
      auto& [facts, weights] = read[i]->value();
      for (std::size_t j = 0; j < facts.size(); ++j) {
        const SourceFile& s = *batches[i].files[j];
        const std::uint64_t w = weights[j];
        m.insert(s.blob, facts[j], w);
        files[s.path] = facts[j];
        // One read only in part is read again by the next program, which
        // then tells of it too.
        if (!facts[j]->cut_short) fresh.emplace_back(s.blob.str(), facts[j]);
        weight_sum += w;
      }
    }
  }
  // What was read so far stays stored for the request that waits.
  if (stop_requested()) {
    store_fresh(std::move(fresh));
    return cv::err(GitError::other(kStoppedForRequest));
  }

  // The new facts are stored once the names are made: the store's threads
  // would take cores from the names step, which the answer waits for.
  std::shared_ptr<const Code> code;
  try {
    code = std::make_shared<const Code>(arch::code::read_all(
        graph, files, key.include_folders,
        [](std::size_t d, std::size_t t) { progress::update("names", d, t, ""); }));
  } catch (const arch::code::ReadingFailed& e) {
    store_fresh(std::move(fresh));
    return cv::err(GitError::other(e.what()));
  }
  store_fresh(std::move(fresh));
  if (listing->complete) {
    CodeMemory& m = code_memory();
    std::lock_guard lock(m.lock);
    m.entries.push_back(CodeMemory::Entry{key, code, weight_sum / 2});
    while (m.entries.size() > kCodeEntries) m.entries.pop_front();
    for (;;) {
      if (m.entries.size() < 2) break;
      std::uint64_t sum = 0;
      for (const auto& e : m.entries) sum += e.weight;
      if (sum <= kMemoryBudget) break;
      m.entries.pop_front();
    }
  }
  return code;
}

std::shared_ptr<const arch::history::History> history_at(const Repo& repo, const std::string& revision) {
  // Keyed by the commit the revision names, so that a moved branch reads anew.
  auto commit = repo.resolve_commit(revision);
  if (!commit || !*commit) return nullptr;
  const std::string key = repo.root.string() + "@" + commit->value().str();
  {
    auto& c = cache_of<HistoryEntry>();
    std::lock_guard lock(c.lock);
    for (const auto& [k, h] : c.entries)
      if (k == key) return h;
  }
  auto log = repo.log_files(commit->value().str(), kHistoryCommits);
  if (!log) return nullptr;
  auto h = std::make_shared<const arch::history::History>(arch::history::read(*log));
  auto& c = cache_of<HistoryEntry>();
  std::lock_guard lock(c.lock);
  if (c.entries.size() >= kHistoryEntries) c.entries.pop_front();
  c.entries.emplace_back(key, h);
  return h;
}

GitResult<std::optional<std::string>> file_at(const Repo& repo, const std::string& tree, const std::string& path,
                                              std::uint32_t depth) {
  auto text = repo.read_file_at(tree, path);
  if (!text) return cv::err(text.error());
  if (*text || depth >= kMaxDepth) return std::move(*text);
  // A path that runs into a submodule is read from its recorded commit.
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    auto link = cv::git::tree::gitlink_at(repo, tree, folder);
    if (!link || !*link) continue;
    auto sub = nested_repo(repo, folder, **link);
    if (!sub) return std::optional<std::string>{};
    auto sub_tree = sub->tree_of((*link)->str());
    if (!sub_tree) return std::optional<std::string>{};
    return file_at(*sub, sub_tree->str(), path.substr(slash + 1), depth + 1);
  }
  return std::optional<std::string>{};
}

std::vector<arch::layers::Layer> layers_at(const Repo& repo, const std::string& revision) {
  auto text = repo.read_file_at(revision, ".corvane/policy.toml");
  if (!text || !*text) return {};
  auto policy = review::Policy::validate(**text);
  if (!policy) return {};
  std::vector<arch::layers::Layer> out;
  for (auto& l : policy->architecture.layers) out.push_back(arch::layers::Layer{std::move(l.name), std::move(l.modules)});
  return out;
}

bool is_reading_ahead() { return cv::git::parallel::low_priority(); }
void begin_waiting() { foreground_waiting().fetch_add(1); }
void end_waiting() { foreground_waiting().fetch_sub(1); }
bool stop_requested() { return is_reading_ahead() && foreground_waiting().load() != 0; }

void prefill(const Subject& subject) {
  const bool was = cv::git::parallel::low_priority();
  cv::git::parallel::set_low_priority(true);
  (void)view(subject);
  (void)findings(subject);
  cv::git::parallel::set_low_priority(was);
}

// --- entries ------------------------------------------------------------------

GitResult<ReadingTrees> trees(const Repo& repo, const Subject& subject) {
  // The before tree carries a rebase onto the new base; its note is not shown here.
  auto before = diff::rebased_note(repo, subject);
  if (!before) return cv::err(before.error());
  auto to = Oid::parse(subject.to);
  if (!to) return cv::err(to.error());
  auto after = repo.tree_of(to->str());
  if (!after) return cv::err(after.error());
  return ReadingTrees{before->first, after->str()};
}

GitResult<arch::view::ArchitectureView> view(const Subject& query) {
  auto resolved = diff::changes(query);
  if (!resolved) return cv::err(resolved.error());
  const Subject& subject = *resolved;
  auto repo = Repo::open(subject.repo);
  if (!repo) return cv::err(repo.error());
  const auto layers = layers_at(*repo, subject.to);
  auto t = trees(*repo, subject);
  if (!t) return cv::err(t.error());
  Hold hold(ProgressKind::module_view, t->before != t->after);
  progress::stage("after");
  auto after = graph_at(*repo, t->after);
  if (!after) return cv::err(after.error());
  progress::stage("before");
  auto before = graph_at(*repo, t->before);
  if (!before) return cv::err(before.error());
  auto changed = changed_paths(*repo, *t);
  if (!changed) return cv::err(changed.error());
  auto v = arch::view::view(before->graph, after->graph, *changed);
  std::vector<std::string> repos = after->repositories;
  repos.insert(repos.end(), before->repositories.begin(), before->repositories.end());
  std::sort(repos.begin(), repos.end());
  repos.erase(std::unique(repos.begin(), repos.end()), repos.end());
  v.repositories = std::move(repos);
  return arch::layers::judge(std::move(v), layers);
}

GitResult<CodeStates> code_states(const Subject& query) {
  auto resolved = diff::changes(query);
  if (!resolved) return cv::err(resolved.error());
  const Subject& subject = *resolved;
  auto repo = Repo::open(subject.repo);
  if (!repo) return cv::err(repo.error());
  auto t = trees(*repo, subject);
  if (!t) return cv::err(t.error());
  CodeStates s;
  Hold hold(ProgressKind::code_reading, t->before != t->after);
  progress::stage(t->before != t->after ? "after" : "");
  auto after = graph_at(*repo, t->after);
  if (!after) return cv::err(after.error());
  auto after_code = facts_at(*repo, t->after, after->graph);
  if (!after_code) return cv::err(after_code.error());
  progress::stage("before");
  auto before = graph_at(*repo, t->before);
  if (!before) return cv::err(before.error());
  auto before_code = facts_at(*repo, t->before, before->graph);
  if (!before_code) return cv::err(before_code.error());
  s.before = std::move(before->graph);
  s.after = std::move(after->graph);
  s.before_code = std::move(*before_code);
  s.after_code = std::move(*after_code);
  s.before_history = history_at(*repo, subject.from);
  s.after_history = history_at(*repo, subject.to);
  return s;
}

GitResult<std::shared_ptr<const arch::judge::CodeView>> code_view(const CodeStates& states) {
  {
    auto& c = cache_of<ViewEntry>();
    std::lock_guard lock(c.lock);
    for (const auto& e : c.entries) {
      auto b = e.before.lock();
      auto a = e.after.lock();
      if (b && a && b == states.before_code && a == states.after_code) return e.view;
    }
  }
  Hold hold(ProgressKind::none, false);
  progress::update("findings", 0, 1, "");
  auto v = arch::judge::judge(states.before, states.after, *states.before_code, *states.after_code);
  if (states.after_history) {
    auto after_found = arch::history::changes_together(*states.after_history, states.after, *states.after_code);
    std::optional<std::vector<arch::judge::Finding>> before_found;
    if (states.before_history)
      before_found = arch::history::changes_together(*states.before_history, states.before, *states.before_code);
    auto together = arch::history::zip_changes(before_found, after_found);
    v.findings.insert(v.findings.end(), together.begin(), together.end());
    v.new_findings = static_cast<std::uint64_t>(std::count_if(
        v.findings.begin(), v.findings.end(), [](const auto& f) { return f.status == arch::judge::Status::new_; }));
    v.hotspots = arch::history::hotspots(*states.after_history, states.after, *states.after_code);
  }
  auto shared = std::make_shared<const arch::judge::CodeView>(std::move(v));
  auto& c = cache_of<ViewEntry>();
  std::lock_guard lock(c.lock);
  std::erase_if(c.entries, [](const ViewEntry& e) { return e.before.expired() || e.after.expired(); });
  if (c.entries.size() >= kViewEntries) c.entries.pop_front();
  c.entries.push_back(ViewEntry{states.before_code, states.after_code, shared});
  return shared;
}

GitResult<arch::judge::CodeView> findings(const Subject& subject) {
  Hold hold(ProgressKind::none, false);
  auto states = code_states(subject);
  if (!states) return cv::err(states.error());
  auto v = code_view(*states);
  if (!v) return cv::err(v.error());
  return **v;
}

GitResult<arch::view::ArchitectureView> insides(const Subject& query, const std::string& module) {
  auto resolved = diff::changes(query);
  if (!resolved) return cv::err(resolved.error());
  const Subject& subject = *resolved;
  auto repo = Repo::open(subject.repo);
  if (!repo) return cv::err(repo.error());
  auto t = trees(*repo, subject);
  if (!t) return cv::err(t.error());
  {
    auto& c = cache_of<InsideEntry>();
    std::lock_guard lock(c.lock);
    for (const auto& e : c.entries)
      if (e.before == t->before && e.after == t->after && e.module == module) return e.view;
  }
  Hold hold(ProgressKind::none, false);
  auto states = code_states(subject);
  if (!states) return cv::err(states.error());
  auto v = code_view(*states);
  if (!v) return cv::err(v.error());
  auto inside = arch::inside::of_module(module, states->before, states->after, *states->before_code,
                                        *states->after_code, (*v)->findings);
  auto& c = cache_of<InsideEntry>();
  std::lock_guard lock(c.lock);
  if (c.entries.size() >= kInsideEntries) c.entries.pop_front();
  c.entries.push_back(InsideEntry{t->before, t->after, module, inside});
  return inside;
}

GitResult<std::optional<std::string>> file(const Subject& query, const std::string& path, bool before) {
  auto resolved = diff::changes(query);
  if (!resolved) return cv::err(resolved.error());
  const Subject& subject = *resolved;
  auto repo = Repo::open(subject.repo);
  if (!repo) return cv::err(repo.error());
  auto t = trees(*repo, subject);
  if (!t) return cv::err(t.error());
  return file_at(*repo, before ? t->before : t->after, path, 0);
}

GitResult<arch::view::ArchitectureView> checkout_view(const std::string& folder) {
  return at_head<arch::view::ArchitectureView>(folder, view, [] { return arch::view::view({}, {}, {}); });
}

GitResult<arch::judge::CodeView> checkout_findings(const std::string& folder) {
  return at_head<arch::judge::CodeView>(folder, findings, [] { return arch::judge::CodeView{}; });
}

GitResult<arch::view::ArchitectureView> checkout_insides(const std::string& folder, const std::string& module) {
  return at_head<arch::view::ArchitectureView>(
      folder, [&](const Subject& s) { return insides(s, module); }, [] { return arch::view::view({}, {}, {}); });
}

GitResult<std::optional<std::string>> checkout_file(const std::string& folder, const std::string& path) {
  return at_head<std::optional<std::string>>(
      folder, [&](const Subject& s) { return file(s, path, false); }, [] { return std::optional<std::string>{}; });
}

}  // namespace cv::core::architecture
