// Where new checkouts go: the projects folder, folder names from remote
// addresses, the first free folder, and the scratch folder of a stream
// without a checkout.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cv/core/id_text.h"
#include "cv/core/projects/checkout.h"
#include "cv/core/projects/projects.h"

namespace cv::core::checkout {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) { return p.string(); }

std::optional<std::string> name_of_remote(const std::optional<std::string>& remote) {
  return remote ? repo_name(*remote) : std::nullopt;
}

// A folder of this user's own in the temporary folder: made 0700 when
// missing, and used only when it is a real folder (no link) owned by this
// user that nobody else may enter; otherwise a folder with the user's id.
fs::path private_temp_base() {
  const fs::path tmp = fs::temp_directory_path();
  const fs::path base = tmp / fmt::format("corvane-{}", ::getuid());
  ::mkdir(base.c_str(), 0700);
  struct stat st{};
  if (::lstat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
      (st.st_mode & 077) == 0) {
    return base;
  }
  // Someone else holds the name: a fresh private folder of our own.
  std::string templ = (tmp / fmt::format("corvane-{}-XXXXXX", ::getuid())).string();
  if (::mkdtemp(templ.data())) return fs::path(templ);
  return base;
}

}  // namespace

Result<fs::path, CoreError> projects_dir(Engine& engine) {
  CV_TRY_ASSIGN(auto stored, engine.store.meta_get(kProjectsDirKey));
  if (stored) return fs::path(*stored);
  fs::path home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const char* u = std::getenv("USERPROFILE"); u && *u) {
    home = u;
  }
  return home / "Corvane";
}

Result<void, CoreError> set_projects_dir(Engine& engine, std::string_view dir) {
  CV_TRY(engine.store.meta_set(kProjectsDirKey, trim_white_space(dir)));
  return Ok{};
}

std::optional<std::string> repo_name(std::string_view remote) {
  while (!remote.empty() && remote.back() == '/') remote.remove_suffix(1);
  if (auto cut = remote.find_last_of("/:"); cut != std::string_view::npos) remote.remove_prefix(cut + 1);
  while (remote.ends_with(".git")) remote.remove_suffix(4);
  if (remote.empty()) return std::nullopt;
  return std::string(remote);
}

bool folder_taken(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return false;
  fs::directory_iterator it(path, ec);
  if (ec) return true;
  return it != fs::directory_iterator();
}

fs::path unused_folder(const fs::path& parent, std::string_view name) {
  fs::path candidate = parent / std::string(name);
  for (std::uint64_t n = 2; folder_taken(candidate); ++n) {
    candidate = parent / fmt::format("{}-{}", name, n);
  }
  return candidate;
}

fs::path scratch_dir(const Engine& engine, std::string_view stream) {
  if (engine.projects_dir && engine.projects_dir->has_parent_path()) {
    return engine.projects_dir->parent_path() / "scratch" / std::string(stream);
  }
  static const fs::path base = private_temp_base();
  return base / "scratch" / std::string(stream);
}

Result<ProjectSource, CoreError> project_source(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(model::StreamMeta meta, engine.stream_meta(stream));
  ProjectSource out;
  out.name = name_of_remote(meta.remote).value_or("project");
  CV_TRY_ASSIGN(fs::path dir, projects_dir(engine));
  if (meta.project) {
    if (auto listed = projects::list_projects(engine)) {
      for (const auto& p : *listed) {
        if (p.id != *meta.project) continue;
        for (const auto& w : p.workspaces) out.has_checkout = out.has_checkout || w.exists;
      }
    }
  }
  out.suggested = path_text(unused_folder(dir, out.name));
  out.projects_dir = path_text(dir);
  out.remote = std::move(meta.remote);
  out.branch = std::move(meta.branch);
  return out;
}

Result<CheckoutPlace, CoreError> checkout_place(Engine& engine, std::string_view project) {
  CV_TRY_ASSIGN(auto listed, projects::list_projects(engine));
  for (auto& p : listed) {
    if (p.id != project) continue;
    CV_TRY_ASSIGN(fs::path dir, projects_dir(engine));
    const std::string name = name_of_remote(p.remote).value_or(p.name);
    return CheckoutPlace{path_text(unused_folder(dir, name)), path_text(dir), std::move(p.remote)};
  }
  return err(CoreError::refused(fmt::format("no project {} on this machine", project)));
}

}  // namespace cv::core::checkout
