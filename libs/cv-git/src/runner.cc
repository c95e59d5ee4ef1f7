#include "cv/git/runner.h"

#include "cv/git/fetch_within.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "repo_config.h"

namespace cv::git {

namespace {

// Set first, then removed, in this order: untranslated output, no password
// prompt on a terminal, no index refresh that would take the user's
// index.lock, commits as they are stored (a replace ref or a grafts file,
// which an agent's shell can write, would have the review show, the merge
// take and a push with a lease overwrite other history than the one that
// is there; the grafts file named is one that cannot exist, read as none
// without git's warning), and no repository or index chosen by a
// surrounding git (a hook) redirecting our own calls.
void apply_environment(Command& c) {
  c.env.emplace_back("LC_ALL", "C");
  c.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  c.env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  c.env.emplace_back("GIT_NO_REPLACE_OBJECTS", "1");
  c.env.emplace_back("GIT_GRAFT_FILE", "/dev/null/grafts");
  for (const char* name :
       {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_PREFIX"}) {
    c.env.emplace_back(name, std::nullopt);
  }
}

thread_local bool users_own_git = false;

// Where the operation's arguments start: after "git", the "-c" settings and
// "--config-env=" ones, "-C" and the root.
size_t lead_of(const std::vector<std::string>& argv) {
  for (size_t i = 1; i + 1 < argv.size();) {
    if (argv[i] == "-C") return i + 2;
    i += argv[i] == "-c" ? 2 : 1;
  }
  return argv.size();
}

// What the program's own git never does, whatever a repository's config
// says (planted there by an agent's shell, or brought by a folder the user
// opened): run the hooks it points to, check or make a signature (gpg.program
// and its kin), take an "ext::" address (a shell command) or open an editor.
// The user's own git commands (UsersOwnGit) keep all of it.
constexpr std::string_view kOwnSettings[] = {
    "core.hooksPath=/dev/null", "log.showSignature=false",      "commit.gpgSign=false",
    "push.gpgSign=false",       "merge.verifySignatures=false", "protocol.ext.allow=never",
};

Command base(const std::filesystem::path& root, size_t extra) {
  Command c;
  c.argv.reserve(5 + 2 * std::size(kOwnSettings) + extra);
  c.argv.emplace_back("git");
  // A repository's config can name a command that git runs on every status,
  // diff or add (an fsmonitor); no git of the program runs it.
  c.argv.emplace_back("-c");
  c.argv.emplace_back("core.fsmonitor=false");
  if (!users_own_git) {
    for (std::string_view s : kOwnSettings) {
      c.argv.emplace_back("-c");
      c.argv.emplace_back(s);
    }
  }
  c.argv.emplace_back("-C");
  c.argv.emplace_back(root.native());
  apply_environment(c);
  if (!users_own_git) {
    c.env.emplace_back("GIT_EDITOR", "true");
    c.env.emplace_back("GIT_SEQUENCE_EDITOR", "true");
    // The checkout whose top is the root is the work tree, wherever a
    // core.worktree of its config points (git itself gives a submodule's
    // the same folder).
    if (repo_config::checkout_git_dir(root)) {
      std::error_code ec;
      std::filesystem::path top = std::filesystem::absolute(root, ec);
      c.env.emplace_back("GIT_WORK_TREE", (ec ? root : top).native());
    }
  }
  return c;
}

GitResult<Captured> capture_with(const Command& cmd, cv::platform::Stdio in, std::string_view input,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                 std::optional<std::chrono::milliseconds> quiet = std::nullopt) {
  auto r = cv::platform::run(cmd.spawn_options(in), input, limit, quiet);
  if (!r) return cv::err(start_failure(r.error()));
  if (r->write_errno != 0) return cv::err(GitError::io(r->write_errno));
  Captured c;
  c.code = r->status.code;
  c.out = std::move(r->out);
  c.err = std::move(r->err);
  c.timed_out = r->timed_out;
  c.stalled = r->stalled;
  if (c.timed_out) c.code.reset();
  return c;
}

// Decodes one code point at s[i]; returns its length, or 0 for an invalid
// sequence, with `bad` set to the length of the maximal invalid prefix.
size_t utf8_len(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

// Code point ending or starting a text, for whitespace tests.
bool is_space_cp(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

uint32_t decode_at(std::string_view s, size_t i, size_t n) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  switch (n) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
  }
}

}  // namespace

Command& Command::set_env(std::string name, std::string value) {
  env.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::remove_env(std::string name) {
  env.emplace_back(std::move(name), std::nullopt);
  return *this;
}

std::vector<std::string> Command::args() const {
  const size_t lead = lead_of(argv);
  return {argv.begin() + static_cast<std::ptrdiff_t>(lead), argv.end()};
}

std::string Command::command_text() const {
  std::string text;
  const size_t lead = lead_of(argv);
  for (size_t i = lead; i < argv.size(); ++i) {
    if (i > lead) text += ' ';
    text += lossy(argv[i]);
  }
  return text;
}

UsersOwnGit::UsersOwnGit() : before_(users_own_git) { users_own_git = true; }
UsersOwnGit::~UsersOwnGit() { users_own_git = before_; }
bool UsersOwnGit::active() { return users_own_git; }

cv::platform::SpawnOptions Command::spawn_options(cv::platform::Stdio in) const {
  cv::platform::SpawnOptions o;
  o.argv = argv;
  o.env = env;
  o.in = in;
  o.out = cv::platform::Stdio::Pipe;
  o.err = cv::platform::Stdio::Pipe;
  // No controlling terminal: ssh or a credential helper can never prompt.
  o.new_session = true;
  // A push's receive-pack and hooks, a fetch's ssh: none outlives the program.
  o.end_with_program = true;
  return o;
}

Command command(const std::filesystem::path& root, std::vector<std::string> args) {
  Command c = base(root, args.size());
  for (auto& a : args) c.argv.push_back(std::move(a));
  if (!users_own_git) repo_config::confine(c);
  return c;
}

Command command(const std::filesystem::path& root, std::initializer_list<std::string_view> args) {
  Command c = base(root, args.size());
  for (auto a : args) c.argv.emplace_back(a);
  if (!users_own_git) repo_config::confine(c);
  return c;
}

GitResult<Captured> capture(const Command& cmd) {
  return capture_with(cmd, cv::platform::Stdio::Null, {});
}

GitResult<Captured> capture_input(const Command& cmd, std::string_view input) {
  return capture_with(cmd, cv::platform::Stdio::Pipe, input);
}

GitResult<Captured> capture_within(const Command& cmd, std::optional<std::chrono::milliseconds> limit,
                                   std::optional<std::chrono::milliseconds> quiet) {
  return capture_with(cmd, cv::platform::Stdio::Null, {}, limit, quiet);
}

GitError start_failure(std::string_view platform_error) {
  // The platform's text reads "cannot start git: <reason>"; GitError adds
  // its own beginning, so only the reason is kept.
  size_t colon = platform_error.find(": ");
  return GitError::Spawn{std::string(
      colon == std::string_view::npos ? platform_error : platform_error.substr(colon + 2))};
}

GitError failed(const Command& cmd, const Captured& c) {
  return GitError::Failed{cmd.command_text(), lossy_trim(c.err), c.code};
}

GitResult<std::string> output(const Command& cmd) {
  CV_TRY_ASSIGN(Captured c, capture(cmd));
  if (!c.success()) return cv::err(failed(cmd, c));
  return std::move(c.out);
}

namespace {
GitResult<std::string> run_command(const Command& cmd) {
  CV_TRY_ASSIGN(std::string out, output(cmd));
  return std::string(trim_end(lossy(out)));
}

GitResult<std::string> run_combined_command(const Command& cmd) {
  CV_TRY_ASSIGN(Captured c, capture(cmd));
  std::string text(trim(lossy(c.out) + lossy(c.err)));
  if (!c.success()) return cv::err(GitError(GitError::Failed{cmd.command_text(), text, c.code}));
  return text;
}
}  // namespace

GitResult<std::string> run(const std::filesystem::path& root, std::vector<std::string> args) {
  return run_command(command(root, std::move(args)));
}

GitResult<std::string> run_combined_quiet(const std::filesystem::path& root, std::vector<std::string> args) {
  std::string name = args.empty() ? std::string() : args.front();
  const Command cmd = command(root, std::move(args));
  const std::chrono::milliseconds quiet = quiet_limit();
  CV_TRY_ASSIGN(Captured c, capture_within(cmd, std::nullopt, quiet));
  if (c.stalled) {
    GitError::TimedOut t{std::move(name), (quiet.count() + 999) / 1000, true};
    t.local_hook = true;
    return cv::err(GitError(std::move(t)));
  }
  std::string text(trim(lossy(c.out) + lossy(c.err)));
  if (!c.success()) return cv::err(GitError(GitError::Failed{cmd.command_text(), text, c.code}));
  return text;
}

GitResult<std::string> run(const std::filesystem::path& root,
                           std::initializer_list<std::string_view> args) {
  return run_command(command(root, args));
}

GitResult<std::string> run_combined(const std::filesystem::path& root,
                                    std::vector<std::string> args) {
  return run_combined_command(command(root, std::move(args)));
}

GitResult<std::string> run_combined(const std::filesystem::path& root,
                                    std::initializer_list<std::string_view> args) {
  return run_combined_command(command(root, args));
}

GitResult<std::string> run_with_input(const Command& cmd, std::string_view input) {
  CV_TRY_ASSIGN(Captured c, capture_input(cmd, input));
  if (!c.success()) return cv::err(failed(cmd, c));
  return std::move(c.out);
}

GitResult<std::string> run_args_with_input(const std::filesystem::path& root,
                                           std::vector<std::string> args,
                                           std::string_view input) {
  return run_with_input(command(root, std::move(args)), input);
}

std::string literal_pathspecs(const std::vector<std::string>& paths) {
  std::string out;
  size_t n = 0;
  for (const auto& p : paths) n += p.size() + 11;
  out.reserve(n);
  for (const auto& p : paths) {
    out += ":(literal)";
    out += p;
    out += '\0';
  }
  return out;
}

GitResult<void> refuse_option_like(std::string_view what, std::string_view value) {
  if (!value.empty() && value.front() == '-') {
    return cv::err(GitError::other(fmt::format(
        "{} cannot begin with \"-\" (git would read \"{}\" as an option)", what, value)));
  }
  return cv::Ok{};
}

GitResult<void> refuse_cut_branch_name(std::string_view name) {
  // An argument ends at a NUL byte: git would judge, and make, a shorter name.
  if (name.find('\0') != std::string_view::npos)
    return cv::err(GitError::other(fmt::format("{} is not a valid branch name", name)));
  return cv::Ok{};
}

GitResult<void> check_branch_name(const std::filesystem::path& root, std::string_view name) {
  CV_TRY(refuse_option_like("a branch name", name));
  CV_TRY(refuse_cut_branch_name(name));
  CV_TRY_ASSIGN(auto c, capture(command(root, {"check-ref-format", "--branch", name})));
  if (!c.success()) return cv::err(GitError::other(fmt::format("{} is not a valid branch name", name)));
  return cv::Ok{};
}

namespace {
// How many of the bytes from the start are valid UTF-8.
size_t valid_prefix(std::string_view bytes) {
  size_t i = 0, n = bytes.size();
  size_t bad = 0;
  while (i < n) {
    // Source texts are mostly ASCII: eight bytes without a high bit at a time.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i == n) break;
    size_t len = utf8_len(bytes, i, bad);
    if (len == 0) break;
    i += len;
  }
  return i;
}
}  // namespace

std::string lossy(std::string&& bytes) {
  if (valid_prefix(bytes) == bytes.size()) return std::move(bytes);
  return lossy(std::string_view(bytes));
}

std::string lossy(std::string_view bytes) {
  std::string out;
  // Fast path: ASCII and valid text is copied in one piece.
  size_t i = valid_prefix(bytes), n = bytes.size();
  size_t bad = 0;
  if (i == n) return std::string(bytes);
  out.reserve(n + 8);
  out.append(bytes.substr(0, i));
  while (i < n) {
    size_t len = utf8_len(bytes, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0, bad = 0;
  while (i < s.size()) {
    size_t len = utf8_len(s, i, bad);
    if (len == 0 || !is_space_cp(decode_at(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    // Step back over continuation bytes to the lead byte of the last code point.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    size_t bad = 0;
    size_t len = utf8_len(s, start, bad);
    if (len == 0 || start + len != end || !is_space_cp(decode_at(s, start, len))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string lossy_trim(std::string_view bytes) { return std::string(trim(lossy(bytes))); }

}  // namespace cv::git
