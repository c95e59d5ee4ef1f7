#include "cv/core/sync/pass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "cv/core/features/removal.h"
#include "cv/core/id_text.h"
#include "cv/core/review/access.h"
#include "cv/core/review/acked.h"
#include "cv/core/review/handles.h"
#include "cv/core/sync/exchange.h"
#include "cv/core/sync/listing.h"
#include "cv/core/sync/mirror.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/core/wall_clock.h"
#include "cv/model/wire.h"
#include "cv/sync/wire/events.h"
#include "cv/sync/wire/streams.h"

namespace cv::core::sync_pass {

namespace {

using sync::SyncError;

template <class T>
Result<T, SyncError> core_result(Result<T, CoreError> r) {
  if (!r) return cv::err(account::from_core(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(r).value();
}

Result<void, SyncError> raise_acked(Engine& engine, std::string_view stream, std::uint64_t seq) {
  return core_result(review::set_acked(engine.store, stream, seq));
}

bool holds(const Engine& engine, std::string_view stream) {
  auto id = parse_stream_id(stream);
  return id && engine.streams.count(*id);
}

// The canonical text of a stream id as sent; the text itself when it is none.
std::string canonical(std::string_view stream) {
  auto id = parse_stream_id(stream);
  return id ? id->to_text() : std::string(stream);
}

Result<void, SyncError> push(Shared shared, const sync::TeamClient& server, const std::string& path,
                             const std::string& stream, const std::vector<sync_exchange::Pulled>& events) {
  for (std::size_t start = 0; start < events.size(); start += kPushBatch) {
    const std::size_t end = std::min(events.size(), start + kPushBatch);
    std::vector<model::WireEvent> batch;
    batch.reserve(end - start);
    std::uint64_t highest = 0;
    for (std::size_t i = start; i < end; ++i) {
      const auto& [event, payload] = events[i];
      batch.push_back(payload ? model::WireEvent::from_event(event, model::ByteView(*payload))
                              : model::WireEvent::from_event(event));
      highest = std::max(highest, event.device_seq());
    }
    CV_TRY_ASSIGN(auto reply, sync::post_json<sync::PushResponse>(server, path, sync::push_request_body(batch)));
    if (!reply.rejected.empty()) return cv::err(SyncError::refused(sync::rejected_text(reply.rejected.front())));
    auto guard = platform::lock_named(shared.lock);
    if (holds(shared.engine, stream)) CV_TRY(raise_acked(shared.engine, stream, highest));
  }
  return {};
}

// The server answers 404 for another author's stream it does not give this
// account: the sync status names the stream and says why in words, with the
// server's own after them. Any other refusal, and one of a stream authored
// here, goes on as the server said it.
SyncError state_refused(Shared shared, const std::string& stream, SyncError e) {
  if (e.kind != SyncError::Kind::Refused || !e.text.starts_with("404: ")) return e;
  std::string title;
  {
    auto guard = platform::lock_named(shared.lock);
    Engine& engine = shared.engine;
    if (!holds(engine, stream) || authored_here(engine, stream)) return e;
    if (auto meta = engine.stream_meta(stream); meta) title = meta->title;
  }
  const std::string named = title.empty() ? "stream " + stream : "\u201c" + title + "\u201d";
  return SyncError::refused(named + ": " + std::string(kNotSharedNow) + " (" + e.text + ")");
}

// What another device's count on the server stands above what this
// computer holds of it, by device.
using Shortfall = log::Frontier;

// The shortfall a pull from the start, asked for by events the server
// counts and this computer lacks, left as it was (events this computer's
// log refuses, as a fork): not pulled whole again until the shortfall
// changes, so that such a server is not pulled whole on every pass, while
// new events on it only move the counts and the head. Kept in the store, per
// stream and server: a program started again does not pull it whole again
// either, and another data folder has its own.
std::string fruitless_key(const std::string& stream) { return "pull_fruitless:" + stream; }

std::string fruitless_text(const std::string& url, const Shortfall& left) {
  nlohmann::json counts = nlohmann::json::object();
  for (const auto& [device, count] : left) counts[device.to_text()] = count;
  return nlohmann::json{{"server", url}, {"left", counts}}.dump();
}

// Whether the last pull from the start of the stream from `url` left `now`.
// A record that does not read is none: the stream is pulled whole once more.
Result<bool, SyncError> fruitless_rewind(Shared shared, const std::string& url, const std::string& stream,
                                         const Shortfall& now) {
  auto guard = platform::lock_named(shared.lock);
  auto kept = shared.engine.store.meta_get(fruitless_key(stream));
  if (!kept) return cv::err(account::from_core(CoreError(kept.error())));
  return *kept && **kept == fruitless_text(url, now);
}

Result<void, SyncError> note_fruitless_rewind(Shared shared, const std::string& url, const std::string& stream,
                                              const Shortfall& left) {
  auto guard = platform::lock_named(shared.lock);
  // Most passes find a stream held whole, with nothing kept: no write then.
  if (left.empty()) {
    auto kept = shared.engine.store.meta_get(fruitless_key(stream));
    if (!kept) return cv::err(account::from_core(CoreError(kept.error())));
    if (!*kept) return {};
  }
  const std::string text = fruitless_text(url, left);
  auto w = shared.engine.store.meta_set(fruitless_key(stream),
                                        left.empty() ? std::nullopt : std::optional<std::string_view>(text));
  if (!w) return cv::err(account::from_core(CoreError(w.error())));
  return {};
}

// How a pull ended: at the server's last page, at the bound of pages of
// one pass, or with the stream gone from the engine.
enum class PullEnd { Whole, Bounded, Gone };

// Where a server answered a stream's pages with what this computer holds
// already: its address, the head it told and the cursor reached. The
// engine's, as `RepeatingPulls`; a program started again asks once more.
struct RepeatingPull {
  std::string url;
  std::uint64_t head = 0;
  std::uint64_t cursor = 0;
  bool operator==(const RepeatingPull&) const = default;
};
struct RepeatingPulls {
  std::map<std::string, RepeatingPull> by_stream;
};

// Whether `event`, of a kind only the team server writes, breaks the chain
// of its device held here: another event holds its place, or it does not
// follow the last one held. A server started again without its data starts
// its own chain anew, and the log refuses every event of it.
bool breaks_server_chain(const log::Stream& held, const model::Event& event) {
  if (event.kind() != model::KnownKind::Queue && event.kind() != model::KnownKind::Landed) return false;
  const auto chain = held.device_events(event.device());
  const std::uint64_t seq = event.device_seq();
  if (chain.empty() || seq == 0) return false;
  if (seq <= chain.size()) return chain[seq - 1].id() != event.id();
  return seq == chain.size() + 1 && event.header().prev != chain.back().id();
}

SyncError repeating_error(const std::string& stream) {
  return SyncError::held("the team server sends events this computer holds already, page after page: the pull of "
                         "stream " + stream + " stopped");
}

}  // namespace

Result<bool, SyncError> sync_stream(Shared shared, const sync::TeamClient& server, std::string_view stream_text,
                                    std::uint64_t since) {
  const std::string stream(stream_text);
  const std::string base = "/v1/streams/" + stream;
  {
    // A stream made here that another account owns is its owner's to send:
    // under this account it would reach a server that may be another team's,
    // or be refused there on every pass.
    auto guard = platform::lock_named(shared.lock);
    Engine& engine = shared.engine;
    auto held = engine.stream(stream);
    if (held && engine.account && authored_here(engine, stream)) {
      if (auto why = lib::not_handed_over(**held, engine.store, engine.account)) return cv::err(SyncError::held(*why));
      if (!lib::authored_by(**held, engine.store, engine.account)) return false;
    }
  }
  auto asked = sync::get_json<sync::StreamState>(server, base + "/state");
  if (!asked) return cv::err(state_refused(shared, stream, std::move(asked).error()));
  auto state = std::move(asked).value();
  std::vector<sync_exchange::Pulled> outgoing;
  model::DeviceId me;
  bool restoring = false;
  // A server whose head is below what this computer pulled from it was
  // started again (empty, or from an older copy) and numbers the stream
  // anew: what it holds again and takes in from now on may stand below the
  // cursor. The stream is pulled from the start, once; events held already
  // are known by their ids and not taken twice.
  bool renumbered = state.head < since;
  {
    auto guard = platform::lock_named(shared.lock);
    Engine& engine = shared.engine;
    if (!holds(engine, stream)) return false;
    if (renumbered) {
      if (auto rewound = engine.store.rewind_pulled(*parse_stream_id(stream)); !rewound)
        return cv::err(account::from_core(CoreError(rewound.error())));
      since = 0;
    }
    // A stream the server holds nothing of (it lost its data) is its
    // author's to send again: pushed from here, it would start on the server
    // as this account's, and its author could no longer reach it. What was
    // written here waits, and goes once the server holds the stream again.
    if (state.devices.empty() && !authored_here(engine, stream)) return false;
    me = engine.store.device();
    CV_TRY_ASSIGN(restoring, core_result(sync_exchange::restoring(engine, stream)));
    auto held = state.devices.find(me.to_text());
    const std::uint64_t server_holds = held == state.devices.end() ? 0 : held->second;
    // The server once took more of this computer's events than it holds
    // now: it lost the stream (restored, or started again empty). The
    // events go again below, the snapshots with the mirror step and the
    // invitations at the listing.
    CV_TRY_ASSIGN(const std::uint64_t taken, core_result(review::acked(engine.store, stream)));
    if (server_holds < taken) {
      if (auto forgot = forget_mirrored(engine.store, stream); !forgot)
        return cv::err(account::from_core(CoreError(forgot.error())));
      CV_TRY_ASSIGN(auto shared_here, core_result(review::shared_access(engine.store, stream, server.server.url)));
      if (shared_here && !shared_here->invited.empty())
        CV_TRY(core_result(review::mark_for_resend(engine.store, stream, server.server.url)));
    }
    CV_TRY(raise_acked(engine, stream, server_holds));
    CV_TRY_ASSIGN(outgoing, core_result(sync_exchange::events_to_push(engine, stream, state.devices)));
  }
  CV_TRY(push(shared, server, base + "/events", stream, outgoing));
  // A note or a question read "not sent yet" until the server took it: the
  // page reads it again now.
  const bool sent_read = std::any_of(outgoing.begin(), outgoing.end(), [](const sync_exchange::Pulled& p) {
    return p.first.kind() == model::KnownKind::Chat || p.first.kind() == model::KnownKind::AgentRequest;
  });

  std::uint64_t stored_count = 0;
  // Whether this pass first told that the server's own events were refused.
  bool told_refused = false;
  // This computer's own events pulled back in this pass, and how many it
  // sealed in the stream (counted when first needed).
  std::uint64_t own_pulled = 0;
  std::optional<std::uint64_t> own_held;
  const std::string& url = server.server.url;
  // The cursor the pull got to, for the note of a server that repeats itself.
  std::uint64_t reached = since;
  bool repeats = false;
  const auto nothing_new = [&] {
    repeats = true;
    return cv::err(repeating_error(stream));
  };
  const auto stream_id = *parse_stream_id(stream);
  // The pages after `cursor`.
  const auto pull_pages = [&](std::uint64_t cursor) -> Result<PullEnd, SyncError> {
    // A pull from the start meets the events held already, whatever set the
    // cursor back: this pass seeing the server's head below it, or an
    // earlier one that did and then found nothing on the server to pull.
    const bool from_start = cursor == 0;
    // Each event held here may come once more (a server that numbers the
    // stream anew gives them all again), with a page to spare for events
    // the log refuses; past that the server only repeats itself, whatever
    // head it tells.
    std::optional<std::uint64_t> may_repeat;
    std::uint64_t repeated = 0;
    std::size_t fresh_pages = 0;
    while (true) {
      CV_TRY_ASSIGN(auto page, sync::get_json<sync::PullResponse>(
                                   server, base + "/events?since=" + std::to_string(cursor) +
                                               "&limit=" + std::to_string(kPullPage)));
      if (page.events.empty()) return PullEnd::Whole;
      const std::uint64_t last = page.events.back().server_seq;
      const bool full = page.events.size() >= kPullPage;
      // A full page that does not move past the cursor would be asked for
      // again without end.
      if (full && last <= cursor) return nothing_new();
      CV_TRY_ASSIGN(auto decoded, sync_exchange::decode_pulled(page.events));
      // This computer's events come only from its own sealing: a pulled one
      // naming this device is never taken in, but for a stream removed here
      // and followed again, whose events sealed here the server kept.
      const std::size_t before = decoded.size();
      if (!restoring)
        std::erase_if(decoded, [&](const sync_exchange::Pulled& p) { return p.first.device() == me; });
      const std::size_t own = before - decoded.size();
      std::uint64_t stored = 0;
      {
        auto guard = platform::lock_named(shared.lock);
        Engine& engine = shared.engine;
        if (!holds(engine, stream)) return PullEnd::Gone;
        if (!may_repeat) {
          CV_TRY_ASSIGN(const log::Stream* s, core_result(engine.stream(stream)));
          may_repeat = s->size() + kPullPage;
        }
        {
          CV_TRY_ASSIGN(const log::Stream* s, core_result(engine.stream(stream)));
          if (std::any_of(decoded.begin(), decoded.end(),
                          [&](const sync_exchange::Pulled& p) { return breaks_server_chain(*s, p.first); })) {
            CV_TRY_ASSIGN(const bool first, core_result(review::tell_server_events_refused(engine.store, stream_id.to_text())));
            told_refused = told_refused || first;
          }
        }
        CV_TRY_ASSIGN(stored, core_result(sync_exchange::store_pulled_events(engine, stream, std::move(decoded))));
        repeated += before - stored;
        if (full && repeated > *may_repeat) return nothing_new();
        // A full page that stores nothing is this computer's own events
        // coming back after a push, and those only once, or, pulled from the
        // start, events held already up to the head the server told; any
        // other such page (events held already, or own ones again) brings
        // nothing new.
        if (full && stored == 0 && !(from_start && last <= state.head)) {
          own_pulled += own;
          if (own == 0) return nothing_new();
          if (!own_held) {
            CV_TRY_ASSIGN(const log::Stream* s, core_result(engine.stream(stream)));
            own_held = s->device_events(me).size();
          }
          if (own_pulled > *own_held) return nothing_new();
        }
        if (auto raised = engine.store.set_pulled_through(stream_id, last); !raised)
          return cv::err(account::from_core(CoreError(raised.error())));
        reached = std::max(reached, last);
        stored_count += stored;
      }
      if (!full) return PullEnd::Whole;
      // A server that has more than one pass should take in gives the rest
      // to the next pass, which the stored events ask for at once: the
      // other streams get their turn in between.
      if (stored > 0 && ++fresh_pages >= kPullPagesPerPass) return PullEnd::Bounded;
      cursor = last;
    }
  };
  const auto pull = [&](std::uint64_t cursor) -> Result<PullEnd, SyncError> {
    auto ended = pull_pages(cursor);
    if (!ended && repeats) {
      auto guard = platform::lock_named(shared.lock);
      shared.engine.memo<RepeatingPulls>().by_stream[stream] = {url, state.head, reached};
    }
    return ended;
  };
  // The state's head is the last event the server numbered: at the cursor,
  // with nothing pushed in this run, there is no page beyond it to ask for
  // (a head that leaves out events is caught by the device counts below).
  PullEnd pulled = PullEnd::Whole;
  if (since == 0 || state.head != since || renumbered || restoring || !outgoing.empty()) {
    {
      // A server that repeated itself to this cursor under this head is
      // not asked again until one of them moves; the status still says so.
      auto guard = platform::lock_named(shared.lock);
      auto& repeating = shared.engine.memo<RepeatingPulls>();
      auto met = repeating.by_stream.find(stream);
      if (met != repeating.by_stream.end()) {
        if (met->second == RepeatingPull{url, state.head, since}) return cv::err(repeating_error(stream));
        repeating.by_stream.erase(met);
      }
    }
    CV_TRY_ASSIGN(pulled, pull(since));
  }
  // A pull cut short at the bound of a pass has not seen what the server
  // holds past it: its counts are judged once the pages end.
  if (pulled == PullEnd::Whole && !renumbered && since > 0) {
    // A server that keeps its numbers has given by now every event it
    // counted in its state. One of another device still missing here was
    // numbered below the cursor: the server started again and its head has
    // passed the cursor since. The stream is pulled from the start, once.
    const auto shortfall = [&]() -> Result<Shortfall, SyncError> {
      Shortfall out;
      auto guard = platform::lock_named(shared.lock);
      Engine& engine = shared.engine;
      if (!holds(engine, stream)) return out;
      CV_TRY_ASSIGN(const log::Stream* s, core_result(engine.stream(stream)));
      const log::Frontier here = s->frontier();
      for (const auto& [device, count] : sync_exchange::device_frontier(state.devices)) {
        auto held = here.find(device);
        const std::uint64_t have = held == here.end() ? 0 : held->second;
        if (device != me && have < count) out[device] = count - have;
      }
      return out;
    };
    CV_TRY_ASSIGN(const Shortfall missing, shortfall());
    // Held whole, a shortfall that comes again later is news.
    bool known = false;
    if (missing.empty()) {
      CV_TRY(note_fruitless_rewind(shared, url, stream, missing));
    } else {
      CV_TRY_ASSIGN(known, fruitless_rewind(shared, url, stream, missing));
    }
    if (!missing.empty() && !known) {
      {
        auto guard = platform::lock_named(shared.lock);
        if (holds(shared.engine, stream))
          if (auto rewound = shared.engine.store.rewind_pulled(stream_id); !rewound)
            return cv::err(account::from_core(CoreError(rewound.error())));
      }
      own_pulled = 0;
      reached = 0;
      CV_TRY_ASSIGN(pulled, pull(0));
      if (pulled == PullEnd::Whole) {
        CV_TRY_ASSIGN(const Shortfall left, shortfall());
        CV_TRY(note_fruitless_rewind(shared, url, stream, left));
      }
    }
  }
  // What a stream removed here and followed again still has to give back
  // comes with the next pass.
  if (restoring && pulled != PullEnd::Bounded) {
    auto guard = platform::lock_named(shared.lock);
    CV_TRY(core_result(sync_exchange::restored(shared.engine, stream)));
  }
  return stored_count > 0 || sent_read || told_refused;
}

namespace {

// While the server holds a stream authored here, what it lists of the
// stream's invitations is what this computer would give back should the
// server lose it: an uninvitation from the account's other computer holds
// here too. A stream marked as lost keeps its record until it is given back.
Result<void, SyncError> keep_shared(Engine& engine, const std::string& url, const std::string& id,
                                    const sync::RemoteStream& listed,
                                    const std::map<std::string, sync::AccountView>& accounts) {
  if (!engine.account || listed.owner != engine.account || !authored_here(engine, id)) return {};
  CV_TRY_ASSIGN(bool lost, core_result(review::marked_for_resend(engine.store, id, url)));
  if (lost) return {};
  CV_TRY_ASSIGN(auto before, core_result(review::shared_access(engine.store, id, url)));
  review::SharedAccess now{url, {}};
  for (const auto& member : listed.members) {
    if (member == listed.owner) continue;
    review::Invited one{member, std::nullopt, std::nullopt};
    // Whose it is as last known, should the server not name it now.
    if (auto account = accounts.find(member); account != accounts.end()) {
      one.handle = account->second.handle;
      one.email = account->second.email;
      one.name = account->second.name;
    } else if (before) {
      for (const auto& m : before->invited)
        if (m.id == member) one = m;
    }
    now.invited.push_back(std::move(one));
  }
  if (!before && now.invited.empty()) return {};
  return core_result(review::set_shared_access(engine.store, id, now));
}

// The accounts the server has of `ids`, by id, asked for in one query that
// a server may answer in pages.
// `whole`, when given, tells whether the server listed every account it
// counted, so that an id it left out is one it does not have.
Result<std::map<std::string, sync::AccountView>, SyncError> accounts_named(const sync::TeamClient& server,
                                                                           const std::set<std::string>& ids,
                                                                           bool* whole = nullptr) {
  std::map<std::string, sync::AccountView> accounts;
  account::TeamQuery query;
  query.ids.assign(ids.begin(), ids.end());
  query.limit = ids.size();
  if (whole) *whole = false;
  while (query.offset < ids.size()) {
    CV_TRY_ASSIGN(auto team, sync::get_json<sync::Team>(server, account::team_path(query)));
    for (const auto& a : team.accounts) accounts[a.id] = a;
    if (team.accounts.empty() || query.offset + team.accounts.size() >= team.total) {
      if (whole) *whole = query.offset + team.accounts.size() >= team.total && accounts.size() == team.total;
      break;
    }
    query.offset += team.accounts.size();
  }
  return accounts;
}

// Whether the account the server now has under an invited id is the one
// invited: its handle, its email and its name all as kept. Any of them can
// be taken by someone who signs up first on a server started again (an
// email the server never checked, a handle freed with the old accounts),
// and a record that never learnt handle and email cannot tell. (An older
// record kept no name.)
bool same_account(const review::Invited& invited, const sync::AccountView& now) {
  return invited.id == now.id && invited.handle && invited.email &&
         account::ascii_fold_equal(*invited.handle, now.handle) && account::ascii_fold_equal(*invited.email, now.email) &&
         (!invited.name || *invited.name == now.name);
}

// The account under an invited id wears the handle and email invited and
// only its name differs: what differs is named to the author.
bool only_renamed(const review::Invited& invited, const sync::AccountView& now) {
  return invited.id == now.id && invited.handle && invited.email && invited.name &&
         account::ascii_fold_equal(*invited.handle, now.handle) &&
         account::ascii_fold_equal(*invited.email, now.email) && *invited.name != now.name;
}

// The accounts looked up beyond the invited members since the sign-in of
// the token kept beside them, by server. The engine's, as `LastLooks`.
struct CheckedHolders {
  std::map<std::string, std::pair<std::string, std::set<std::string>>> by_server;
};

// Who wears which handle, as a look-up of accounts says now. Lock held.
Result<void, SyncError> note_holders(Engine& engine, const sync::TeamClient& server,
                                     const std::map<std::string, sync::AccountView>& accounts) {
  std::vector<sync::AccountView> seen;
  for (const auto& [id, a] : accounts) seen.push_back(a);
  return core_result(review::note_holders(engine.store, server.server.url, seen, wall_now_ms()));
}

// The devices the server lists for the signed-in account: what vouches that
// an event under its handle is its own. None when the server will not say.
std::vector<review::ListedDevice> my_devices(const sync::TeamClient& server) {
  std::vector<review::ListedDevice> out;
  auto listed = sync::call_json(server, "GET", "/v1/me/devices", std::nullopt);
  if (!listed || !listed->is_array()) return out;
  for (const auto& d : *listed) {
    if (!d.is_object() || !d.value("device", nlohmann::json()).is_string()) continue;
    const auto& at = d.value("signedInMs", nlohmann::json());
    out.push_back({d["device"].get<std::string>(),
                   at.is_number_unsigned() ? std::optional<std::uint64_t>(at.get<std::uint64_t>()) : std::nullopt});
  }
  return out;
}

// "the invitation of bob", "the invitations of bob and carol".
std::string invitations_of(const std::vector<review::Invited>& who) {
  std::string names;
  for (std::size_t i = 0; i < who.size(); ++i) {
    if (i) names += i + 1 == who.size() ? " and " : ", ";
    names += who[i].handle.value_or(who[i].id);
  }
  return (who.size() == 1 ? "the invitation of " : "the invitations of ") + names + " to this stream";
}

// "The team server no longer holds the invitation of bob to this stream, and "
std::string no_longer(const std::vector<review::Invited>& who) {
  return "The team server no longer holds " + invitations_of(who) + ", and ";
}

// Who holds the accounts' ids or handles now: "Bo Stranger, bob, bo@x.org; ...".
// The handle too: the one who holds an id now may give the email of the one
// invited.
std::string whose(const std::vector<const sync::AccountView*>& now) {
  std::string out;
  for (const auto* a : now) out += (out.empty() ? "" : "; ") + a->name + ", " + a->handle + ", " + a->email;
  return out;
}

std::string unknown_sentence(const std::vector<review::Invited>& gone) {
  return no_longer(gone) + "no longer knows " + (gone.size() == 1 ? "that account" : "those accounts") +
         ": invite again with Reviewers… once the team server has " + (gone.size() == 1 ? "it" : "them") + " again.";
}

std::string taken_sentence(const std::vector<review::Invited>& others, const std::vector<const sync::AccountView*>& now) {
  return no_longer(others) + (others.size() == 1 ? "that account is" : "those accounts are") + " someone else's now (" +
         whose(now) + "): choose with Reviewers… whom to invite.";
}

// "The team server no longer holds the invitation of bob to this stream, and
// the account with that id, handle and email goes by another name now
// (Bo Stranger, not Bob), so it may be someone else's: ..."
std::string renamed_sentence(const std::vector<review::Invited>& who, const std::vector<const sync::AccountView*>& now) {
  std::string names;
  for (std::size_t i = 0; i < who.size(); ++i)
    names += (i ? "; " : "") + now[i]->name + ", not " + who[i].name.value_or("");
  const bool one = who.size() == 1;
  return no_longer(who) + (one ? "the account with that id, handle and email goes by another name now ("
                               : "the accounts with those ids, handles and emails go by other names now (") +
         names + "), so " + (one ? "it" : "they") + " may be someone else's: choose with Reviewers… whom to invite.";
}

// "After the team server started again, bob was invited again as before."
std::string invited_again_sentence(const std::vector<review::Invited>& who) {
  std::string names;
  for (std::size_t i = 0; i < who.size(); ++i) {
    if (i) names += i + 1 == who.size() ? " and " : ", ";
    names += who[i].handle.value_or(who[i].id);
  }
  return "After the team server started again, " + names + (who.size() == 1 ? " was" : " were") +
         " invited again as before.";
}

std::string joined(const std::vector<std::string>& sentences) {
  std::string out;
  for (const auto& s : sentences)
    if (!s.empty()) out += (out.empty() ? "" : " ") + s;
  return out;
}

// A stream the server lost (sync_stream marked it) gets the invitations it
// had back once the server lists it again, each to the account it went to.
// What cannot be given back, an account the server no longer knows, or one
// whose id now names someone else (or that the server will not say), or an
// invitation it refuses, the author reads on the review bar; a server that
// cannot be reached leaves the mark for the next pass.
// Gives the ids of the streams it handled, whose listing is now behind.
Result<std::set<std::string>, SyncError> give_back_invitations(Shared shared, const sync::TeamClient& server,
                                                               const sync::StreamListing& listing) {
  const std::string& url = server.server.url;
  struct Lost {
    std::string id;
    std::vector<review::Invited> missing;
    // What was kept of the stream's sharing when it was read: changed by the
    // time the pass tells, the author chose again meanwhile.
    std::optional<review::SharedAccess> had;
  };
  std::vector<Lost> lost;
  {
    auto guard = platform::lock_named(shared.lock);
    Engine& engine = shared.engine;
    for (const auto& listed : listing.streams) {
      const std::string id = canonical(listed.id);
      if (!engine.account || listed.owner != engine.account || !holds(engine, id)) continue;
      CV_TRY_ASSIGN(bool marked, core_result(review::marked_for_resend(engine.store, id, url)));
      if (!marked) continue;
      CV_TRY_ASSIGN(auto had, core_result(review::shared_access(engine.store, id, url)));
      Lost one{id, {}, had};
      if (had)
        for (const auto& m : had->invited)
          if (std::find(listed.members.begin(), listed.members.end(), m.id) == listed.members.end())
            one.missing.push_back(m);
      lost.push_back(std::move(one));
    }
  }
  std::set<std::string> handled;
  for (const auto& [id, missing, had] : lost) {
    std::optional<std::string> told;
    std::vector<review::Invited> unknown;
    std::string rest;
    if (!missing.empty()) {
      std::set<std::string> ids;
      for (const auto& m : missing) ids.insert(m.id);
      std::optional<SyncError> refused;
      // Invited again only where the server's account is the one invited:
      // a server started again hands out ids anew.
      std::vector<review::Invited> known, gone, others, unsure, renamed;
      // Who holds the ids of `others`, `unsure` and `renamed` now, in order.
      std::vector<const sync::AccountView*> holders, unsure_holders, renamed_holders;
      auto team = accounts_named(server, ids);
      if (!team && team.error().kind != SyncError::Kind::Refused) return cv::err(std::move(team).error());
      if (team) {
        auto guard = platform::lock_named(shared.lock);
        CV_TRY(note_holders(shared.engine, server, *team));
      }
      if (team)
        for (const auto& m : missing) {
          auto now = team->find(m.id);
          if (now == team->end()) {
            gone.push_back(m);
          } else if (same_account(m, now->second)) {
            known.push_back(m);
          } else if (only_renamed(m, now->second)) {
            renamed.push_back(m);
            renamed_holders.push_back(&now->second);
          } else if (m.handle && m.email) {
            others.push_back(m);
            holders.push_back(&now->second);
          } else {
            unsure.push_back(m);
            unsure_holders.push_back(&now->second);
          }
        }
      if (!known.empty()) {
        account::AccessChange change;
        for (const auto& m : known) change.invite.push_back(m.id);
        if (auto sent = account::post_access(server, id, change); !sent) {
          if (sent.error().kind != SyncError::Kind::Refused) return cv::err(std::move(sent).error());
          refused = std::move(sent).error();
        }
      }
      std::vector<std::string> said;
      // Told once, as the record of what was lost is: the author learns
      // that the sharing stands again without choosing anyone.
      if (!known.empty() && !refused) said.push_back(invited_again_sentence(known));
      if (!team)
        said.push_back(no_longer(missing) + "would not say whose " +
                       (missing.size() == 1 ? "that account is" : "those accounts are") + " now (" +
                       team.error().to_string() + "): choose with Reviewers… whom to invite.");
      if (refused)
        said.push_back(no_longer(known) + "did not take " + (known.size() == 1 ? "it" : "them") + " again (" +
                       refused->to_string() + "): invite again with Reviewers…");
      if (!others.empty()) said.push_back(taken_sentence(others, holders));
      if (!renamed.empty()) said.push_back(renamed_sentence(renamed, renamed_holders));
      if (!unsure.empty())
        said.push_back(no_longer(unsure) + "this computer cannot tell whether " +
                       (unsure.size() == 1 ? "that account is" : "those accounts are") + " still the one invited (" +
                       whose(unsure_holders) + " now): choose with Reviewers… whom to invite.");
      // The accounts the server did not know go last, and are kept: once
      // someone else has their id or handle there, that is told instead.
      unknown = gone;
      rest = joined(said);
      if (!gone.empty()) said.push_back(unknown_sentence(gone));
      if (!said.empty()) told = joined(said);
    }
    auto guard = platform::lock_named(shared.lock);
    // Another pass may have read the mark too: the one that finds it still
    // set tells, the other is late. What a late pass told once the author
    // chose again (Reviewers…, which clears what was told, and may leave the
    // sharing as it was) would stand for good.
    CV_TRY_ASSIGN(const bool still_marked, core_result(review::marked_for_resend(shared.engine.store, id, url)));
    CV_TRY_ASSIGN(const auto has, core_result(review::shared_access(shared.engine.store, id, url)));
    if (still_marked && has == had)
      CV_TRY(core_result(review::set_lost_access(shared.engine.store, id, url, told, unknown, rest)));
    if (still_marked) CV_TRY(core_result(review::clear_resend(shared.engine.store, id)));
    handled.insert(id);
  }
  return handled;
}

// How the accounts told unknown were last looked for on a server: the
// team's size then, and the passes to wait before looking again while it
// stays the same.
struct LastLook {
  std::set<std::string> ids, handles;
  std::uint64_t team_size = 0;
  std::uint64_t wait = 0;  // passes left before the next look
  std::uint64_t gap = 0;   // the wait set after the last look
};
// The engine's, by server, as the rest of what it knows: an engine opened
// again in the same process looks at once, as a program started again
// does. Kept with the engine lock held.
struct LastLooks {
  std::map<std::string, LastLook> by_server;
};
inline constexpr std::uint64_t kLongestLookGap = 63;

// Whether this pass looks for `ids` and `handles` again. One small request
// tells the team's size: someone who signs up (or leaves) changes it, and
// is looked for at once and at the next pass; while it stands the look-ups
// come further and further apart (1, 3, 7, ... up to 63 passes skipped),
// for changes that leave the size as it was. A server that will not tell
// its size is looked at on every pass. Nothing to look for ends the pacing.
Result<bool, SyncError> look_again(Shared shared, const sync::TeamClient& server, const std::set<std::string>& ids,
                                   const std::set<std::string>& handles) {
  const std::string& url = server.server.url;
  if (ids.empty()) {
    auto guard = platform::lock_named(shared.lock);
    shared.engine.memo<LastLooks>().by_server.erase(url);
    return false;
  }
  account::TeamQuery query;
  query.limit = 1;
  auto team = sync::get_json<sync::Team>(server, account::team_path(query));
  if (!team && team.error().kind != SyncError::Kind::Refused) return cv::err(std::move(team).error());
  auto guard = platform::lock_named(shared.lock);
  LastLook& last = shared.engine.memo<LastLooks>().by_server[url];
  const bool changed = !team || last.ids != ids || last.handles != handles || last.team_size != team->total;
  if (!changed && last.wait > 0) {
    --last.wait;
    return false;
  }
  last.gap = changed ? 0 : std::min(last.gap * 2 + 1, kLongestLookGap);
  last.wait = last.gap;
  last.ids = ids;
  last.handles = handles;
  last.team_size = team ? team->total : 0;
  return true;
}

// The accounts the author was told the server no longer knew, looked for
// again while that is told (as `look_again` paces it): one whose id or
// handle someone else has there now is told so, since "no longer knows that
// account" is no longer the whole truth. Gives the ids of the streams told
// anew.
Result<std::set<std::string>, SyncError> retell_unknown(Shared shared, const sync::TeamClient& server,
                                                        const sync::StreamListing& listing) {
  const std::string& url = server.server.url;
  std::vector<std::pair<std::string, review::LostAccess>> told;
  {
    auto guard = platform::lock_named(shared.lock);
    Engine& engine = shared.engine;
    for (const auto& listed : listing.streams) {
      const std::string id = canonical(listed.id);
      if (!engine.account || listed.owner != engine.account || !holds(engine, id)) continue;
      CV_TRY_ASSIGN(auto lost, core_result(review::lost_access(engine.store, id)));
      if (lost && lost->server == url && !lost->unknown.empty()) told.emplace_back(id, std::move(*lost));
    }
  }
  std::set<std::string> retold;
  std::set<std::string> ids, handles;
  for (const auto& [id, lost] : told)
    for (const auto& m : lost.unknown) {
      ids.insert(m.id);
      if (m.handle) handles.insert(*m.handle);
    }
  CV_TRY_ASSIGN(const bool look, look_again(shared, server, ids, handles));
  if (!look) return retold;
  // A server that will not say leaves what was told as it was.
  auto by_id = accounts_named(server, ids);
  if (!by_id) {
    if (by_id.error().kind != SyncError::Kind::Refused) return cv::err(std::move(by_id).error());
    return retold;
  }
  std::map<std::string, sync::AccountView, std::less<>> by_handle;
  for (const auto& handle : handles) {
    account::TeamQuery query;
    query.query = handle;
    auto found = sync::get_json<sync::Team>(server, account::team_path(query));
    if (!found) {
      if (found.error().kind != SyncError::Kind::Refused) return cv::err(std::move(found).error());
      continue;
    }
    for (const auto& a : found->accounts)
      if (account::ascii_fold_equal(a.handle, handle)) by_handle.emplace(handle, a);
  }
  {
    // Whoever the look-ups found wears those handles now, as the give-back
    // noted when it looked: old work under them stays named as its writer's.
    std::map<std::string, sync::AccountView> seen = *by_id;
    for (const auto& [handle, a] : by_handle) seen.emplace(a.id, a);
    auto guard = platform::lock_named(shared.lock);
    CV_TRY(note_holders(shared.engine, server, seen));
  }
  for (const auto& [id, lost] : told) {
    std::vector<review::Invited> still, taken, worn, again;
    std::vector<const sync::AccountView*> taken_by, worn_by, again_as;
    for (const auto& m : lost.unknown) {
      auto now = by_id->find(m.id);
      auto wearer = m.handle ? by_handle.find(*m.handle) : by_handle.end();
      // Someone else has the id, or the handle. Worn under the email
      // invited, it is the account made again: the author is told it is
      // there, to invite it again, and it is looked for no more.
      if (now != by_id->end() && !same_account(m, now->second)) {
        taken.push_back(m);
        taken_by.push_back(&now->second);
      } else if (now != by_id->end()) {
        again.push_back(m);
        again_as.push_back(&now->second);
      } else if (wearer != by_handle.end() &&
                 !(m.email && account::ascii_fold_equal(*m.email, wearer->second.email))) {
        worn.push_back(m);
        worn_by.push_back(&wearer->second);
      } else if (wearer != by_handle.end()) {
        again.push_back(m);
        again_as.push_back(&wearer->second);
      } else {
        still.push_back(m);
      }
    }
    if (taken.empty() && worn.empty() && again.empty()) continue;
    std::vector<std::string> said{lost.rest};
    if (!taken.empty()) said.push_back(taken_sentence(taken, taken_by));
    if (!worn.empty())
      said.push_back(no_longer(worn) + (worn.size() == 1 ? "that handle is" : "those handles are") +
                     " someone else's now (" + whose(worn_by) + "): choose with Reviewers… whom to invite.");
    if (!again.empty())
      said.push_back(no_longer(again) + "has " +
                     (again.size() == 1 ? "an account under that handle and email"
                                        : "accounts under those handles and emails") +
                     " again (" + whose(again_as) + "): invite " + (again.size() == 1 ? "it" : "them") +
                     " again with Reviewers…");
    const std::string rest = joined(said);
    if (!still.empty()) said.push_back(unknown_sentence(still));
    auto guard = platform::lock_named(shared.lock);
    // The author may have chosen again meanwhile (Reviewers…), which clears it.
    CV_TRY_ASSIGN(const auto now, core_result(review::lost_access(shared.engine.store, id)));
    if (now != lost) continue;
    CV_TRY(core_result(review::set_lost_access(shared.engine.store, id, url, joined(said), still, rest)));
    retold.insert(id);
  }
  return retold;
}

// What the last pass's listing said of each stream, as far as its review
// and sharing go, per server, account and computer; the streams whose word
// changed since (listed anew, listed no more, or other members, visibility
// or review).
std::vector<std::string> listing_changes(const std::string& url, const std::optional<std::string>& account,
                                         const model::DeviceId& device, const sync::StreamListing& listing) {
  using Word = std::tuple<std::string, std::vector<std::string>, std::optional<std::string>>;
  static std::mutex lock;
  static std::map<std::tuple<std::string, std::string, std::string>, std::map<std::string, Word>> last;
  std::map<std::string, Word> now;
  for (const auto& s : listing.streams) now[canonical(s.id)] = Word{s.visibility, s.members, s.review};
  std::lock_guard hold(lock);
  auto [it, first] = last.try_emplace(std::make_tuple(url, account.value_or(""), device.to_text()));
  std::vector<std::string> changed;
  if (!first) {
    for (const auto& [id, word] : now)
      if (auto was = it->second.find(id); was == it->second.end() || was->second != word) changed.push_back(id);
    for (const auto& [id, word] : it->second)
      if (!now.count(id)) changed.push_back(id);
  }
  it->second = std::move(now);
  return changed;
}

// A teammate's stream the listing names no more is one the server no longer
// shares with this account (the author took it off, or the server lost the
// invitation): this account is no longer among whom its verdicts count
// from, whatever the last listing of it said, so that a request for changes
// given here holds the stream back no longer on this computer either. The
// next listing that names it again says whom it is shared with.
Result<void, SyncError> drop_unlisted_self(Engine& engine, const std::string& url, const sync::StreamListing& listing,
                                           std::set<std::string>& changed) {
  if (!engine.account) return {};
  std::set<std::string> listed;
  for (const auto& s : listing.streams) listed.insert(canonical(s.id));
  for (const auto& [sid, stream] : engine.streams) {
    const std::string id = sid.to_text();
    if (listed.count(id)) continue;
    CV_TRY_ASSIGN(auto access, core_result(review::stream_access(engine.store, id)));
    if (!access || access->server != url || !access->shares_with(engine.author)) continue;
    CV_TRY_ASSIGN(const bool mine, core_result(engine.is_author(id)));
    if (mine) continue;
    if (access->visibility == "team") access->visibility = "private";
    std::erase(access->members, engine.author);
    CV_TRY(core_result(review::set_stream_access(engine.store, id, *access)));
    changed.insert(id);
  }
  return {};
}

}  // namespace

// Keeps whom each listed stream held here is shared with, the invited
// accounts named by the handles their events carry, so that the review
// status counts verdicts only from them. Gives the ids whose record changed.
Result<std::set<std::string>, SyncError> record_access(Shared shared, const sync::TeamClient& server,
                                      const sync::StreamListing& listing, const std::set<std::string>& given_back) {
  std::vector<const sync::RemoteStream*> held;
  {
    auto guard = platform::lock_named(shared.lock);
    for (const auto& listed : listing.streams)
      if (holds(shared.engine, listed.id)) held.push_back(&listed);
  }
  std::set<std::string> ids;
  for (const auto* listed : held)
    if (listed->visibility != "team") ids.insert(listed->members.begin(), listed->members.end());
  // Who wears each handle is looked up once a sign-in beyond the invited
  // members: the members of the streams open to the team, and the accounts
  // last seen wearing a handle here. A server started again empty signs
  // everyone out and may give the handles to others: a computer that was
  // never invited still tells old work as its writer's.
  std::set<std::string> checks;
  {
    auto guard = platform::lock_named(shared.lock);
    for (const auto* listed : held)
      if (listed->visibility == "team") checks.insert(listed->members.begin(), listed->members.end());
    CV_TRY_ASSIGN(const auto worn, core_result(review::last_holders(shared.engine.store, server.server.url)));
    checks.insert(worn.begin(), worn.end());
    const auto& checked = shared.engine.memo<CheckedHolders>().by_server[server.server.url];
    std::erase_if(checks, [&](const std::string& id) {
      return ids.count(id) || (checked.first == server.server.token && checked.second.count(id));
    });
  }
  std::set<std::string> asked = ids;
  asked.insert(checks.begin(), checks.end());
  bool whole = false;
  auto looked = accounts_named(server, asked, &whole);
  // Only the invited members' look-up answers for the pass.
  if (!looked && (!ids.empty() || looked.error().kind != SyncError::Kind::Refused)) return cv::err(std::move(looked).error());
  const auto seen = looked ? std::move(*looked) : std::map<std::string, sync::AccountView>();
  std::map<std::string, sync::AccountView> accounts;
  for (const auto& id : ids)
    if (auto it = seen.find(id); it != seen.end()) accounts.emplace(id, it->second);
  const auto devices = my_devices(server);
  auto guard = platform::lock_named(shared.lock);
  Engine& engine = shared.engine;
  CV_TRY(note_holders(engine, server, seen));
  if (looked && !checks.empty()) {
    std::set<std::string> gone;
    for (const auto& id : checks)
      if (!seen.count(id)) gone.insert(id);
    if (whole) CV_TRY(core_result(review::note_gone(engine.store, server.server.url, gone, wall_now_ms())));
    auto& checked = engine.memo<CheckedHolders>().by_server[server.server.url];
    if (checked.first != server.server.token) checked = {server.server.token, {}};
    checked.second.insert(checks.begin(), checks.end());
  }
  CV_TRY(core_result(review::note_signed_in(engine.store, server.server.url, devices, wall_now_ms())));
  std::set<std::string> changed;
  for (const auto* listed : held) {
    const std::string id = canonical(listed->id);
    review::StreamAccess access{listed->visibility, {}, server.server.url};
    for (const auto& member : listed->members)
      if (auto it = accounts.find(member); it != accounts.end()) access.members.push_back(it->second.handle);
    CV_TRY_ASSIGN(const auto access_before, core_result(review::stream_access(engine.store, id)));
    CV_TRY_ASSIGN(const auto shared_before, core_result(review::shared_access(engine.store, id, server.server.url)));
    CV_TRY(core_result(review::set_stream_access(engine.store, id, access)));
    if (!given_back.count(id)) CV_TRY(keep_shared(engine, server.server.url, id, *listed, accounts));
    CV_TRY_ASSIGN(const auto shared_after, core_result(review::shared_access(engine.store, id, server.server.url)));
    // A first record is news only when it shares the stream with someone.
    const bool access_changed = access_before ? *access_before != access
                                              : !access.members.empty() || access.visibility == "team";
    if (access_changed || shared_before != shared_after) changed.insert(id);
  }
  CV_TRY(drop_unlisted_self(engine, server.server.url, listing, changed));
  return changed;
}

Result<std::vector<std::string>, SyncError> sync_listing(Shared shared, const sync::TeamClient& server,
                                                         std::optional<SyncError>* held_back) {
  std::optional<std::string> lister;
  model::DeviceId device;
  {
    auto guard = platform::lock_named(shared.lock);
    lister = shared.engine.account;
    device = shared.engine.store.device();
  }
  const std::uint64_t writes = sync::team_writes();
  auto listed = sync::get_json<sync::StreamListing>(server, "/v1/streams");
  if (listed) keep_pass_listing(server.server.url, lister, device, listed->streams, writes);
  // The listing answers for the whole of sync: a server that refuses it
  // syncs nothing (one without sync routes), which reads as away, where a
  // refused stream or step leaves the rest going.
  if (!listed && listed.error().kind == SyncError::Kind::Refused)
    return cv::err(SyncError::core(listed.error().to_string()));
  CV_TRY_ASSIGN(auto listing, std::move(listed));
  std::vector<std::string> followed;
  std::vector<std::string> publish;
  {
    auto guard = platform::lock_named(shared.lock);
    Engine& engine = shared.engine;
    const std::optional<std::string> me = engine.account;
    std::set<std::string> local;
    for (const auto& s : engine.list_streams()) local.insert(s.id);
    for (const auto& listed : listing.streams) {
      if (!me || !listed.owner || *listed.owner != *me) continue;
      const std::string id = canonical(listed.id);
      if (!local.count(id)) {
        CV_TRY_ASSIGN(bool removed, core_result(remove::is_removed(engine, id)));
        if (!removed) {
          CV_TRY(core_result(sync_exchange::follow_stream(engine, id)));
          followed.push_back(id);
          continue;
        }
      }
      if (listed.visibility == "team") continue;
      auto held = engine.stream(id);
      if (!held) continue;
      if (track::landed(**held)) publish.push_back(id);
    }
  }
  for (const auto& id : publish) CV_TRY(account::post_access(server, id, account::AccessChange{"team", {}, {}}));
  CV_TRY_ASSIGN(auto given_back, give_back_invitations(shared, server, listing));
  CV_TRY_ASSIGN(const auto retold, retell_unknown(shared, server, listing));
  // A server that will not say who its accounts are leaves what was kept of
  // each stream's sharing as it was; the streams just followed still come,
  // and the refusal is what the pass tells.
  auto recorded = record_access(shared, server, listing, given_back);
  if (!recorded && recorded.error().kind != SyncError::Kind::Refused) return cv::err(std::move(recorded).error());
  for (const auto& id : followed) {
    auto synced = sync_stream(shared, server, id, 0);
    if (synced) continue;
    // One followed stream held back or refused leaves the others going.
    const auto kind = synced.error().kind;
    if (!held_back || kind == SyncError::Kind::Unreachable || kind == SyncError::Kind::SignedOut)
      return cv::err(std::move(synced).error());
    if (!*held_back) *held_back = std::move(synced).error();
  }
  if (!recorded) return cv::err(std::move(recorded).error());
  // Open pages read a stream's review and sharing again when the server
  // changed who is invited, what it lists, or what it no longer holds.
  std::set<std::string> changed = std::move(*recorded);
  changed.insert(given_back.begin(), given_back.end());
  changed.insert(retold.begin(), retold.end());
  std::optional<std::string> me;
  {
    auto guard = platform::lock_named(shared.lock);
    me = shared.engine.account;
  }
  keep_listing(server.server.url, me, device, listing.streams);
  for (const auto& id : listing_changes(server.server.url, me, device, listing)) changed.insert(id);
  auto guard = platform::lock_named(shared.lock);
  for (const auto& id : changed)
    if (holds(shared.engine, id) && std::find(followed.begin(), followed.end(), id) == followed.end())
      followed.push_back(id);
  return followed;
}

namespace {

// How long the first exchange of a pass waits on a server that sends
// nothing at all.
constexpr std::chrono::seconds kFirstAnswerWait{5};

// Until the server has answered once in a pass, an exchange that hears
// nothing for kFirstAnswerWait ends: a server that stopped answering with
// its port still open reads as away within seconds, not after the whole
// limit of a request. Once it answered it is there, and the usual limits
// hold (a large push may take its time).
class FirstAnswer final : public sync::HttpTransport {
 public:
  explicit FirstAnswer(std::shared_ptr<sync::HttpTransport> inner) : inner_(std::move(inner)) {}
  Result<sync::HttpReply, sync::HttpFailure> send(const sync::HttpRequest& request,
                                                  const sync::BodySink* sink) override {
    if (answered_.load()) return inner_->send(request, sink);
    sync::HttpRequest first = request;
    if (first.stall.count() == 0 || first.stall > kFirstAnswerWait) first.stall = kFirstAnswerWait;
    auto reply = inner_->send(first, sink);
    if (reply) answered_.store(true);
    return reply;
  }

 private:
  std::shared_ptr<sync::HttpTransport> inner_;
  std::atomic<bool> answered_{false};
};

// The pass; its mirror step only `with_mirror`, after every other step and
// outside the one-pass-at-a-time lock, so that a push to a server that is
// slow to take it holds neither a command's pass nor the listing.
Result<SyncReport, SyncError> pass(Shared shared, bool with_mirror, SyncReport* partial,
                                   const std::function<void(const std::string&)>& told = {}) {
  // One pass at a time: a pass asked for by a command (set_reviewers) while
  // the sync thread's runs would push the same events at the same moment.
  static std::mutex passes;
  std::optional<sync::TeamClient> server;
  SyncReport report;
  std::optional<SyncError> first_error;
  // A stream the server refuses holds back neither the others nor the
  // listing; a server that cannot be reached ends the pass at once, since
  // every later request would wait out its limit too and the sync status
  // would read online for minutes while nothing gets through. So does one
  // that signed this computer out: it refuses every later request as well,
  // until the user signs in again.
  auto keep = [&](SyncError e) {
    const bool away = e.kind == SyncError::Kind::Unreachable || e.kind == SyncError::Kind::SignedOut;
    if (!first_error) first_error = std::move(e);
    return away;
  };
  bool away = false;
  // Who wore each handle and which devices are the account's, as this
  // computer knew it before the pass: the look-ups of the pass may change
  // it, and with it how old work reads on every shared stream.
  auto history = [&]() -> std::optional<review::HandleHistory> {
    auto guard = platform::lock_named(shared.lock);
    auto read = review::handle_history(shared.engine.store);
    if (!read) return std::nullopt;
    return std::move(read).value();
  };
  const auto history_before = history();
  // What the pass changed, told also when it ends with a failure.
  const auto names_changed = [&](SyncReport& r) {
    if (history() == history_before) return;
    for (auto& id : shared_held(shared))
      if (std::find(r.changed.begin(), r.changed.end(), id) == r.changed.end()) r.changed.push_back(std::move(id));
  };
  {
    std::lock_guard one_pass(passes);
    std::optional<sync::TeamServer> found;
    std::vector<std::pair<model::StreamId, std::uint64_t>> rows;
    {
      auto guard = platform::lock_named(shared.lock);
      Engine& engine = shared.engine;
      CV_TRY_ASSIGN(found, account::team_server(engine));
      if (!found) return cv::err(SyncError::not_set_up());
      // What an earlier pass listed is not what this one finds.
      keep_pass_listing(found->url, engine.account, engine.store.device(), std::nullopt);
      auto store_error = [](const auto& e) { return cv::err(account::from_core(CoreError(e))); };
      auto shared_rows = engine.store.shared_streams();
      if (!shared_rows) return store_error(shared_rows.error());
      std::vector<std::string> known;
      for (const auto& [id, n] : *shared_rows) known.push_back(id.to_text());
      for (const auto& id : sync_exchange::unshared_own_streams(known, engine.list_streams())) {
        CV_TRY_ASSIGN(const log::Stream* s, core_result(engine.stream(id)));
        if (auto added = engine.store.share_stream(s->id()); !added) return store_error(added.error());
      }
      auto again = engine.store.shared_streams();
      if (!again) return store_error(again.error());
      rows = std::move(*again);
    }
    server = sync::TeamClient{std::move(*found), std::make_shared<FirstAnswer>(sync::http_agent())};
    for (const auto& [id, since] : rows) {
      auto synced = sync_stream(shared, *server, id.to_text(), since);
      if (!synced) {
        if ((away = keep(std::move(synced).error()))) break;
      } else if (*synced) {
        report.changed.push_back(id.to_text());
      }
    }
    if (!away) {
      std::optional<SyncError> held_back;
      auto followed = sync_listing(shared, *server, &held_back);
      // The listing answers for the whole of sync: its failure is the
      // pass's, over a stream's refusal before it (a server that refuses
      // every request refuses the sync, not one stream).
      if (!followed) {
        first_error.reset();
        away = keep(std::move(followed).error());
      }
      else report.changed.insert(report.changed.end(), followed->begin(), followed->end());
      if (followed && held_back) keep(std::move(*held_back));
    }
  }
  if (told)
    for (const auto& id : report.changed) told(id);
  if (with_mirror && !away)
    if (auto mirrored = mirror_step(shared, *server); !mirrored) keep(std::move(mirrored).error());
  names_changed(report);
  if (first_error) {
    if (partial) *partial = std::move(report);
    return cv::err(std::move(*first_error));
  }
  return report;
}

}  // namespace

std::vector<std::string> shared_held(Shared shared) {
  std::vector<std::string> out;
  auto guard = platform::lock_named(shared.lock);
  auto rows = shared.engine.store.shared_streams();
  if (!rows) return out;
  for (const auto& [id, since] : *rows)
    if (shared.engine.streams.count(id)) out.push_back(id.to_text());
  return out;
}

Result<SyncReport, SyncError> sync_all(Shared shared, SyncReport* partial,
                                       const std::function<void(const std::string&)>& told) {
  return pass(shared, true, partial, told);
}

Result<SyncReport, SyncError> sync_now(Shared shared) { return pass(shared, false, nullptr); }

Result<bool, SyncError> share_stream(Shared shared, std::string_view stream) {
  std::optional<sync::TeamServer> found;
  std::uint64_t since = 0;
  {
    auto guard = platform::lock_named(shared.lock);
    CV_TRY_ASSIGN(found, account::team_server(shared.engine));
    if (!found) return cv::err(SyncError::not_set_up());
    auto rows = shared.engine.store.shared_streams();
    if (!rows) return cv::err(account::from_core(CoreError(rows.error())));
    auto id = parse_stream_id(stream);
    for (const auto& [row, n] : *rows)
      if (id && row == *id) since = n;
  }
  return sync_stream(shared, sync::TeamClient::make(std::move(*found)), stream, since);
}

}  // namespace cv::core::sync_pass
