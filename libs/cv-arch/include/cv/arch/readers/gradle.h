// The text scanning of Gradle settings files, build scripts and precompiled
// script plugins (Groovy and Kotlin alike): fixed statement shapes found
// with patterns and bracket counting, nothing evaluated. Pure functions,
// safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cv/arch/readers/records.h"
#include "cv/arch/regex.h"

namespace cv::arch::gradle {

struct Reference {
  // A project path as written in project(...), or "projects." and an
  // accessor chain; for an artifact, its "group:name".
  std::string text;
  // Named by its coordinates ("group:name:version"), not as a project.
  bool artifact = false;
  std::uint32_t line = 0;
  bool test = false;
  bool optional = false;
  bool api = false;
  // The script that holds it, for its place.
  std::string_view script_path;
  std::string_view script_text;
};

// Plugin id -> (path, text) of a precompiled script plugin.
using ScriptPlugins = std::unordered_map<std::string, std::pair<std::string_view, std::string_view>>;

// The text with comments blanked: same length, same line breaks.
std::string strip_comments(std::string_view text);
// The prefix that closes the first bracket; all of it when it never closes.
std::string_view balanced(std::string_view text, char open, char close);
// The project references of a script, by position.
std::vector<Reference> references(std::string_view text);
// The ids of the top-level plugins blocks of a blanked text.
std::vector<std::string> plugin_ids(std::string_view blanked);
bool applies_app_plugin(std::string_view blanked);
// The references of the precompiled script plugins a script applies,
// transitively, each plugin read once.
std::vector<Reference> plugin_references(std::string_view text, const ScriptPlugins& plugins,
                                         std::unordered_set<std::string_view>& visited);
// Group 1 of the match when it took part, else group 2, else nothing.
std::optional<std::string_view> capture_text(const Regex::Match& m);

}  // namespace cv::arch::gradle
