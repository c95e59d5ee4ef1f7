#include "token_exchange.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "cv/git/runner.h"
#include "cv/git/temp_folder.h"
#include "file_bytes.h"

extern char** environ;

namespace cv::git::token_exchange {

namespace {

namespace fs = std::filesystem;

using Refs = std::map<std::string, std::string>;  // name -> object id

// Trace output would carry the header in the clear: the child of an
// authorised run gets none of these variables.
void without_trace_variables(Command& c) {
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (name.substr(0, 9) == "GIT_TRACE" || name == "GIT_CURL_VERBOSE") c.remove_env(std::string(name));
  }
}

// What the helper needs of the checkout: where its objects are, its shallow
// file (a shallow checkout's history ends there), its hash and its refs.
struct Checkout {
  fs::path objects;
  fs::path shallow;
  std::string object_format;
  std::optional<std::string> head;
  Refs refs;
};

// Each "<id> <name>" line of a ref listing, in order.
template <class F>
void each_ref(std::string_view listed, F f) {
  while (!listed.empty()) {
    const size_t nl = listed.find('\n');
    std::string_view line = listed.substr(0, nl);
    listed = nl == std::string_view::npos ? std::string_view() : listed.substr(nl + 1);
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) f(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
  }
}

GitResult<Checkout> read_checkout(const Repo& repo) {
  CV_TRY_ASSIGN(std::string paths, run(repo.root, {"rev-parse", "--path-format=absolute", "--git-path", "objects",
                                                   "--git-path", "shallow", "--show-object-format"}));
  Checkout c;
  std::vector<std::string> lines;
  for (size_t at = 0; at <= paths.size();) {
    const size_t nl = std::min(paths.find('\n', at), paths.size());
    lines.emplace_back(paths.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.size() != 3) return cv::err(GitError(GitError::Unexpected{"rev-parse --git-path"}));
  c.objects = lines[0];
  c.shallow = lines[1];
  c.object_format = lines[2];
  // "<id> HEAD" first, then every ref; none at all is exit status 1.
  CV_TRY_ASSIGN(Captured listed, capture(command(repo.root, {"show-ref", "--head"})));
  if (!listed.success() && !(listed.code == 1 && listed.out.empty()))
    return cv::err(failed(command(repo.root, {"show-ref", "--head"}), listed));
  each_ref(listed.out, [&](std::string id, std::string name) {
    if (name == "HEAD") c.head = std::move(id);
    else if (name.starts_with("refs/")) c.refs[std::move(name)] = std::move(id);
  });
  return c;
}

GitResult<void> write_text(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return cv::err(GitError::io(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return cv::err(GitError::io(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return cv::err(GitError::io(errno));
  return cv::Ok{};
}

// The helper: a bare repository whose config is only the program's (no
// maintenance of the checkout's objects from here, the run's deadline), its
// HEAD and refs those of the checkout, so that a push names them as in the
// checkout and a fetch tells the server what is here already.
GitResult<void> make_helper(const fs::path& helper, const Checkout& c) {
  std::error_code ec;
  fs::create_directory(helper / "refs", ec);
  if (!ec) fs::create_directory(helper / "objects", ec);
  if (ec) return cv::err(GitError(GitError::Io{ec.message()}));
  const bool sha256 = c.object_format == "sha256";
  std::string config = fmt::format(
      "[core]\n\trepositoryformatversion = {}\n\tbare = true\n\tlogAllRefUpdates = false\n"
      "[gc]\n\tauto = 0\n[maintenance]\n\tauto = false\n[fetch]\n\twriteCommitGraph = false\n"
      "[http]\n\tlowSpeedLimit = 1\n\tlowSpeedTime = {}\n",
      sha256 ? 1 : 0, kStallSeconds.count());
  if (sha256) config += "[extensions]\n\tobjectFormat = sha256\n";
  CV_TRY(write_text(helper / "config", config));
  CV_TRY(write_text(helper / "HEAD", c.head ? *c.head + "\n" : std::string("ref: refs/heads/main\n")));
  std::string packed;
  for (const auto& [name, id] : c.refs) packed += id + " " + name + "\n";
  CV_TRY(write_text(helper / "packed-refs", packed));
  int error = 0;
  if (auto shallow = read_file_bytes(c.shallow, &error)) CV_TRY(write_text(helper / "shallow", *shallow));
  else if (error != ENOENT) return cv::err(GitError::io(error));
  return cv::Ok{};
}

// A git run in the helper on the checkout's objects.
Command in_helper(const fs::path& helper, const Checkout& c, std::vector<std::string> args) {
  Command cmd = command(helper, std::move(args));
  cmd.set_env("GIT_OBJECT_DIRECTORY", c.objects.native());
  return cmd;
}

// The refs the fetch set in the helper, set in the checkout too: one
// transaction, each expected to be what the helper was given.
GitResult<void> take_fetched(const Repo& repo, const fs::path& helper, const Checkout& c) {
  const Command listing = in_helper(helper, c, {"for-each-ref", "--format=%(objectname) %(refname)"});
  CV_TRY_ASSIGN(std::string out, output(listing));
  const std::string none(c.object_format == "sha256" ? 64 : 40, '0');
  std::string updates;
  each_ref(out, [&](const std::string& id, const std::string& name) {
    auto before = c.refs.find(name);
    if (before != c.refs.end() && before->second == id) return;
    updates += fmt::format("update {} {} {}\n", name, id, before == c.refs.end() ? none : before->second);
  });
  if (updates.empty()) return cv::Ok{};
  CV_TRY(run_with_input(command(repo.root, {"update-ref", "--stdin"}), updates));
  return cv::Ok{};
}

}  // namespace

GitError failure(std::string first, const Captured& r, std::string text) {
  if (r.timed_out) return GitError::TimedOut{std::move(first), kWholeSeconds.count(), false};
  // curl's words when the low-speed limit ended the transfer.
  if (text.find("Operation too slow") != std::string::npos)
    return GitError::TimedOut{std::move(first), kStallSeconds.count(), true};
  return GitError::Failed{std::move(first), std::move(text), r.code};
}

GitResult<std::string> exchange(const Repo& repo, std::vector<std::string> args, std::string_view url,
                           const std::vector<std::string>& refspecs, std::string_view header, bool push) {
  if (url.find("://") == std::string_view::npos)
    return cv::err(GitError::other("a request that carries the team server's token goes to its address, not to "
                                   "a remote of the checkout"));
  CV_TRY_ASSIGN(Checkout checkout, read_checkout(repo));
  CV_TRY_ASSIGN(fs::path helper, temp_folder());
  struct Removed {
    fs::path folder;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } removed{helper};
  CV_TRY(make_helper(helper, checkout));
  const std::string first = args.empty() ? std::string() : args.front();
  args.emplace_back(kEndOfOptions);
  args.emplace_back(url);
  args.insert(args.end(), refspecs.begin(), refspecs.end());
  Command cmd = in_helper(helper, checkout, std::move(args));
  without_trace_variables(cmd);
  // Scoped to the address itself, so a submodule on another host never
  // receives the token; in the environment, never an argument. git matches
  // the header against the first address only and then sends it with every
  // request of the run, also after a redirect to another host: so the run
  // follows no redirect at all.
  // A server that answers 401 would have git ask the user's credential
  // helpers and password prompt, each started with the token in its
  // environment: the empty helper clears git's list of them, the empty
  // prompt program and the missing variables leave none to ask (and no
  // terminal prompt is allowed).
  cmd.set_env("GIT_CONFIG_COUNT", "4");
  cmd.set_env("GIT_CONFIG_KEY_0", fmt::format("http.{}.extraHeader", without_user_info(url)));
  cmd.set_env("GIT_CONFIG_VALUE_0", std::string(header));
  cmd.set_env("GIT_CONFIG_KEY_1", "http.followRedirects");
  cmd.set_env("GIT_CONFIG_VALUE_1", "false");
  cmd.set_env("GIT_CONFIG_KEY_2", "credential.helper");
  cmd.set_env("GIT_CONFIG_VALUE_2", "");
  cmd.set_env("GIT_CONFIG_KEY_3", "core.askPass");
  cmd.set_env("GIT_CONFIG_VALUE_3", "");
  cmd.remove_env("GIT_ASKPASS");
  cmd.remove_env("SSH_ASKPASS");
  CV_TRY_ASSIGN(Captured r, capture_within(cmd, kWholeSeconds));
  std::string text(trim(lossy(r.out) + lossy(r.err)));
  if (!r.success()) return cv::err(failure(first, r, std::move(text)));
  if (!push) CV_TRY(take_fetched(repo, helper, checkout));
  return text;
}

}  // namespace cv::git::token_exchange
