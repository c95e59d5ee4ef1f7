/*
 * Serves git over HTTP by checking each request and then handing it to a `git http-backend`
 * process whose answer is turned into a Reply. The account, the stream's id and the right to see
 * the stream are checked in that order before git is started. Repositories are folders under one
 * root, and forget_all() may swap that root for an empty one while requests are running.
 */
#include "git_mirror.h"

#include <atomic>
#include <cctype>
#include <string>

#include "cv/platform/process.h"

namespace cv::sync::standin {

namespace {

// The id becomes part of a folder name. With only hex digits and dashes let through, no slash or
// dot gets into it.
bool stream_id_text(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

}  // namespace

// The routes keep `this`, so the mirror must outlive the requests they answer.
GitMirror::GitMirror(StandIn& server, Who who, std::filesystem::path root)
    : who_(std::move(who)), root_(std::move(root)) {
  std::filesystem::create_directories(root_);
  for (const char* method : {"GET", "POST"})
    server.on(method, "/git/*", [this](const Request& r) { return serve(r); });
}

void GitMirror::forget_all() {
  // A push under way writes into its repository while it goes: the folder
  // is moved aside at once (that push then fails, as on a server that lost
  // its data), and what the push still writes there is left to the test's
  // own temporary folder.
  static std::atomic<unsigned> gone{0};
  // For a root "m" the names are "m.gone-0", "m.gone-1" and so on, siblings of the root, so a
  // plain rename is enough.
  std::filesystem::path aside = root_;
  aside += ".gone-" + std::to_string(gone++);
  std::error_code ec;
  std::filesystem::rename(root_, aside, ec);
  if (ec) std::filesystem::remove_all(root_);
  else std::filesystem::remove_all(aside, ec);
  std::filesystem::create_directories(root_);
}

Reply GitMirror::serve(const Request& r) {
  auto account = who_(r);
  if (!account) return Reply::error(401, "sign in again");
  // "/git/<id>.git/<rest>"
  const std::string info = r.path.substr(4);
  // "/git/ab-1.git/info/refs" leaves "/ab-1.git/info/refs": `dot` is 5 and the id is the 4
  // characters from 1, "ab-1". An empty id, as in "/.git/x", is refused.
  const auto dot = info.find(".git/");
  if (info.size() < 2 || dot == std::string::npos || !stream_id_text(std::string_view(info).substr(1, dot - 1)))
    return Reply::error(404, "no such repository");
  const std::string stream = info.substr(1, dot - 1);
  if (may_see_ && !may_see_(stream, *account)) return Reply::error(404, "no such repository");
  // A push first asks for the refs with the service in the query, then posts to a path ending in
  // its name. Either one makes the repository, while a fetch makes none.
  const bool pushing = r.query.find("service=git-receive-pack") != std::string::npos ||
                       r.path.ends_with("/git-receive-pack");
  if (pushing && !std::filesystem::exists(repo(stream))) {
    auto made = platform::run({.argv = {"git", "init", "-q", "--bare", repo(stream).string()}});
    if (!made || !made->status.success()) return Reply::error(500, "the repository could not be made");
  }
  platform::SpawnOptions o;
  o.argv = {"git", "http-backend"};
  o.in = platform::Stdio::Pipe;
  // http-backend takes a push by default only when REMOTE_USER is set, and GIT_HTTP_EXPORT_ALL
  // spares each repository its export marker file. The content encoding lets it unpack compressed
  // bodies.
  o.env = {{"GIT_PROJECT_ROOT", root_.string()},
           {"GIT_HTTP_EXPORT_ALL", "1"},
           {"REMOTE_USER", *account},
           {"REQUEST_METHOD", r.method},
           {"PATH_INFO", info},
           {"QUERY_STRING", r.query},
           {"CONTENT_LENGTH", std::to_string(r.body.size())},
           {"CONTENT_TYPE", r.header("Content-Type").value_or("")},
           {"HTTP_CONTENT_ENCODING", r.header("Content-Encoding")},
           {"HTTP_GIT_PROTOCOL", r.header("Git-Protocol")}};
  auto ran = platform::run(std::move(o), r.body);
  if (!ran) return Reply::error(500, ran.error());
  // The CGI answer: header lines, an empty line, the body.
  const std::string& out = ran->out;
  auto end = out.find("\r\n\r\n");
  std::size_t skip = 4;
  if (end == std::string::npos) {
    end = out.find("\n\n");
    skip = 2;
  }
  if (end == std::string::npos) return Reply::error(500, "git http-backend gave no answer");
  // A CGI answer without a Status line means 200, so that is the starting value.
  Reply reply{200, out.substr(end + skip), ""};
  std::string_view head(out.data(), end);
  while (!head.empty()) {
    auto eol = head.find('\n');
    std::string_view line = head.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("Status: ")) reply.status = std::atoi(std::string(line.substr(8, 3)).c_str());
    else if (line.starts_with("Content-Type: ")) reply.content_type = std::string(line.substr(14));
    // The last line has no newline. Going on would add 1 to npos, which gives 0, remove nothing
    // and loop forever.
    if (eol == std::string_view::npos) break;
    head.remove_prefix(eol + 1);
  }
  return reply;
}

}  // namespace cv::sync::standin
