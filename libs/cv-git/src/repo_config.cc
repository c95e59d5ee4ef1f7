#include "repo_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "file_bytes.h"
#include "index_file.h"

namespace cv::git::repo_config {

namespace {

namespace fs = std::filesystem;

// Every setting that names a program a git run may start (git gives the keys
// back with section and name in lower case). Filter drivers turn a file's
// bytes on their way in and out (on an add, a write-tree, a restore, a
// hash-object of a path, a merge that renormalizes, a status), merge drivers
// join a file's two sides; the rest run on a fetch or a push, which any run
// may start in a partial clone. submodule.recurse names no program but sends
// a checkout, restore or reset on into each submodule, whose own config then
// names the filters.
constexpr std::string_view kPattern =
    "^(filter\\..+\\.(clean|smudge|process|required)|merge\\..+\\.driver|"
    "core\\.(sshcommand|askpass|gitproxy|alternaterefscommand)|credential\\.(.+\\.)?helper|"
    "remote\\..+\\.(uploadpack|receivepack)|submodule\\.recurse)$";

// Words one of which every setting of kPattern (and every include) holds in
// its section's name or its own, which git spells out with no escape: a
// repository config without any of them sets none of those settings.
constexpr std::string_view kWords[] = {"filter",  "driver",  "sshcommand", "askpass", "gitproxy", "alternaterefscommand",
                                       "helper",  "uploadpack", "receivepack", "recurse", "include"};

// A config file larger than this is listed by git rather than read here.
constexpr size_t kReadConfigBytes = 1 << 20;

// How deep submodules within submodules are followed.
constexpr int kSubmoduleDepth = 4;

// git's own line merge, as a driver: what a file whose driver is not run
// gets, so that a merge still joins its two sides (and reports a conflict
// where they overlap) instead of keeping one of them.
constexpr std::string_view kTextMerge = "git merge-file --marker-size=%L %A %O %B";

struct Entry {
  bool users = false;  // the user's own config (system, global) or the command line
  std::string key;
  std::optional<std::string> value;
};

struct Setting {
  std::string key;
  std::string value;
};

bool option_like(std::string_view a) { return !a.empty() && a.front() == '-'; }

// Whether a diff compares only commits, trees or the index, and reads nothing
// of the working folder: "--cached", two revisions, or one range.
bool diff_of_trees(const std::vector<std::string>& args, size_t from) {
  size_t revisions = 0;
  bool ranged = false, options_ended = false;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (!options_ended) {
      if (a == "--cached" || a == "--staged") return true;
      if (a == kEndOfOptions) {
        options_ended = true;
        continue;
      }
      if (option_like(a)) continue;
    }
    ++revisions;
    ranged = ranged || a.find("..") != std::string::npos;
  }
  return revisions >= 2 || (revisions == 1 && ranged);
}

// Where the operation's name stands among the arguments ("-c" pairs first).
size_t operation_at(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i + 1 < args.size() && args[i] == "-c") i += 2;
  return i;
}

// Whether the operation compares the working folder's files with the index,
// which makes git look into each checked-out submodule with a git of its own:
// a status, a diff against the folder, and an add, rm or commit, which ask
// whether a submodule they meet holds changes of its own.
bool reads_folder(const std::vector<std::string>& args) {
  const size_t i = operation_at(args);
  if (i >= args.size()) return false;
  const std::string& sub = args[i];
  if (sub == "status" || sub == "diff-files" || sub == "add" || sub == "rm" || sub == "commit") return true;
  if (sub == "diff-index") {
    for (size_t k = i + 1; k < args.size() && args[k] != "--"; ++k)
      if (args[k] == "--cached") return false;
    return true;
  }
  return sub == "diff" && !diff_of_trees(args, i + 1);
}

// Whether the operation talks to a remote named among its arguments.
bool talks_to_remote(const std::vector<std::string>& args) {
  const size_t i = operation_at(args);
  if (i >= args.size()) return false;
  const std::string& sub = args[i];
  return sub == "fetch" || sub == "push" || sub == "pull" || sub == "ls-remote";
}

// The remote (a name or an address) that a fetch or push talks to: its
// first operand.
std::optional<std::string> remote_of(const std::vector<std::string>& args) {
  bool options_ended = false;
  for (size_t i = operation_at(args) + 1; i < args.size(); ++i) {
    if (!options_ended && args[i] == kEndOfOptions) {
      options_ended = true;
      continue;
    }
    if (options_ended || !option_like(args[i])) return args[i];
  }
  return std::nullopt;
}

// "git ... -C <root>" of `c` followed by `args`.
Command beside(const Command& c, size_t lead, std::initializer_list<std::string_view> args) {
  Command other;
  other.argv.assign(c.argv.begin(), c.argv.begin() + static_cast<std::ptrdiff_t>(lead));
  other.env = c.env;
  for (std::string_view a : args) other.argv.emplace_back(a);
  return other;
}

// `other` (made by beside) run in the checkout `folder` instead.
Command within(Command other, size_t lead, const fs::path& folder) {
  other.argv[lead - 1] = folder.native();
  other.remove_env("GIT_WORK_TREE");
  return other;
}

// The listing "scope NUL key LF value NUL ...", in the order git reads it.
std::vector<Entry> listed(const Command& config) {
  auto r = capture(config);
  std::vector<Entry> entries;
  if (!r || !r->success()) return entries;
  std::string_view rest = r->out;
  auto next = [&] {
    const size_t end = rest.find('\0');
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return piece;
  };
  while (!rest.empty()) {
    std::string_view scope = next();
    std::string_view pair = next();
    const size_t nl = pair.find('\n');
    Entry e;
    e.users = scope == "system" || scope == "global" || scope == "command";
    e.key = std::string(pair.substr(0, nl));
    if (nl != std::string_view::npos) e.value = std::string(pair.substr(nl + 1));
    entries.push_back(std::move(e));
  }
  return entries;
}

Command listing(const Command& c, size_t lead) {
  return beside(c, lead, {"config", "--show-scope", "-z", "--get-regexp", kPattern});
}

// The paths of the gitlinks in the index of the checkout at `folder`.
std::vector<std::string> gitlinks(const Command& c, size_t lead, const fs::path& folder) {
  std::vector<std::string> paths;
  const auto dir = checkout_git_dir(folder);
  if (!dir) return paths;
  if (auto index = read_index_entries(*dir / "index", false)) {
    for (const auto& e : index->entries)
      if (e.stat.mode == 0160000) paths.emplace_back(e.path);
    return paths;
  }
  // An index this reader does not take (a split or sparse one, version 4).
  auto r = capture(within(beside(c, lead, {"ls-files", "-z", "--format=%(objectmode) %(path)"}), lead, folder));
  if (!r || !r->success()) return paths;
  std::string_view rest = r->out;
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (piece.starts_with("160000 ")) paths.emplace_back(piece.substr(7));
  }
  return paths;
}

// The repository's own entries of each checked-out submodule below `folder`
// (and below those), added to `entries`: the git that a status starts in a
// submodule reads that config, and takes the settings given here with it.
void add_submodules(const Command& c, size_t lead, const fs::path& folder, int depth, std::vector<Entry>& entries) {
  if (depth >= kSubmoduleDepth) return;
  for (const std::string& path : gitlinks(c, lead, folder)) {
    const fs::path sub = folder / path;
    if (!checkout_git_dir(sub)) continue;
    for (auto& e : listed(within(listing(c, lead), lead, sub)))
      if (!e.users) entries.push_back(std::move(e));
    add_submodules(c, lead, sub, depth + 1, entries);
  }
}

// The operations that submodule.recurse (which the user's own config may
// set) sends into each submodule, and those that check out or merge files
// along with them: their submodules' own config counts.
bool may_recurse(const std::vector<std::string>& args) {
  const size_t i = operation_at(args);
  if (i >= args.size()) return false;
  static constexpr std::string_view kRecursing[] = {"checkout", "switch", "restore", "reset", "read-tree", "grep",
                                                    "fetch", "pull", "push", "clone", "merge", "rebase", "cherry-pick",
                                                    "revert", "stash", "am", "submodule", "worktree"};
  return std::find(std::begin(kRecursing), std::end(kRecursing), args[i]) != std::end(kRecursing);
}

// Whether the file holds one of kWords (as any case); true when it cannot
// be read. A missing file holds none.
bool may_name(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return errno != ENOENT;
  if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kReadConfigBytes) return true;
  auto text = read_file_bytes(file);
  if (!text) return true;
  std::transform(text->begin(), text->end(), text->begin(), [](unsigned char ch) { return std::tolower(ch); });
  for (std::string_view word : kWords)
    if (text->find(word) != std::string::npos) return true;
  return false;
}

// Whether the repository's own config of the checkout at `folder` (its
// local config, shared by its linked worktrees, and a worktree's own)
// plainly sets nothing of kPattern: read here, without a git run.
bool names_nothing(const fs::path& folder) {
  const auto dir = checkout_git_dir(folder);
  if (!dir) return false;
  bool unreadable = false;
  const fs::path common = shared_git_dir(*dir, &unreadable).value_or(*dir);
  if (unreadable) return false;
  return !may_name(common / "config") && !may_name(*dir / "config.worktree");
}

bool is_credential_helper(std::string_view key) {
  return key.starts_with("credential.") && key.ends_with(".helper");
}

// The keys that the repository's own config sets, each once, first seen first.
std::vector<std::string> repository_keys(const std::vector<Entry>& entries) {
  std::vector<std::string> keys;
  for (const auto& e : entries)
    if (!e.users && std::find(keys.begin(), keys.end(), e.key) == keys.end()) keys.push_back(e.key);
  return keys;
}

// The value the user's own config gives `key` (the last one read).
std::optional<std::string> users_value(const std::vector<Entry>& entries, std::string_view key) {
  std::optional<std::string> value;
  for (const auto& e : entries)
    if (e.users && e.key == key && e.value) value = e.value;
  return value;
}

// An ssh address, where an upload-pack or receive-pack runs on the server,
// not here: "ssh://" and its spellings, or "host:path" with the colon before
// any slash. Everything else that names one runs it on this computer.
bool ssh_address(std::string_view url) {
  for (std::string_view scheme : {"ssh://", "git+ssh://", "ssh+git://"})
    if (url.starts_with(scheme)) return true;
  if (url.find("://") != std::string_view::npos) return false;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const size_t slash = url.find('/');
  return slash == std::string_view::npos || colon < slash;
}

// The address of `remote` as git uses it (insteadOf applied).
std::string address_of(const Command& c, size_t lead, std::string_view remote, bool push) {
  auto r = push ? capture(beside(c, lead, {"remote", "get-url", "--push", kEndOfOptions, remote}))
                : capture(beside(c, lead, {"remote", "get-url", kEndOfOptions, remote}));
  if (!r || !r->success()) return {};
  return lossy_trim(r->out);
}

std::string ssh_default() {
  // GIT_SSH loses to any core.sshCommand: it stands in its place here.
  const char* program = std::getenv("GIT_SSH");
  if (!program || !*program) return "ssh";
  std::string quoted = "'";
  for (char ch : std::string_view(program)) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

struct Plan {
  std::vector<Setting> settings;
  std::vector<std::string> options;  // for the operation itself, after its name
  bool no_proxy = false;
};

void plan_network(const Command& c, size_t lead, const std::vector<Entry>& entries, bool remote_named,
                  Plan& plan) {
  bool helpers_replaced = false;
  for (const std::string& key : repository_keys(entries)) {
    if (key == "core.sshcommand") {
      plan.settings.push_back({key, users_value(entries, key).value_or(ssh_default())});
    } else if (key == "core.askpass") {
      plan.settings.push_back({key, users_value(entries, key).value_or("")});
    } else if (key == "core.alternaterefscommand") {
      // No empty value stands for git's own listing: one that lists nothing
      // leaves only the negotiation poorer.
      plan.settings.push_back({key, users_value(entries, key).value_or("true")});
    } else if (key == "core.gitproxy") {
      // The first one read wins, so none can be set over it: the variable
      // git reads before any of them stands for "no proxy".
      plan.no_proxy = !std::getenv("GIT_PROXY_COMMAND");
    } else if (is_credential_helper(key) && !helpers_replaced) {
      // The helpers make one list across these keys; an empty one clears it,
      // and the user's own are put back in their order.
      helpers_replaced = true;
      plan.settings.push_back({"credential.helper", ""});
      for (const auto& e : entries)
        if (e.users && e.value && is_credential_helper(e.key)) plan.settings.push_back({e.key, *e.value});
    }
  }
  // A remote's upload-pack or receive-pack: the first one read wins, so the
  // operation is given git's own on its command line, unless it is the
  // user's or runs on an ssh server rather than here.
  if (!remote_named) return;
  const std::vector<std::string> args = c.args();
  const auto remote = remote_of(args);
  if (!remote) return;
  const bool push = args[operation_at(args)] == "push";
  const std::string key = "remote." + *remote + (push ? ".receivepack" : ".uploadpack");
  const Entry* first = nullptr;
  for (const auto& e : entries)
    if (e.key == key) {
      first = &e;
      break;
    }
  if (!first || first->users || ssh_address(address_of(c, lead, *remote, push))) return;
  plan.options.push_back(push ? "--receive-pack=git-receive-pack" : "--upload-pack=git-upload-pack");
}

void plan_filters(const std::vector<Entry>& entries, Plan& plan) {
  for (const std::string& key : repository_keys(entries)) {
    if (!key.starts_with("filter.")) continue;
    // An empty command is no filter; a driver that does nothing must not be
    // required to succeed.
    std::string neutral = key.ends_with(".required") ? "false" : "";
    plan.settings.push_back({key, users_value(entries, key).value_or(std::move(neutral))});
  }
}

void plan_merges(const std::vector<Entry>& entries, Plan& plan) {
  for (const std::string& key : repository_keys(entries))
    if (key.starts_with("merge.") && key.ends_with(".driver"))
      plan.settings.push_back({key, users_value(entries, key).value_or(std::string(kTextMerge))});
}

void plan_recursion(const std::vector<Entry>& entries, Plan& plan) {
  for (const std::string& key : repository_keys(entries))
    if (key == "submodule.recurse") plan.settings.push_back({key, users_value(entries, key).value_or("false")});
}

// Whether the user's own config sends a checkout, restore or reset on into
// each submodule (a key without a value is true, as git reads it).
bool users_recursion(const std::vector<Entry>& entries) {
  bool on = false;
  for (const auto& e : entries) {
    if (!e.users || e.key != "submodule.recurse") continue;
    std::string v = e.value.value_or("true");
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return std::tolower(ch); });
    on = v == "true" || v == "yes" || v == "on" || v == "1";
  }
  return on;
}

}  // namespace

std::optional<fs::path> shared_git_dir(const fs::path& git_dir, bool* unreadable) {
  int error = 0;
  auto named = read_file_bytes(git_dir / "commondir", &error);
  if (!named) {
    if (unreadable) *unreadable = error != ENOENT;
    return std::nullopt;
  }
  std::string_view text = *named;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  const fs::path p{std::string(text)};
  return (p.is_absolute() ? p : git_dir / p).lexically_normal();
}

std::optional<fs::path> checkout_git_dir(const fs::path& folder) {
  const fs::path dot = folder / ".git";
  struct stat st {};
  if (::stat(dot.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) {
    // A ".git" folder that is no repository is passed over by git too.
    if (::lstat((dot / "HEAD").c_str(), &st) != 0) return std::nullopt;
    return dot;
  }
  if (!S_ISREG(st.st_mode) || st.st_size > 4096) return std::nullopt;
  // A linked worktree's or a submodule's ".git" file: "gitdir: <folder>".
  auto text = read_file_bytes(dot);
  constexpr std::string_view kLead = "gitdir: ";
  if (!text || !text->starts_with(kLead)) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(kLead.size());
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  fs::path dir{std::string(rest)};
  return dir.is_absolute() ? dir : folder / dir;
}

void confine(Command& c) {
  const std::vector<std::string> args = c.args();
  // Reading the config starts nothing.
  if (operation_at(args) >= args.size() || args[operation_at(args)] == "config") return;
  const size_t lead = c.argv.size() - args.size();
  const fs::path root(c.argv[lead - 1]);
  // Most repositories set none of it: no git run to ask, unless the
  // operation may look into submodules, whose config can.
  if (!reads_folder(args) && !may_recurse(args) && names_nothing(root)) return;
  std::vector<Entry> entries = listed(listing(c, lead));
  if (reads_folder(args) || users_recursion(entries)) add_submodules(c, lead, root, 0, entries);
  if (entries.empty()) return;
  Plan plan;
  plan_filters(entries, plan);
  plan_merges(entries, plan);
  plan_recursion(entries, plan);
  plan_network(c, lead, entries, talks_to_remote(args), plan);
  c.argv.insert(c.argv.begin() + static_cast<std::ptrdiff_t>(lead + operation_at(args) + 1), plan.options.begin(),
                plan.options.end());
  // Through the environment with --config-env: a driver's name may hold "="
  // and dots, which no "-c" could carry. Put before "-C <root>".
  std::vector<std::string> options;
  for (size_t i = 0; i < plan.settings.size(); ++i) {
    std::string variable = fmt::format("CV_GIT_CONFIG_{}", i);
    options.push_back(fmt::format("--config-env={}={}", plan.settings[i].key, variable));
    c.set_env(std::move(variable), std::move(plan.settings[i].value));
  }
  c.argv.insert(c.argv.begin() + static_cast<std::ptrdiff_t>(lead - 2), options.begin(), options.end());
  if (plan.no_proxy) c.set_env("GIT_PROXY_COMMAND", "");
}

}  // namespace cv::git::repo_config
