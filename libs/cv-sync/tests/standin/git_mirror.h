// The stand-in's git mirror, for tests only: one bare repository per stream
// at <server>/git/<id>.git, served by `git http-backend` as a CGI. Every
// request needs a bearer token that `who` knows (else 401); the repository
// is made at its first push; forced updates are taken, and a missing ref's
// fetch fails as git's own does. Given who may see a stream, the others'
// requests of its repository are answered 404.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "standin.h"

namespace cv::sync::standin {

class GitMirror {
 public:
  using Who = std::function<std::optional<std::string>(const Request&)>;
  GitMirror(StandIn& server, Who who, std::filesystem::path root);
  using MaySee = std::function<bool(const std::string& stream, const std::string& account)>;
  void only_for(MaySee may_see) { may_see_ = std::move(may_see); }

  std::filesystem::path repo(const std::string& stream) const { return root_ / (stream + ".git"); }
  // As a server started again empty: every repository is gone.
  void forget_all();

 private:
  Reply serve(const Request& r);

  Who who_;
  MaySee may_see_;
  std::filesystem::path root_;
};

}  // namespace cv::sync::standin
