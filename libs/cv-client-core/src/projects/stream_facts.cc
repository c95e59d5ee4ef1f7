// The stream facts a user changes directly: its title, its checkout, and the
// title an untitled stream takes from its first prompt.
#include <string>

#include "cv/core/features/redact.h"
#include "cv/core/id_text.h"
#include "cv/core/projects/checkout.h"
#include "cv/core/projects/projects.h"
#include "cv/core/utf8_text.h"

namespace cv::core::projects {
namespace {

constexpr std::size_t kTitleChars = 60;
constexpr std::size_t kWordCutFrom = 31;  // a space before this byte would leave too short a title

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string_view first_line_with_text(std::string_view prompt) {
  while (!prompt.empty()) {
    auto end = prompt.find('\n');
    std::string_view line = prompt.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = trim_white_space(line);
    if (!trimmed.empty()) return trimmed;
    if (end == std::string_view::npos) break;
    prompt.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

Result<void, CoreError> forget_workspace(Engine& engine, std::string_view path) {
  CV_TRY(engine.store.forget_workspace(path));
  return Ok{};
}

Result<void, CoreError> forget_project(Engine& engine, std::string_view project) {
  CV_TRY(engine.store.forget_project(project));
  return Ok{};
}

Result<StreamSummary, CoreError> rename_stream(Engine& engine, std::string_view stream, std::string_view title,
                                               std::uint64_t now_ms) {
  // A stream's title is its author's: a reviewer's rename would reach the
  // whole team under nobody's name.
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  if (!lib::authored_by(*s, engine.store, engine.account)) return err(lib::not_author(*s, engine.store, engine.account));
  CV_TRY_ASSIGN(auto meta, engine.stream_meta(stream));
  meta.title = std::string(trim_white_space(title));
  return engine.record_stream_meta(stream, std::move(meta), now_ms);
}

Result<StreamSummary, CoreError> move_stream(Engine& engine, std::string_view stream, std::string_view folder,
                                             std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  if (!lib::authored_by(*s, engine.store, engine.account)) return err(lib::not_author(*s, engine.store, engine.account));
  CV_TRY_ASSIGN(auto meta, engine.stream_meta(stream));
  if (!meta.repo) {
    CV_TRY_ASSIGN(auto adopted, checkout::adopt(engine, stream, trim_white_space(folder), now_ms));
    return std::move(adopted.summary);
  }
  CV_TRY_ASSIGN(auto found, project_of(engine, folder));
  if (meta.project && *meta.project != found.project_id) {
    return err(CoreError::foreign_checkout(std::string(folder)));
  }
  CV_TRY(remember_checkout(engine, found, now_ms));
  meta.repo = found.top_level;
  meta.project = found.project_id;
  return engine.record_stream_meta(stream, std::move(meta), now_ms);
}

std::string prompt_title(std::string_view prompt) {
  std::string_view line = first_line_with_text(prompt);
  std::string masked = redact::mask_secrets(line.empty() ? std::string_view("Untitled") : line);
  if (scalar_count(masked) <= kTitleChars) return masked;
  std::string_view kept = first_chars(masked, kTitleChars);
  if (auto space = kept.rfind(' '); space != std::string_view::npos && space >= kWordCutFrom) {
    kept = kept.substr(0, space);
  }
  // The line was trimmed, so trimming both ends only trims the end.
  return std::string(trim_white_space(kept)) + "\u2026";
}

Result<void, CoreError> title_from_prompt(Engine& engine, std::string_view stream, std::string_view prompt,
                                          std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto meta, engine.stream_meta(stream));
  if (!meta.title.empty()) return Ok{};
  CV_TRY(rename_stream(engine, stream, prompt_title(prompt), now_ms));
  return Ok{};
}

}  // namespace cv::core::projects
