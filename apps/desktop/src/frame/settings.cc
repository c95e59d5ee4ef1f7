/*
 * Reads the program's settings from the environment, afresh on each call. env_var looks under the
 * current prefix, then the older one, and the typed readers below turn its text into a switch or a
 * duration, keeping their default when the text is missing or unusable. Text that is not UTF-8
 * counts as unset.
 */
#include "frame/settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "cv/git/fetch_within.h"

namespace cv::desktop {
namespace {

std::optional<std::string> plain_var(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    // The smallest code point that needs this length; C0 AF decodes to 0x2F, below 0x80, and is
    // refused as overlong.
    unsigned min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    // Keeps the lead byte's payload bits, 0x0F for length 3: E2 82 AC goes 0x2, 0x82, 0x20AC.
    unsigned cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> env_var(std::string_view name) {
  // A current name set to empty still wins over the old one.
  if (auto v = plain_var(fmt::format("CORVANE_{}", name))) return v;
  if (auto v = plain_var(fmt::format("MORROWFELL_{}", name))) {
    std::string notice = fmt::format(
        "MORROWFELL_{0} is the old name of CORVANE_{0}; it still works for now\n", name);
    std::fwrite(notice.data(), 1, notice.size(), stderr);
    return v;
  }
  return std::nullopt;
}

std::string local_user_name() {
  if (auto v = plain_var("USER")) return *v;
  if (auto v = plain_var("USERNAME")) return *v;
  return "me";
}

bool use_fake_agent() {
  auto v = env_var("AGENT");
  return v && *v == "fake";
}

// Only the exact text "off" turns them off; case and blanks count here, unlike in checks_enabled.
bool summaries_on() {
  auto v = env_var("SUMMARIES");
  return !(v && *v == "off");
}

std::optional<std::string> snap_name() {
  auto name = plain_var("SNAP_NAME");
  // Both variables must be present, though SNAP's content is not looked at.
  if (!name || name->empty() || !std::getenv("SNAP")) return std::nullopt;
  return name;
}

// On unless told otherwise: " Off " is trimmed and lowered to "off" and disables the checks, while
// a blank or unknown word leaves them on.
bool checks_enabled() {
  auto v = env_var("UPDATE_CHECK");
  if (!v) return true;
  std::string_view s = *v;
  const char* blanks = " \t\n\r\f\v";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return true;
  s = s.substr(b, s.find_last_not_of(blanks) - b + 1);
  std::string lower;
  for (char c : s) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return !(lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

namespace {

// A setting of a whole number of milliseconds from 1 to 600000, else `fallback`.
std::chrono::milliseconds milliseconds_setting(std::string_view name, std::chrono::milliseconds fallback) {
  constexpr std::uint64_t kMostMs = 600'000;
  auto v = env_var(name);
  // Six characters hold the largest value and keep the sum far from overflow; "600001" passes here
  // and is refused below. Signs, blanks and units also give the fallback.
  if (!v || v->empty() || v->size() > 6) return fallback;
  std::uint64_t ms = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return fallback;
    ms = ms * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (ms == 0 || ms > kMostMs) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::chrono::milliseconds land_wait() { return milliseconds_setting("LAND_WAIT_MS", std::chrono::minutes(1)); }

// The default is the git library's own constant, so the two cannot drift apart.
std::chrono::milliseconds git_stall_limit() { return milliseconds_setting("GIT_STALL_MS", cv::git::kQuietSeconds); }

}  // namespace cv::desktop
