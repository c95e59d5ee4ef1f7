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
#include <set>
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

// Every handle's holders on one server address, first seen first.
using Holders = std::map<std::string, std::vector<Holder>, std::less<>>;

// Who wore the account id `id` at `at_ms` as `holders` tell: the record of
// the id this computer saw last no later than then (a rebuilt server gives
// ids again, so its email says whose it was); none when it had seen the id
// by then under no handle.
const Holder* worn_at(const Holders& holders, std::string_view id, std::uint64_t at_ms);
// Whether that holder wore `email` (letters folded); none when there is none.
std::optional<bool> wore_email(const Holders& holders, std::string_view id, std::uint64_t at_ms,
                               std::string_view email);

// The holders kept under each server address this computer was set up with.
Result<std::map<std::string, Holders, std::less<>>, CoreError> holders_by_address(const store::Store& store);

// Notes the handles the server's accounts wear at `now_ms`: an account seen
// under a handle another account wore before becomes its holder from now,
// and one seen with the email of a handle's holder under another handle
// leaves that handle to someone not known. Nothing is written when nothing
// changed.
Result<void, CoreError> note_holders(store::Store& store, std::string_view server,
                                     const std::vector<sync::AccountView>& accounts, std::uint64_t now_ms);

// The accounts this computer last saw wear each handle on `server`, by id.
Result<std::set<std::string>, CoreError> last_holders(const store::Store& store, std::string_view server);
// Notes that the server no longer has the accounts `gone` at `now_ms` (asked
// for by id and not listed): a handle one of them was last seen wearing is
// someone else's from then, whoever's.
Result<void, CoreError> note_gone(store::Store& store, std::string_view server, const std::set<std::string>& gone,
                                  std::uint64_t now_ms);

// Whose `handle` was at `at_ms`, when another account wears it now: the
// holder then (the first known for a time before any was seen), and the
// one now. None while one account is all that wore it, or none is known.
struct WornBefore {
  Holder then;  // no id: someone not known, who wore it before the account wearing it now
  Holder now;
  bool mine = false;  // the signed-in account wrote it, under a handle it no longer wears
  bool operator==(const WornBefore&) const = default;
};
Result<std::optional<WornBefore>, CoreError> written_as(const store::Store& store, std::string_view server,
                                                        std::string_view handle, std::uint64_t at_ms);
// The same on the team server this computer is set up with; none without one.
Result<std::optional<WornBefore>, CoreError> written_as(const store::Store& store, std::string_view handle,
                                                        std::uint64_t at_ms);

// The signed-in account and the devices it is known to use: this computer,
// and those the team server listed for it (kept, so that a device signed
// out later still vouches for what it sealed before), each from when the
// account signed in there as far as the server said (a computer may have
// been someone else's before).
struct SignedIn {
  sync::AccountView account;
  std::map<std::string, std::uint64_t, std::less<>> devices;  // hyphenated device id text -> from ms
  bool uses(std::string_view device, std::uint64_t at_ms) const;
  // This computer's device, and the other accounts signed in here (id and
  // email), each from when the server said it signed in on it.
  std::string device;
  std::vector<Holder> here;
  bool operator==(const SignedIn&) const = default;
};

// Who wrote an event, as far as this computer can tell.
struct Writer {
  std::string handle;
  bool mine = false;              // the signed-in account
  std::optional<Holder> account;  // whoever wore the handle then, when known
};

// Old work named as the page names it: "bob (Bob Builder then)", "bob (you
// then)" for the signed-in account's own, "bob (someone else then)" when
// who wore it then is not known.
std::string worn_name(std::string_view handle, const WornBefore& w);

// The holders of every handle on the set-up server, read once for the many
// look-ups of a whole timeline; `written_as` answers as the above do.
class HandleHistory {
 public:
  std::optional<WornBefore> written_as(std::string_view handle, std::uint64_t at_ms) const;
  // The same for an event sealed on `device` (its id text). The signed-in
  // account's handle says whose an event is only together with a device of
  // the account: a rebuilt server hands handles to whoever signs up first,
  // and a computer that never saw the handle change hands has no history to
  // tell it. So an event under the handle worn now, sealed on a computer the
  // account is not known to use, is someone's who wore it before (an
  // unknown holder); one under a handle the account wore then, sealed on its
  // device, is its own (`mine`). So is one this computer sealed while the
  // account then was signed in here, under a handle another account wears
  // now: whoever signs in here under a new account after a rebuilt server
  // gave handles anew reads their old work as theirs.
  std::optional<WornBefore> written_by(std::string_view handle, std::string_view device, std::uint64_t at_ms) const;
  // The same for a verdict, which an older build sealed while signed out
  // under the name this computer wrote under then: one sealed on a device of
  // the account under a handle no team account is known to have worn is
  // the account's own too (`mine`, the account as `then`), under a name it
  // wore then, and counts for nobody. Only that device can tell, so whose
  // a comment is (which peers check when it is edited) never reads so.
  std::optional<WornBefore> verdict_by(std::string_view handle, std::string_view device, std::uint64_t at_ms) const;
  Writer writer(std::string_view handle, std::string_view device, std::uint64_t at_ms) const;
  // Two events are of one writer: both the signed-in account's, or sealed
  // on one device by one account (the same handle worn by the same holder
  // both times, or two handles whose holders share an email).
  bool same_writer(const Writer& a, std::string_view a_device, const Writer& b, std::string_view b_device) const;
  // The account that wore `a`'s handle before `a` did, as this computer saw
  // it (the last other holder with a known account and another email);
  // none while no other is known to have worn it.
  std::optional<Holder> worn_before(const sync::AccountView& a) const;
  // The handle `a` wore before its own, as this computer saw it: one it
  // was seen under (by its email) and no longer wears; none while it wore
  // no other.
  std::optional<std::string> handle_left(const sync::AccountView& a) const;
  Holders holders;
  std::optional<SignedIn> me;  // none: not signed in, handles alone say who
  // The holders kept under every other address this computer was set up
  // with, by address: an account of an earlier sign-in elsewhere.
  std::map<std::string, Holders, std::less<>> elsewhere;
  // The account last signed in here, with its devices, while the user has
  // signed out: her work under its handles is still her own to read
  // (`written_by`), not to change (`writer`).
  std::optional<SignedIn> signed_out;
  bool operator==(const HandleHistory&) const = default;
};
Result<HandleHistory, CoreError> handle_history(const store::Store& store);

// Keeps what the team server says of the signed-in account: that it wears
// its handle at `now_ms` (as `note_holders` does), and the devices it lists
// for it (the "device" and "signedInMs" of each entry of its device list),
// beside those kept before, each from the earliest sign-in seen. Nothing is
// written when signed out or nothing is new.
struct ListedDevice {
  std::string device;
  std::optional<std::uint64_t> signed_in_ms;
};
Result<void, CoreError> note_signed_in(store::Store& store, std::string_view server,
                                       const std::vector<ListedDevice>& devices, std::uint64_t now_ms);

}  // namespace cv::core::review
