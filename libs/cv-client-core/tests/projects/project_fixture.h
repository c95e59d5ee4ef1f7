// An engine over a real store file with the git-backed project service and
// an isolated git, and repositories of their own history made in its folder.
#pragma once

#include <filesystem>
#include <string>

#include "../../../cv-git/tests/git_fixture.h"
#include "../engine/engine_fixture.h"
#include "cv/core/projects/projects.h"

namespace cv::core::testing {

class ProjectsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    cv::git::testing::isolate_git();
    install_project_services(*engine);
  }
  model::StreamMeta meta(const std::string& id) { return ok(engine->stream_meta(id)); }
  std::size_t metas(const std::string& id) { return log_of(id).count_of_kind(model::KnownKind::StreamMeta); }
  // A repository with one commit; a different `content` is another history.
  std::filesystem::path repo(const std::string& name, const std::string& content = "hello\n") {
    std::filesystem::path p = dir.file(name);
    cv::git::testing::init_repo(p);
    cv::git::testing::commit_file(p, "README", content, "first");
    return std::filesystem::canonical(p);
  }
};

}  // namespace cv::core::testing
