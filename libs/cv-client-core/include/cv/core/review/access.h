// Whom a stream is shared with on the team server, as its stream listing
// last said: the store's meta table keeps it under "access:" + the stream id
// as JSON {"visibility": text, "members": [handles]}. The sync writes it
// after each listing; the review status reads it, so that a verdict (an
// approval, a request for changes) counts only from an account the stream
// is shared with, and none counts before a listing was read (event authors
// are texts that only the server checks). Call with the engine lock held.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/platform/result.h"
#include "cv/store/store.h"
#include "cv/sync/wire/account.h"

namespace cv::core::review {

struct StreamAccess {
  std::string visibility;            // "team" once it is open to the whole team
  std::vector<std::string> members;  // the handles of the accounts invited to it
  std::string server;                // the team server whose listing said so; empty in an older record
  bool operator==(const StreamAccess&) const = default;

  // Whether the stream is shared with the account events name `handle`.
  bool shares_with(std::string_view handle) const;
};

// The record as last written; none when there is none or it does not read.
Result<std::optional<StreamAccess>, CoreError> stream_access(const store::Store& store, std::string_view stream);
// Writes the record; nothing when it is unchanged.
Result<void, CoreError> set_stream_access(store::Store& store, std::string_view stream, const StreamAccess& access);

// What a team server held of the sharing of a stream authored here, as this
// computer last saw it (its own changes, then each listing), kept under
// "access.shared:" + the stream id as JSON {"server", "invited": [{"id",
// "handle", "email", "name"}]}, so that a server that lost the stream gets its
// invitations back, and only to the same people: a server started again
// may give an id to someone else. It belongs to that one server: a record
// of another reads as none.
// (The one visibility this computer sets, "team" for a landed stream, the
// listing step sends again by itself.)
struct Invited {
  std::string id;                     // the account id the server knows
  std::optional<std::string> handle;  // how the author knows it, once a listing named it
  std::optional<std::string> email;   // whose it is, once a listing named it
  std::optional<std::string> name;    // the name it went by then; none in an older record
  bool operator==(const Invited&) const = default;
};
struct SharedAccess {
  std::string server;
  std::vector<Invited> invited;
  bool operator==(const SharedAccess&) const = default;
};
Result<std::optional<SharedAccess>, CoreError> shared_access(const store::Store& store, std::string_view stream,
                                                             std::string_view server);
// The record after this computer's change on `server` was taken: ids
// invited join it, with the handle and email `accounts` give them, ids
// uninvited leave it.
Result<void, CoreError> note_access_change(store::Store& store, std::string_view stream, std::string_view server,
                                           const std::vector<std::string>& invite,
                                           const std::vector<std::string>& uninvite,
                                           const std::vector<sync::AccountView>& accounts = {});
Result<void, CoreError> set_shared_access(store::Store& store, std::string_view stream, const SharedAccess& access);

// The server lost the stream: its sharing is to be given back at the
// listing ("access.resend:" + id, naming the server).
Result<void, CoreError> mark_for_resend(store::Store& store, std::string_view stream, std::string_view server);
Result<bool, CoreError> marked_for_resend(const store::Store& store, std::string_view stream, std::string_view server);
Result<void, CoreError> clear_resend(store::Store& store, std::string_view stream);

// What the author is told of sharing the server no longer holds and could
// not be given back ("access.lost:" + id as {"server", "text", "unknown",
// "rest"}), shown while that server is the one signed in to. The accounts
// the server did not know then are kept, with what else was told, so that
// the sentence about them can be told anew once someone else has their id
// or handle there.
struct LostAccess {
  std::string server;
  std::string text;
  std::vector<Invited> unknown;  // invited accounts the server no longer knew
  std::string rest;              // the text without the sentence about `unknown`
  bool operator==(const LostAccess&) const = default;
};
Result<std::optional<LostAccess>, CoreError> lost_access(const store::Store& store, std::string_view stream);
Result<void, CoreError> set_lost_access(store::Store& store, std::string_view stream, std::string_view server,
                                        const std::optional<std::string>& text,
                                        const std::vector<Invited>& unknown = {}, std::string_view rest = {});

// What this computer tells on a stream once it has refused events the team
// server wrote anew under its own device, which do not follow on from the
// earlier server's it holds ("server.refused:" + id, the sentence). Told
// once: the first refusal keeps it (true), later ones leave it (false).
inline constexpr std::string_view kServerEventsRefused =
    "The team server started its own events of this stream anew, as a server started again without its data does: "
    "they do not follow on from the earlier server's events that this computer holds, so this computer refuses "
    "them, and what the queue does with this stream from now on, its landing too, does not show here.";
Result<std::optional<std::string>, CoreError> server_events_refused(const store::Store& store, std::string_view stream);
Result<bool, CoreError> tell_server_events_refused(store::Store& store, std::string_view stream);

}  // namespace cv::core::review
