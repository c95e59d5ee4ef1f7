// The bridge's observer of the relayed conversation: sees every JSON line
// both ways, follows initialize, sessions and prompts, snapshots a session's
// folder at each turn's start and end, reports each step as an Observation,
// and amends session starts and prompts with the desktop program's add-ons.
// Shared by both pump threads; each of its records has its own lock, held
// only to copy or change that record.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "cv/core/relay/link.h"
#include "cv/core/relay/records.h"
#include "cv/platform/named_mutex.h"

namespace cv::core::relay {

class RelayObserver {
 public:
  virtual ~RelayObserver() = default;
  // A message of the editor; a replacement to forward in its place, or none.
  virtual std::optional<nlohmann::json> from_client(const nlohmann::json& message) = 0;
  virtual void from_agent(const nlohmann::json& message) = 0;
};

enum class Http { Unknown, Yes, No };

// A new UUID of version 7 in its lower-case hyphenated form.
std::string new_relay_id();

class Relay final : public RelayObserver {
 public:
  using Report = std::function<void(Observation)>;
  explicit Relay(Report report);

  void attach_link(std::shared_ptr<DesktopLink> link);
  const std::string& relay_id() const { return relay_id_; }

  std::optional<nlohmann::json> from_client(const nlohmann::json& message) override;
  void from_agent(const nlohmann::json& message) override;

  // A snapshot commit of the folder's work tree, as hex text; none when it
  // cannot be taken.
  static std::optional<std::string> snapshot(const std::optional<std::string>& folder, const std::string& label);
  // The texts of the prompt's text blocks joined with a blank line.
  static std::string prompt_text(const nlohmann::json& prompt);
  bool is_claude();

  std::optional<nlohmann::json> start_session(const nlohmann::json& message);
  std::optional<nlohmann::json> start_prompt(const nlohmann::json& message, const std::string& session);

  // Reports an End, with an end snapshot and `error`, for every turn still
  // waiting for its answer, and forgets them.
  void end_open_turns(const std::string& error);

 private:
  struct Turn {
    std::string session;
    std::string turn;
  };
  std::optional<std::string> folder_of(const std::string& session);

  std::string relay_id_;
  Report report_;
  std::shared_ptr<DesktopLink> link_;
  platform::NamedMutex peers_lock_{"peers lock"};
  std::optional<std::string> client_, agent_;
  Http http_ = Http::Unknown;
  platform::NamedMutex prompted_lock_{"prompted lock"};
  std::set<std::string> prompted_;
  platform::NamedMutex pending_lock_{"pending lock"};
  std::map<std::string, nlohmann::json> pending_;
  platform::NamedMutex turns_lock_{"turns lock"};
  std::map<std::string, Turn> turns_;
  platform::NamedMutex folders_lock_{"folders lock"};
  std::map<std::string, std::string> folders_;
};

}  // namespace cv::core::relay
