// The records the console bridge and the desktop program exchange: the
// observations of a relayed conversation, the two asks and their add-ons,
// relay.json's address and token, and the spool's lines. Writers put every
// field in its fixed order (null for an absent one); readers take keys in
// any order, skip unknown ones and refuse a key given twice, a wrong type,
// trailing text and nesting past 128 levels. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/platform/result.h"

namespace cv::core::relay {

struct Hello {
  std::string relay;
  std::optional<std::string> client;
  std::optional<std::string> agent;
  std::optional<std::string> agent_version;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Session {
  std::string relay;
  std::string session;
  std::string cwd;
  friend bool operator==(const Session&, const Session&) = default;
};
struct Prompt {
  std::string relay;
  std::string session;
  std::string turn;
  std::string text;
  std::optional<std::string> snapshot;
  friend bool operator==(const Prompt&, const Prompt&) = default;
};
struct Update {
  std::string relay;
  std::string session;
  nlohmann::json update;  // null when the notification carried none
  friend bool operator==(const Update&, const Update&) = default;
};
struct Write {
  std::string relay;
  std::string session;
  std::string path;
  friend bool operator==(const Write&, const Write&) = default;
};
struct End {
  std::string relay;
  std::string session;
  std::string turn;
  std::optional<std::string> stop_reason;
  std::optional<std::string> error;
  std::optional<std::string> snapshot;
  friend bool operator==(const End&, const End&) = default;
};
using Observation = std::variant<Hello, Session, Prompt, Update, Write, End>;

struct SessionAsk {
  std::string relay;
  std::string cwd;
  std::optional<std::string> client;
  std::optional<std::string> agent;
  bool claude = false;
  friend bool operator==(const SessionAsk&, const SessionAsk&) = default;
};
struct SessionAddOns {
  std::vector<nlohmann::json> mcp_servers;
  std::optional<nlohmann::json> meta;
  friend bool operator==(const SessionAddOns&, const SessionAddOns&) = default;
};
struct PromptAsk {
  std::string relay;
  std::string session;
  std::string cwd;
  std::optional<std::string> client;
  bool first = false;
  bool claude = false;
  friend bool operator==(const PromptAsk&, const PromptAsk&) = default;
};
struct PromptAddOns {
  std::vector<std::string> blocks;
  friend bool operator==(const PromptAddOns&, const PromptAddOns&) = default;
};
// relay.json: where the relay intake listens and its bearer token.
struct Bridge {
  std::string url;
  std::string token;
  friend bool operator==(const Bridge&, const Bridge&) = default;
};

// The "kind" of an observation.
const char* kind_of(const Observation& o);
const std::string& relay_of(const Observation& o);

// Readers: the record or the reader's error text.
Result<Observation, std::string> read_observation(std::string_view text);
Result<SessionAsk, std::string> read_session_ask(std::string_view text);
Result<PromptAsk, std::string> read_prompt_ask(std::string_view text);
Result<SessionAddOns, std::string> read_session_add_ons(std::string_view text);
Result<PromptAddOns, std::string> read_prompt_add_ons(std::string_view text);
Result<Bridge, std::string> read_bridge(std::string_view text);

// Writers: compact with `indent` < 0, else indented by that many spaces.
std::string write(const Observation& o, int indent = -1);
std::string write(const SessionAsk& a, int indent = -1);
std::string write(const PromptAsk& a, int indent = -1);
std::string write(const SessionAddOns& a, int indent = -1);
std::string write(const PromptAddOns& a, int indent = -1);
std::string write(const Bridge& b);

// One spool line: the compact observation and "\n".
std::string spool_line(const Observation& o);
// The observations of a taken-in spool's valid lines, in file order: lines
// split at "\n" with one "\r" before it dropped, a last line without "\n"
// read too; a line that is no observation is dropped silently.
std::vector<Observation> parse_spool(std::string_view text);

}  // namespace cv::core::relay
