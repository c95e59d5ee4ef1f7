// The end of a running command's output for the activity view: which file a
// shell command line writes to (a redirection or tee) and its last lines.
// Only regular files are read, at most 8192 bytes, without waiting: a named
// pipe or a device given as the output never hangs the view.
// Stateless; safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::core::tail {

inline constexpr std::size_t kTailBytes = 8192;
inline constexpr std::size_t kTailLines = 5;
inline constexpr std::size_t kLineLimitChars = 160;

// The output file of a shell command line, made absolute against `folder`
// ("~/" against HOME when it is set); none when the command names none. An
// append (">>", "tee -a") counts only into a file whose name ends in ".log".
std::optional<std::string> read_tail(std::string_view command, const std::string& folder);

// The last 5 lines of the file's last 8192 bytes, each cut to `limit`
// characters (the last one then "…"); empty when the file cannot be read or
// is not a regular file.
std::vector<std::string> last_lines(const std::string& path, std::size_t limit);

// read_tail, then last_lines with the view's limit: (path, lines).
std::optional<std::pair<std::string, std::vector<std::string>>> log_tail(std::string_view command,
                                                                         const std::string& folder);

}  // namespace cv::core::tail
