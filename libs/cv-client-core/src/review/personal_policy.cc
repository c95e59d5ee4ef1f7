/*
 * Finds the folder that holds a user's own policy and skills for one project, then reads it,
 * describes it, prepares it or removes it. folder() maps a project id to a path; own_folder()
 * narrows that to a stream the engine's account authored, and applied_folder() narrows it again to
 * a stream for which the personal policy counts. skill_file() and write_plugin() build on
 * applied_folder(), while personal_policy() and remove_personal_policy() work on the folder
 * whether it applies or not. The folder is looked up afresh on each call, so its name follows the
 * project list and what is on disk at that moment.
 */
#include "cv/core/review/personal_policy.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cv/core/engine.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/names.h"
#include "cv/model/cbor.h"

namespace cv::core::personal {

namespace fs = std::filesystem;

const std::string_view kPluginJson =
    "{\n"
    "  \"name\": \"corvane-personal\",\n"
    "  \"version\": \"1.0.0\",\n"
    "  \"description\": \"Your own skills for this project's checks and landing, kept by Corvane on this computer\"\n"
    "}\n";

namespace {

constexpr std::string_view kGitPrefix = "git:";

// Links are followed, and a path that is missing or cannot be looked at counts as no file, because
// the error code is dropped.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The path as text, invalid UTF-8 replaced.
std::string path_text(const fs::path& p) {
  const std::string raw = p.string();
  if (model::cbor::valid_utf8(model::ByteView(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()))) return raw;
  std::string out;
  // Takes pieces of the length that the lead byte claims. A valid piece is kept whole; otherwise
  // one byte becomes U+FFFD and the scan moves by one, so a bad lead byte does not swallow the
  // text after it: "a", 0xFF, "b" gives "a", U+FFFD, "b".
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    const std::string_view piece(raw.data() + i, std::min(len, raw.size() - i));
    if (model::cbor::valid_utf8(model::ByteView(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()))) {
      out += piece;
      i += piece.size();
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Creates the folder and its missing parents, each readable by the user only.
bool make_private_dirs(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) return true;
  // The test against the path itself ends the recursion at the root, whose parent is the root
  // again.
  if (p.has_parent_path() && p.parent_path() != p && !make_private_dirs(p.parent_path())) return false;
  // mkdir also fails when another process made the folder in between; the second look accepts
  // that. Folders that were there before keep their mode.
  return ::mkdir(p.c_str(), 0700) == 0 || fs::is_directory(p, ec);
}

// The user's own stream's project folder.
std::optional<fs::path> own_folder(const Engine& engine, const log::Stream& s) {
  if (!lib::authored_by(s, engine.store, engine.account)) return std::nullopt;
  auto meta = lib::latest_meta(s);
  if (!meta || !meta->project) return std::nullopt;
  return folder(engine, *meta->project);
}

}  // namespace

std::optional<fs::path> folder(const Engine& engine, std::string_view project) {
  // Asks for eight characters after the prefix, so the suffix cut out below has its full length.
  if (!engine.projects_dir || !project.starts_with(kGitPrefix) || project.size() < kGitPrefix.size() + 8)
    return std::nullopt;
  auto listed = const_cast<Engine&>(engine).store.projects();
  if (!listed) return std::nullopt;
  std::string name = "project";
  for (const auto& p : *listed)
    if (p.id == project) name = p.name;
  std::string safe = provenance::safe_name(name);
  // Leading dots go, since the scan below passes over entries that start with one. A name of dots
  // alone becomes empty and leaves just the suffix. With id "git:0123456789" and the safe name
  // "app", the folder is "app-01234567".
  safe.erase(0, safe.find_first_not_of('.') == std::string::npos ? safe.size() : safe.find_first_not_of('.'));
  const std::string id8 = "-" + std::string(project.substr(kGitPrefix.size(), 8));
  const fs::path computed = *engine.projects_dir / (safe + id8);
  // The project takes the name of the checkout registered last: a folder
  // made under an earlier name keeps counting (the first by bytes when there
  // are several), and is never renamed behind the user's back.
  std::error_code ec;
  // Looks at the entry itself and not through it, so a link whose target is gone still counts as
  // the folder.
  if (fs::exists(fs::symlink_status(computed, ec))) return computed;
  std::optional<fs::path> earlier;
  for (fs::directory_iterator it(*engine.projects_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    std::error_code kind;
    if (!entry.ends_with(id8) || entry.front() == '.' || !it->is_directory(kind)) continue;
    const std::string_view stem(entry.data(), entry.size() - id8.size());
    // A stem that safe_name() would change was not made by the naming above, so the entry is
    // somebody else's.
    if (provenance::safe_name(stem) != stem) continue;
    if (!earlier || entry < earlier->filename().string()) earlier = it->path();
  }
  return earlier ? *earlier : computed;
}

std::optional<std::string> policy_text(const Engine& engine, std::string_view project) {
  auto dir = folder(engine, project);
  if (!dir) return std::nullopt;
  std::ifstream in(*dir / "policy.toml", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // An empty file gives empty text, not nullopt: the failed insertion marks the output stream,
  // while only the input stream is tested.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::optional<fs::path> applied_folder(const Engine& engine, std::string_view stream) {
  auto s = engine.stream(stream);
  if (!s) return std::nullopt;
  auto dir = own_folder(engine, **s);
  if (!dir) return std::nullopt;
  // Once a branch head is recorded, what it says about the personal policy decides, and adding or
  // deleting the file later changes nothing here. Before the first head, the file's presence
  // decides.
  if (auto head = review::last_branch_head(**s)) return head->head.personal_policy ? dir : std::nullopt;
  return is_file(*dir / "policy.toml") ? dir : std::nullopt;
}

std::optional<fs::path> skill_file(const Engine& engine, std::string_view stream, std::string_view skill) {
  // The name is tested before it becomes part of a path.
  if (!checks::skill_name_ok(skill)) return std::nullopt;
  auto dir = applied_folder(engine, stream);
  if (!dir) return std::nullopt;
  fs::path file = *dir / "skills" / std::string(skill) / "SKILL.md";
  if (!is_file(file)) return std::nullopt;
  return file;
}

std::optional<fs::path> write_plugin(const Engine& engine, std::string_view stream) {
  auto dir = applied_folder(engine, stream);
  std::error_code ec;
  if (!dir || !fs::is_directory(*dir / "skills", ec)) return std::nullopt;
  const fs::path plugin = *dir / ".claude-plugin";
  if (!make_private_dirs(plugin)) return std::nullopt;
  std::ofstream out(plugin / "plugin.json", std::ios::binary | std::ios::trunc);
  out << kPluginJson;
  // Closed before the test, so that a write that fails on the last flush is noticed too.
  out.close();
  if (!out) return std::nullopt;
  return dir;
}

Result<std::optional<PersonalPolicy>, CoreError> personal_policy(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  auto dir = own_folder(engine, *s);
  // Another author's stream, or one without a project folder, is a plain empty answer and no
  // error.
  if (!dir) return std::optional<PersonalPolicy>();
  // The page names this folder as the place for the user's own policy: it is
  // there when named, so that the file can be written into it as told.
  (void)make_private_dirs(*dir);
  PersonalPolicy out;
  out.folder = path_text(*dir);
  out.exists = is_file(*dir / "policy.toml");
  std::error_code ec;
  // Without a skills folder the iterator starts with an error, and the list stays empty.
  for (fs::directory_iterator it(*dir / "skills", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (checks::skill_name_ok(name) && is_file(it->path() / "SKILL.md")) out.skills.push_back(path_text(name));
  }
  std::sort(out.skills.begin(), out.skills.end());
  auto head = review::last_branch_head(*s);
  // True when the file is there but the last head carries a policy and no personal one.
  out.ignored = out.exists && head && head->head.policy && !head->head.personal_policy;
  return std::optional(std::move(out));
}

Result<void, CoreError> remove_personal_policy(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  if (!lib::authored_by(*s, engine.store, engine.account)) return err(lib::not_author(*s, engine.store, engine.account));
  auto meta = lib::latest_meta(*s);
  if (!meta || !meta->project) return Ok{};
  auto dir = folder(engine, *meta->project);
  if (!dir) return Ok{};
  // Only a folder directly inside the root goes, and a link there goes as a
  // link: what it points at is not ours.
  const fs::path name = dir->filename();
  if (dir->parent_path() != *engine.projects_dir || name.empty() || name == "." || name == "..") return Ok{};
  std::error_code ec;
  const auto st = fs::symlink_status(*dir, ec);
  // Nothing there to remove counts as done, so a second call succeeds as well.
  if (ec || st.type() == fs::file_type::not_found) return Ok{};
  if (st.type() == fs::file_type::symlink) fs::remove(*dir, ec);
  else fs::remove_all(*dir, ec);
  if (ec) return err(CoreError::io("cannot remove " + dir->string() + ": " + ec.message()));
  return Ok{};
}

}  // namespace cv::core::personal
