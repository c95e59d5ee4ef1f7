// The ACP registry document: strict reading of its text into `Registry`
// and its records (unknown keys skipped; a known key twice, a missing
// required key or a wrong type fails the whole document, with its line and
// column), and writing back in normal form (compact, every key in order,
// null for none, maps sorted, "sha256" left out when none).
// Used by the registry fetch, its cache and the built-in copy. Pure.
#pragma once

#include <string>
#include <string_view>

#include "cv/agent/launch.h"
#include "cv/platform/result.h"

namespace cv::agent::registry {

// The whole document: exactly one JSON value with white space around it.
Result<Registry, std::string> read(std::string_view text);
// Compact JSON text of the document.
std::string write(const Registry& registry);

// read(), with its failure put as "the ACP registry's list does not read: "
// followed by the reader's description.
Result<Registry, std::string> parse(std::string_view text);

}  // namespace cv::agent::registry
