// The findings of the architecture judgement: what is wrong, with which
// modules and nodes, where, and whether the change made it new, kept it or
// resolved it; with the JSON every view writes them in. Plain values; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/arch/readers/records.h"

namespace cv::arch::judge {

enum class FindingKind : std::uint8_t {
  cycle = 0,
  unstable_dependency,
  concrete_dependency,
  reaches_inside,
  wider_than_used,
  against_layers,
  separate_part,
  cycle_through_code,
  unused_dependency,
  changes_together,
};
enum class Status : std::uint8_t { new_ = 0, kept, resolved };
enum class Change : std::uint8_t { added = 0, removed, changed, same };

// "cycle", "unstable-dependency", ..., "changes-together".
std::string_view kind_text(FindingKind k);
// "new", "kept", "resolved".
std::string_view status_text(Status s);
// "added", "removed", "changed", "same".
std::string_view change_text(Change c);

struct Finding {
  FindingKind kind = FindingKind::cycle;
  Status status = Status::new_;
  std::vector<std::string> modules;
  std::string message;
  std::vector<std::string> nodes;
  std::optional<Place> at;
  std::optional<std::string> fix;
  bool operator==(const Finding&) const = default;
};

// A copy with status resolved.
Finding resolved(const Finding& f);

// {"path", "line"?, "text"?}.
nlohmann::ordered_json to_json(const Place& p);
// {"kind", "status", "modules", "message", "nodes"?, "at"?, "fix"?}: empty
// nodes and absent places and fixes are left out.
nlohmann::ordered_json to_json(const Finding& f);

// A non-negative ratio with exactly two decimals, an exact half rounded
// away from zero (0.125 gives "0.13").
std::string two_decimals(double x);

}  // namespace cv::arch::judge
