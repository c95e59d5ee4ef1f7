// Account records of the team server: `AccountView` (one account; its
// compact JSON is what the store keeps under "account"), `Team` (a page of
// accounts), `SignInResponse`, and the sign-in and sign-up bodies. The
// bodies hold a password: they are written only to be sent, never logged.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/sync/wire/read.h"

namespace cv::sync {

struct AccountView {
  std::string id;
  std::string email;
  std::string handle;
  std::string name;
  bool admin = false;
  bool disabled = false;
  friend bool operator==(const AccountView&, const AccountView&) = default;
};

struct Team {
  std::vector<AccountView> accounts;
  std::uint64_t total = 0;
  friend bool operator==(const Team&, const Team&) = default;
};

struct SignInResponse {
  std::string token;
  AccountView account;
};

struct SignInRequest {
  std::string login;
  std::string password;
  std::string device;
  std::optional<std::string> local_name;
  std::optional<std::string> label;
};

struct SignUpRequest {
  std::string email;
  std::string handle;
  std::string name;
  std::string password;
  std::string invite;
};

nlohmann::ordered_json to_json(const AccountView& account);
nlohmann::ordered_json to_json(const Team& team);
// The stored form: compact, all six keys in order.
std::string account_text(const AccountView& account);
// The bodies, indented by two spaces.
std::string body_text(const SignInRequest& request);
std::string body_text(const SignUpRequest& request);

// An account from an already parsed reply (the profile request's): the
// same rules as the text reader; a refusal is only an absent account.
std::optional<AccountView> account_from_json(const nlohmann::json& value);

bool read(Reader& r, AccountView& out);
bool read(Reader& r, Team& out);
bool read(Reader& r, SignInResponse& out);

}  // namespace cv::sync
