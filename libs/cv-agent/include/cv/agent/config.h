// Session configuration options an agent offers (a model, a mode, a switch),
// the user's choice of one written as text, what prompts may hold, and the
// profile of an agent's latest session. Read leniently from ACP (what does
// not fit is left out) and strictly from their stored form.
// Plain values; every function here is pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/platform/result.h"

namespace cv::agent {

struct SelectChoice {
  std::string value;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> group;
  // An entry of an ACP "options" list; nothing when "value" or "name" is no string.
  static std::optional<SelectChoice> from_acp(const nlohmann::json& v,
                                              std::optional<std::string> group);
  friend bool operator==(const SelectChoice&, const SelectChoice&) = default;
};

struct ConfigKind {
  struct Select {
    std::string current;
    std::vector<SelectChoice> choices;
    friend bool operator==(const Select&, const Select&) = default;
  };
  struct Boolean {
    bool current = false;
    friend bool operator==(const Boolean&, const Boolean&) = default;
  };
  std::variant<Select, Boolean> kind;
  friend bool operator==(const ConfigKind&, const ConfigKind&) = default;
};

// The value of one option as text, with the option's name and a label.
struct ConfigChoice {
  std::string id;
  std::string name;
  std::string value;
  std::string label;
  friend bool operator==(const ConfigChoice&, const ConfigChoice&) = default;
};

struct ConfigOption {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> category;
  ConfigKind kind;

  // One entry of an ACP "configOptions" array; nothing when it does not fit.
  static std::optional<ConfigOption> from_acp(const nlohmann::json& v);
  // The option's value as a choice ("true"/"on", a select's value and the
  // name of the first choice that has it).
  ConfigChoice choice() const;
  // Applies a choice with this option's id: a boolean is true only for
  // "true"; a select takes only a value one of its choices has.
  void apply(const ConfigChoice& choice);
  friend bool operator==(const ConfigOption&, const ConfigOption&) = default;
};

struct PromptCapabilities {
  bool image = false;
  bool embedded_context = false;
  friend bool operator==(const PromptCapabilities&, const PromptCapabilities&) = default;
};

struct Profile {
  std::optional<std::string> agent;
  std::vector<ConfigOption> config;
  PromptCapabilities caps;
  friend bool operator==(const Profile&, const Profile&) = default;
};

namespace acp {

// Every entry of an ACP "configOptions" value through ConfigOption::from_acp,
// in order; a value that is missing (null) or no array gives an empty list.
std::vector<ConfigOption> config_options(const nlohmann::json& value);

// The member `key` of an object when it is a JSON string.
std::optional<std::string> string_field(const nlohmann::json& object, std::string_view key);

}  // namespace acp

// The stored form: one compact JSON object per record, members in declared
// order, absent optional texts as null. Readers fail with the JSON reader's
// message on a missing required member, a member given twice, a wrong type,
// an unknown "type", or text that is not one JSON value.
namespace config_store {

std::string write(const ConfigOption& option);
std::string write(const Profile& profile);
std::string write(const std::vector<ConfigChoice>& choices);

Result<ConfigOption, std::string> read_option(std::string_view text);
Result<Profile, std::string> read_profile(std::string_view text);
Result<std::vector<ConfigChoice>, std::string> read_choices(std::string_view text);

}  // namespace config_store

}  // namespace cv::agent
