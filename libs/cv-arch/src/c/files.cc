#include "cv/arch/c/files.h"

#include <algorithm>
#include <array>
#include <vector>

namespace cv::arch::c {
namespace {

constexpr std::array<std::string_view, 9> kHeaderExtensions = {"h",   "hh",  "hpp", "hxx", "h++",
                                                                "ipp", "inl", "tpp", "txx"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<std::string> normalize_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const auto slash = path.find('/', from);
    const std::string_view part = path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::optional<std::string> companion(std::string_view path,
                                     const std::function<bool(std::string_view)>& exists) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = path.substr(dot + 1);
  if (std::find(kHeaderExtensions.begin(), kHeaderExtensions.end(), ext) != kHeaderExtensions.end())
    return std::nullopt;
  for (const auto header : kHeaderExtensions) {
    std::string candidate(path.substr(0, dot + 1));
    candidate += header;
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_test(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view stem = name.substr(0, name.rfind('.'));
  const std::string lower = ascii_lower(stem);
  const std::string_view l = lower;
  if (l.starts_with("test_") || l.starts_with("tst_") || l.ends_with("_test") || l.ends_with("_tests") ||
      l.ends_with("_unittest"))
    return true;
  return stem.ends_with("Test") || stem.ends_with("Tests");
}

}  // namespace cv::arch::c
