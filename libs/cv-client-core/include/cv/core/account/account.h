// The account on a team server: create one, sign in (checked on this
// computer when the server cannot be reached), sign out, the stored
// account, claiming this computer's unowned streams, the team's accounts,
// the forwarded account requests, the password and a stream's access.
// Functions that take an AccountAccess take the engine lock themselves, only
// around store and engine work, never across a request; those that take an
// Engine& need the lock held by the caller. Passwords and the token never
// reach an error text or a log.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/core/review/handles.h"
#include "cv/platform/named_mutex.h"
#include "cv/platform/result.h"
#include "cv/sync/client.h"
#include "cv/sync/error.h"
#include "cv/sync/wire/account.h"
#include "cv/sync/wire/downloads.h"

namespace cv::core::account {

struct AccountAccess {
  Engine& engine;
  platform::NamedMutex& lock;
};

struct SignedIn {
  sync::AccountView account;
  bool offline = false;
  std::string server;  // the address as kept, when the server answered
};

struct TeamQuery {
  std::string query;
  bool admins = false;
  std::vector<std::string> ids;
  std::optional<std::uint64_t> limit;
  std::uint64_t offset = 0;
};

struct AccessChange {
  std::optional<std::string> visibility;
  std::vector<std::string> invite;
  std::vector<std::string> uninvite;
};

// A store error, or any CoreError, as a sync error with its own text.
sync::SyncError from_core(const CoreError& e);

// The team server settings, the token unsealed; none while signed out or
// when "server_url" or "server_token" is missing. Call with the lock held.
Result<std::optional<sync::TeamServer>, sync::SyncError> team_server(Engine& engine);

// The signed-in account as stored (also after a sign-out); none when it is
// missing or does not read. Call with the lock held.
Result<std::optional<sync::AccountView>, CoreError> current_account(Engine& engine);

// The account last signed in here and its server's address, while the
// user has signed out (the sign-in forms offer them again, never the
// password); none while signed in or when either is not stored. Call with
// the lock held.
struct SignedOutAccount {
  std::string server;
  sync::AccountView account;
};
Result<std::optional<SignedOutAccount>, CoreError> signed_out_account(Engine& engine);

// How this computer is named among the account's devices: the host name
// (COMPUTERNAME, HOSTNAME, /etc/hostname, trimmed), " · " and "Linux", or
// "Linux" alone.
std::string device_label();

// Whether the stream's latest readable StreamMeta names no owner (false
// without one).
bool lacks_owner(const log::Stream& stream);

Result<sync::AccountView, sync::SyncError> sign_up(std::string_view url, const sync::SignUpRequest& account);
Result<SignedIn, sync::SyncError> sign_in(AccountAccess access, std::string_view url, std::string_view login,
                                          std::string_view password);
Result<void, CoreError> sign_out(AccountAccess access, std::string_view local_user);
// Whose streams a sign-in hands to the account signing in: the id the same
// person had before on a server that lost its accounts, as the account last
// signed in here (`before`), or as the holders kept under the addresses of
// the same server tell (`seen`: an id that wore `email` when it was named
// owner, other than `account`'s own).
struct HandOver {
  std::optional<std::string> before;
  std::string account;
  std::string email;
  std::vector<review::Holders> seen;
};
// The streams a sign-in claims, by StreamId: first StreamMeta sealed on
// `device`, latest readable StreamMeta naming no owner or one `from` hands over.
std::vector<std::string> claimable_streams(const std::map<model::StreamId, log::Stream>& streams,
                                           const model::DeviceId& device, const HandOver& from = {});
// Gives the signed-in account this computer's streams without an owner, or
// owned by one `from` hands over. Call with the lock held.
Result<void, CoreError> claim_streams(Engine& engine, std::uint64_t now_ms, const HandOver& from = {});

Result<sync::Team, sync::SyncError> team_accounts(AccountAccess access, const TeamQuery& query);
// For each of `accounts`, whom this computer saw wear its handle before it
// (after a server started again empty, someone else may have), and the
// handle it wore itself before this one: the lists say so beside the name,
// so that nobody takes one for the other.
struct HandlesBefore {
  std::optional<review::Holder> worn_by;
  std::optional<std::string> own;
};
Result<std::vector<HandlesBefore>, CoreError> handles_worn_before(AccountAccess access,
                                                                  const std::vector<sync::AccountView>& accounts);
// The path of a team query: /v1/team?q=...&ids=...&offset=...
std::string team_path(const TeamQuery& query);
// Forwards an account request of the interface under /v1/me/, /v1/admin/
// or /v1/groups; a profile reply replaces the stored account.
Result<nlohmann::json, sync::SyncError> team_call(AccountAccess access, std::string_view method, std::string_view path,
                                                  const std::optional<nlohmann::json>& body);
// Whether a forwarded path stays inside the account requests.
bool account_path(std::string_view path);
// The number of other sessions the server signed out.
Result<std::uint64_t, sync::SyncError> change_password(AccountAccess access, std::string_view current,
                                                       std::string_view next, bool sign_out_others);
Result<sync::DownloadsView, sync::SyncError> team_downloads(AccountAccess access);
Result<void, sync::SyncError> set_access(AccountAccess access, std::string_view stream, const AccessChange& change);
// The same through a client the caller holds (a sync pass).
Result<void, sync::SyncError> post_access(const sync::TeamClient& client, std::string_view stream,
                                          const AccessChange& change);
// Whether two logins (emails, handles) name the same account to the team
// server: ASCII letters compared without case.
bool ascii_fold_equal(std::string_view a, std::string_view b);

}  // namespace cv::core::account

namespace cv::core::account {

struct InstallerDownload {
  std::string path;
  bool checked = false;
  std::optional<std::string> signed_version;
};

// The folder downloads go to: XDG_DOWNLOAD_DIR, else $HOME/Downloads, else
// $HOME; none when none is set.
std::optional<std::string> downloads_folder();

// Downloads the offered installer `name` into `folder`: with a release key
// its signature is checked first and the file as it streams in, and only a
// file that passed takes its name; without one it is saved unchecked (and
// never executable). A failure leaves no partial file.
Result<InstallerDownload, sync::SyncError> download_installer(AccountAccess access, std::string_view name,
                                                              const std::string& folder,
                                                              const std::optional<std::string>& release_key);

}  // namespace cv::core::account
