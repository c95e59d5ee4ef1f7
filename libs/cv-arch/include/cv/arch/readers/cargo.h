// The Cargo reader's rule for the entries of a Cargo.toml's [features]
// lists. Pure; safe to call from any thread.
#pragma once

#include <set>
#include <string>

#include <toml++/toml.h>

namespace cv::arch::cargo {

// Adds to `names` the dependency a feature entry switches on: its text less
// every leading "dep:", cut before the first "/" or "?" ("dep:serde",
// "serde/std" and "serde?/alloc" all name serde). An entry that is no text
// adds nothing.
void dep_feature(const toml::node& entry, std::set<std::string>& names);

}  // namespace cv::arch::cargo
