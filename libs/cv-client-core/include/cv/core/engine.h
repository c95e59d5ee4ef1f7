// Engine: the state of the client core — the store, who "I" am (author and
// signed-in account), the log of every stream and the memos of the features —
// with construction, lookup, sealing, summaries, stream creation, turn
// queries and chat. One per process; desktop setup builds it with
// Engine::open, closes interrupted turns and shares it behind the mutex
// "engine lock". Not thread-safe by itself: call with that lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/event_view.h"
#include "cv/core/services.h"
#include "cv/core/stream_summary.h"
#include "cv/core/turn_queries.h"
#include "cv/log/stream.h"
#include "cv/model/records.h"
#include "cv/platform/result.h"
#include "cv/store/store.h"

namespace cv::core {

// The kind each payload record is sealed under (AgentMessage also serves
// thought: see Engine::seal_thought).
model::KnownKind kind_of(const model::StreamMeta&);
model::KnownKind kind_of(const model::TurnStart&);
model::KnownKind kind_of(const model::TurnEnd&);
model::KnownKind kind_of(const model::TurnReverted&);
model::KnownKind kind_of(const model::Detour&);
model::KnownKind kind_of(const model::SessionForked&);
model::KnownKind kind_of(const model::Prompt&);
model::KnownKind kind_of(const model::Attachment&);
model::KnownKind kind_of(const model::AgentMessage&);
model::KnownKind kind_of(const model::ToolCall&);
model::KnownKind kind_of(const model::ToolResult&);
model::KnownKind kind_of(const model::Permission&);
model::KnownKind kind_of(const model::FileChange&);
model::KnownKind kind_of(const model::HumanEdit&);
model::KnownKind kind_of(const model::HeadMoved&);
model::KnownKind kind_of(const model::Comment&);
model::KnownKind kind_of(const model::GateResult&);
model::KnownKind kind_of(const model::CommitObserved&);
model::KnownKind kind_of(const model::Rewrite&);
model::KnownKind kind_of(const model::Annotation&);
model::KnownKind kind_of(const model::ContextSummary&);
model::KnownKind kind_of(const model::StreamOrigin&);
model::KnownKind kind_of(const model::AgentRequest&);
model::KnownKind kind_of(const model::LandIntent&);
model::KnownKind kind_of(const model::AgentQuestion&);

struct StreamIdHash {
  std::size_t operator()(const model::StreamId& id) const;
};

// The memo of Engine::summarize_stream: summaries by stream with the
// stream's version, for the identity they were built for.
struct SummaryMemo {
  struct Identity {
    std::optional<std::string> account;
    model::DeviceId device;
    std::string author;
    review::HandleHistory handles;  // whose verdicts are whose
    bool operator==(const Identity&) const = default;
  };
  std::optional<Identity> identity;
  std::unordered_map<model::StreamId, std::pair<std::uint64_t, StreamSummary>, StreamIdHash> entries;
};

// What the watch thread found of a stream's branch.
struct BranchChange {
  enum class Type { Gone, Back, Moved };
  Type type = Type::Gone;
  std::string branch;  // Moved: the branch the work now lies on
};

inline constexpr std::string_view kInterruptedError = "interrupted: Corvane stopped during this turn";

class Engine {
 public:
  // Loads every stored stream, then reads the stored account: the author is
  // the account's handle when signed in, else `fallback_author`. Errors:
  // CoreError::Store. `progress` hears how many of the stored streams are
  // read and verified (Store::load_streams).
  static Result<Engine, CoreError> open(store::Store store, std::string fallback_author,
                                        const store::Store::LoadProgress& progress = {});

  Engine(Engine&&) noexcept = default;
  Engine& operator=(Engine&&) noexcept = default;

  // --- State (read and written directly by the core's features) ---
  store::Store store;
  std::string author;
  std::optional<std::string> account;
  std::map<model::StreamId, log::Stream> streams;
  std::optional<std::filesystem::path> projects_dir;
  // Events still to be put into the full-text index; filled by the first
  // pass of the search-index thread.
  std::optional<std::vector<std::pair<model::StreamId, model::EventId>>> search_backlog;
  mutable SummaryMemo summary_memo;
  Services services;

  // The memo a feature keeps in the engine (steps, commit identities, agent
  // runs, shown events, review status...): one value per type T, created
  // empty on first use and living as long as the engine. The feature decides
  // what it holds and when it is stale.
  template <class T>
  T& memo() const {
    auto& slot = memos_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  // --- Lookup ---
  // The stream named by the id text (any standard UUID form); never null on
  // success, valid until the stream map changes. UnknownStream carries the
  // text unchanged.
  Result<const log::Stream*, CoreError> stream(std::string_view id) const;
  Result<log::Stream*, CoreError> stream_mut(std::string_view id);

  // --- Sealing ---
  // Encodes the payload, builds the next header of this device, stores the
  // event, offers it to the search index, links it into the log and renders
  // it. Errors: UnknownStream, Codec, Store (then nothing exists).
  template <class R>
  Result<EventView, CoreError> seal(std::string_view stream, const R& payload, const model::TxnId& txn,
                                    std::uint64_t now_ms) {
    return seal_bytes(stream, kind_of(payload), model::event::encode_payload(payload), txn, now_ms);
  }
  Result<EventView, CoreError> seal_thought(std::string_view stream, const model::Thought& payload,
                                            const model::TxnId& txn, std::uint64_t now_ms);
  // The same steps for payload bytes already encoded under `kind` (the chat,
  // review, redact and branch_head operations, and the agent engine).
  Result<EventView, CoreError> seal_bytes(std::string_view stream, const model::Kind& kind, model::Bytes payload,
                                          const model::TxnId& txn, std::uint64_t now_ms);
  // Seals a StreamMeta into `target` with `author` (steps after the lookup);
  // serves set_meta and new streams whose log is not yet in the map.
  Result<model::Event, CoreError> seal_meta(std::string_view author, log::Stream& target,
                                            const model::StreamMeta& meta, const model::TxnId& txn,
                                            std::uint64_t now_ms);
  // Seals a new StreamMeta with the engine's author and renders it.
  Result<EventView, CoreError> set_meta(std::string_view stream, const model::StreamMeta& meta,
                                        const model::TxnId& txn, std::uint64_t now_ms);
  EventView render(const log::Stream& stream, const model::Event& event) const;

  // --- Current stream metadata ---
  // The newest StreamMeta of the stream that is held and decodes; the
  // default record when none does. Only an unknown stream fails.
  Result<model::StreamMeta, CoreError> stream_meta(std::string_view stream) const;
  // Seals `meta` whole, alone in a new transaction, and answers the stream's
  // summary after it.
  Result<StreamSummary, CoreError> record_stream_meta(std::string_view stream, model::StreamMeta meta,
                                                      std::uint64_t now_ms);
  // Closes every turn this device started that has no end, with the error
  // kInterruptedError, and records the follow-ups left waiting as turns
  // ended the same way; returns how many turns it ended, or the first error.
  Result<std::uint64_t, CoreError> recover_interrupted(std::uint64_t now_ms);

  // --- Summaries and the stream list ---
  StreamSummary summarize_stream(const log::Stream& stream) const;
  // The same with the handle holders already read (list_streams reads them once).
  StreamSummary summarize_stream(const log::Stream& stream, const review::HandleHistory& handles) const;
  // Every stream, flagged from the meta keys, by updatedMs newest first.
  std::vector<StreamSummary> list_streams();
  Result<std::optional<std::string>, CoreError> stream_repo(std::string_view stream) const;
  // stream_repo, for the stream's author only (else NotAuthor).
  Result<std::optional<std::string>, CoreError> author_repo(std::string_view stream) const;
  Result<bool, CoreError> is_author(std::string_view stream) const;

  // --- Creating streams ---
  // Resolves an optional folder to its project, remembers it as a
  // workspace, and creates the stream.
  Result<StreamSummary, CoreError> create_stream(std::string_view title, std::optional<std::string_view> folder,
                                                 std::uint64_t now_ms);
  Result<StreamSummary, CoreError> insert_stream(std::string_view title, std::optional<std::string> repo,
                                                 std::optional<std::string> project,
                                                 std::optional<std::string> remote, std::uint64_t now_ms);

  // --- Turn queries ---
  Result<std::unordered_set<std::string>, CoreError> reverted_turn_ids(std::string_view stream) const;
  Result<std::optional<std::string>, CoreError> undoable_turn(std::string_view stream) const;
  Result<std::optional<UndoableTurn>, CoreError> last_undoable_turn(std::string_view stream) const;
  Result<std::unordered_set<std::string>, CoreError> stale_sessions(std::string_view stream) const;
  Result<std::optional<SessionUsage>, CoreError> last_turn_usage(std::string_view stream) const;

  // --- Chat and the watch thread's retirements ---
  Result<EventView, CoreError> post_chat(std::string_view stream, std::string_view message, std::uint64_t now_ms);
  // Handles the items in order; stops at the first error. Ids of the items
  // handled go into `changed` once each.
  Result<void, CoreError> retire_gone_stream(std::vector<std::pair<std::string, BranchChange>> items,
                                             std::uint64_t now_ms, std::vector<std::string>& changed);
  // Sets ("1") or removes the meta key "branch_gone:" + the stream's id.
  Result<void, CoreError> set_branch_gone(std::string_view stream, bool gone);
  // Seals a StreamMeta naming the branch (and the target when given) and
  // returns the stream's summary.
  Result<StreamSummary, CoreError> set_branch(std::string_view stream, std::string_view branch,
                                              std::optional<std::string_view> target, std::uint64_t now_ms);

 private:
  Engine(store::Store s, std::string a, std::optional<std::string> acct) : store(std::move(s)), author(std::move(a)), account(std::move(acct)) {}
  mutable std::unordered_map<std::type_index, std::shared_ptr<void>> memos_;
  Result<model::Event, CoreError> seal_into(log::Stream& target, const model::Kind& kind, model::Bytes payload,
                                            std::string_view author, const model::TxnId& txn, std::uint64_t now_ms);
};

namespace lib {

// Whether the device created the stream (and, signed in, the owner it last
// named is no `Other` account, see `owner_here`), or else whether the owner
// the creating device last named is the account, and `handles` vouch that the id
// is still that account's: the creating device is one the signed-in account
// is known to use, or the id wore its email when this computer first saw it,
// before the owner was named (a rebuilt server gives ids out again).
bool authored_by(const log::Stream& stream, const model::DeviceId& device, const std::optional<std::string>& account,
                 const review::HandleHistory& handles);
// The same for the store's device, with the holders the store keeps.
bool authored_by(const log::Stream& stream, const store::Store& store, const std::optional<std::string>& account);
// Who the owner that the creating device last named is to the signed-in
// account `account`, by whose email the id wore when it was named as this
// computer saw it (a rebuilt server gives ids out again): none named, or the
// account's id worn with its email at the set-up address, or seen by no
// holders by then (`Account`); an earlier account of the same person, or
// the account's id worn with its email only at another address, which may
// be another server (`Earlier`, with the address it was seen at; empty: the
// set-up address); or another account (`Other`).
struct OwnerHere {
  enum class Is { Account, Earlier, Other };
  Is is = Is::Account;
  std::string address;
};
OwnerHere owner_here(const log::Stream& stream, const std::string& account, const review::HandleHistory& handles);
// Why a stream this computer made does not sync with the account signed in
// now, in words for the page: it names an earlier account of the same
// person, seen at another server address, and a stream goes only to the
// server it was made with. None when it may sync.
std::optional<std::string> not_handed_over(const log::Stream& stream, const store::Store& store,
                                           const std::optional<std::string>& account);
// The refusal of a stream this computer does not drive: the engine's
// NotAuthor, but where the stream's owner is the signed-in account (by id,
// or an earlier id of it) on a computer that cannot vouch for that yet,
// words that say so.
CoreError not_author(const log::Stream& stream, const store::Store& store, const std::optional<std::string>& account);
// The held, decodable StreamMeta events the stream's author wrote, oldest
// first: sealed on the device that created the stream, by the writer of its
// first StreamMeta, or, where `handles` knows the signed-in account, on one
// of its devices while it owns the stream. Without `handles` only the
// creating device is known to be the author's.
struct AuthorsMeta {
  const model::Event* event = nullptr;
  model::StreamMeta meta;
};
std::vector<AuthorsMeta> authors_metas(const log::Stream& stream, const review::HandleHistory& handles);
// When the newest of `authors` named its owner: the first of the run of
// them up to the newest that names the same one (each rename writes the
// owner again without naming it anew). 0 without any.
std::uint64_t owner_named_ms(const std::vector<AuthorsMeta>& authors);
// The newest / oldest held, decodable StreamMeta. The newest one's title
// and owner are those of the newest of `authors_metas` (none: an empty
// title, no owner).
std::optional<model::StreamMeta> latest_meta(const log::Stream& stream);
std::optional<model::StreamMeta> latest_meta(const log::Stream& stream, const review::HandleHistory& handles);
std::optional<model::StreamMeta> first_meta(const log::Stream& stream);
// The event's view; `renderer` renders held payloads.
EventView render_event(const Renderer& renderer, const log::Stream& stream, const model::Event& event);
// Appends `id` unless `changed` holds it already.
void add_changed(std::vector<std::string>& changed, std::string_view id);

}  // namespace lib

// The stored account (handle, id) unless signed out; a record that does not
// read counts as none. Errors: database errors of the meta table.
Result<std::optional<std::pair<std::string, std::string>>, store::StoreError> stored_account(store::Store& store);

// USER, else USERNAME (set and valid UTF-8; an empty value counts), else "me".
std::string local_user_name();

}  // namespace cv::core
