// The review policy: a project's review rules as one TOML document
// (.corvane/policy.toml on the target branch, or the author's personal
// policy.toml). Policy::parse reads a text leniently (unknown keys skipped,
// missing keys defaulted, the first problem ends the reading);
// Policy::validate is what every reader calls and adds the rules that go
// across keys; Policy::describe tells a text back in prose. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/platform/result.h"

namespace cv::core::review {

// [review]
struct ReviewRules {
  std::uint32_t approvals = 1;
  bool resolved_comments = true;
  bool operator==(const ReviewRules&) const = default;
};

// One [[check]].
struct CheckRule {
  std::string name;
  std::optional<std::string> skill;
  std::optional<std::string> instructions;
  std::string run = "review";  // "review", "approved", "manual", "queue"; "land" and "resolve" for the system's
  bool required = true;
  bool fix = false;
  std::optional<std::string> after;
  std::optional<std::string> poll;  // read and shown here, never run
  std::optional<std::vector<std::string>> architecture;
  bool operator==(const CheckRule&) const = default;
};

// [queue]
struct QueueRules {
  std::string branch_prefix = "corvane/queue/";
  bool operator==(const QueueRules&) const = default;
};

// [land]
struct LandRule {
  std::optional<std::string> skill;
  std::optional<std::string> instructions;
  bool operator==(const LandRule&) const = default;
};

// One [[architecture.layers]]; the first is the top one.
struct Layer {
  std::string name;
  std::vector<std::string> modules;
  bool operator==(const Layer&) const = default;
};

struct ArchitectureRules {
  std::vector<Layer> layers;
  bool operator==(const ArchitectureRules&) const = default;
};

// [crap]
struct CrapRules {
  std::vector<std::string> reports;
  std::optional<std::string> command;
  std::optional<double> threshold;
  std::optional<double> sigma;
  std::optional<double> limit;
  bool operator==(const CrapRules&) const = default;
};

// What Policy::describe tells of a text.
struct PolicyDescription {
  std::vector<std::string> unknown_keys;
  std::vector<std::string> rules;
  std::optional<std::string> error;
  bool operator==(const PolicyDescription&) const = default;
};

struct Policy {
  ReviewRules review;
  std::vector<CheckRule> check;
  std::optional<QueueRules> queue;
  std::optional<LandRule> land;
  ArchitectureRules architecture;
  CrapRules crap;
  bool operator==(const Policy&) const = default;

  // The text read into a policy, or the first problem's message (a syntax
  // error's is the reader's description alone, without its position). Names,
  // run values and combinations are not checked here.
  static Result<Policy, std::string> parse(std::string_view text);
  // No text: the default policy. Otherwise parse, then the rules across
  // keys; the first problem's message.
  static Result<Policy, std::string> validate(std::optional<std::string_view> text);
  // Unknown keys, rule lines and the validation message of a text.
  static PolicyDescription describe(std::string_view text);

  // The merge queue is on: a [queue] section or a check that runs in it.
  bool uses_queue() const;
};

// The queue's candidate branch prefix: [queue]'s, else "corvane/queue/".
std::string queue_branch_prefix(const Policy& policy);

// The [land] section as the check "landing" (run "land", not required, no
// fixes); none without [land].
std::optional<CheckRule> landing_rule(const Policy& policy);
// The system's conflict resolution as the check "conflicts" (run "resolve").
CheckRule conflicts_rule();

}  // namespace cv::core::review
