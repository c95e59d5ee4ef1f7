// Who has worn each handle on a team server, as this computer learnt it
// from the accounts the sync looks up (the invited members of the streams
// held here). Event authors are handles, and a server started again empty
// may give a handle to someone new: old work stays named as the account
// that wrote it, which readers ask with `written_as`. Kept under "handles:"
// + the server's address as JSON {handle: [{"id", "email", "name",
// "fromMs"}, ...]}, the holders in the order they were first seen. Call
// with the engine lock held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/platform/result.h"
#include "cv/store/store.h"
#include "cv/sync/wire/account.h"

namespace cv::core::review {

struct Holder {
  std::string id;  // empty: the account before no longer wears it, and who does is not known
  std::string email;
  std::string name;
  std::uint64_t from_ms = 0;  // when this computer first saw it wear the handle
  bool operator==(const Holder&) const = default;
};

// Notes the handles the server's accounts wear at `now_ms`: an account seen
// under a handle another account wore before becomes its holder from now,
// and one seen with the email of a handle's holder under another handle
// leaves that handle to someone not known. Nothing is written when nothing
// changed.
Result<void, CoreError> note_holders(store::Store& store, std::string_view server,
                                     const std::vector<sync::AccountView>& accounts, std::uint64_t now_ms);

// Whose `handle` was at `at_ms`, when another account wears it now: the
// holder then (the first known for a time before any was seen), and the
// one now. None while one account is all that wore it, or none is known.
struct WornBefore {
  Holder then;
  Holder now;
  bool operator==(const WornBefore&) const = default;
};
Result<std::optional<WornBefore>, CoreError> written_as(const store::Store& store, std::string_view server,
                                                        std::string_view handle, std::uint64_t at_ms);
// The same on the team server this computer is set up with; none without one.
Result<std::optional<WornBefore>, CoreError> written_as(const store::Store& store, std::string_view handle,
                                                        std::uint64_t at_ms);

// The holders of every handle on the set-up server, read once for the many
// look-ups of a whole timeline; `written_as` answers as the above do.
class HandleHistory {
 public:
  std::optional<WornBefore> written_as(std::string_view handle, std::uint64_t at_ms) const;
  // The account that wore `a`'s handle before `a` did, as this computer saw
  // it (the last other holder with a known account); none while no other
  // is known to have worn it.
  std::optional<Holder> worn_before(const sync::AccountView& a) const;
  std::map<std::string, std::vector<Holder>, std::less<>> holders;
  bool operator==(const HandleHistory&) const = default;
};
Result<HandleHistory, CoreError> handle_history(const store::Store& store);

}  // namespace cv::core::review
