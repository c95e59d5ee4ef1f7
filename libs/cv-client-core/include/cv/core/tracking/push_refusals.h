#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace cv::core::git {

// What the remote said when it last refused a push of a checkout's branch,
// kept while the program runs: git keeps no record of a refusal, and the
// land plan tells it until the branch's head is on the remote.
void note_push_refused(const std::filesystem::path& checkout, const std::string& branch, std::string said);
void note_pushed(const std::filesystem::path& checkout, const std::string& branch);
std::optional<std::string> push_refused(const std::filesystem::path& checkout, const std::string& branch);

}  // namespace cv::core::git
