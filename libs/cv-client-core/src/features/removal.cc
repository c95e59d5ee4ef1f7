/*
 * Works out what this device would lose by dropping a stream, drops it from the local store, and
 * keeps small marks about streams under meta keys. stream_removal compares this device's entry in
 * the stream's frontier with the stored acked count, and forget_stream takes that result before it
 * deletes anything. The marks are keyed by a prefix plus the canonical id text, and their readers
 * test whether the key exists, not what it holds.
 */
#include "cv/core/features/removal.h"

#include <charconv>
#include <unordered_map>

#include "cv/core/folds.h"
#include "cv/core/id_text.h"
#include "cv/git/refs_corvane.h"
#include "cv/git/repo.h"
#include "cv/log/id.h"

namespace cv::core::remove {
namespace {

// The canonical lower-case id text, so that every mark is the key the
// stream list and the removal read and delete.
Result<std::string, CoreError> canonical(std::string_view stream) {
  auto id = parse_stream_id(stream);
  if (!id) return err(CoreError::unknown_stream(std::string(stream)));
  return id::to_text(*id);
}

Result<bool, CoreError> has_key(Engine& engine, const std::string& key) {
  CV_TRY_ASSIGN(auto value, engine.store.meta_get(key));
  return value.has_value();
}

// "acked:<stream>" as a plain decimal count (a leading "+" accepted); 0
// when absent or unreadable.
Result<std::uint64_t, CoreError> acked(Engine& engine, const std::string& id) {
  CV_TRY_ASSIGN(auto value, engine.store.meta_get("acked:" + id));
  if (!value) return std::uint64_t{0};
  std::string_view text(*value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text has to be one number that fits 64 bits: "+12" gives 12, while "12x", an empty
  // value or an overflow gives 0, which makes stream_removal count all local events as unsynced.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::uint64_t{0};
  return n;
}

}  // namespace

// Counts the device's events whose payload hash, in hex, is in the redacted set. Events of other
// devices are passed over.
std::uint64_t withheld_count(const std::vector<const model::Event*>& events, const model::DeviceId& device,
                             const std::unordered_set<std::string>& redacted) {
  if (redacted.empty()) return 0;
  std::uint64_t n = 0;
  for (const auto* e : events) {
    if (e->device() == device && redacted.contains(e->payload_hash().to_hex())) ++n;
  }
  return n;
}

Result<StreamRemoval, CoreError> stream_removal(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const std::string id, canonical(stream));
  CV_TRY_ASSIGN(auto shared_list, engine.store.shared_streams());
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  bool shared = false;
  for (const auto& [sid, n] : shared_list) shared = shared || sid == s->id();
  const auto& device = engine.store.device();
  const auto frontier = s->frontier();
  const auto mine = frontier.find(device);
  // A stream this device never wrote to has no frontier entry, so local is 0 and nothing is
  // unsynced.
  const std::uint64_t local = mine == frontier.end() ? 0 : mine->second;
  CV_TRY_ASSIGN(const std::uint64_t acked_n, acked(engine, id));
  std::unordered_map<std::string, model::Redact> redactions;
  lib::redactions(*s, s->of_kind(model::KnownKind::Redact), redactions);
  std::unordered_set<std::string> redacted;
  for (auto& [hash, r] : redactions) redacted.insert(hash);
  StreamRemoval out;
  out.stream = std::string(stream);
  out.shared = shared;
  // The values are unsigned, so the comparison guards the subtraction: local 12 with 9 acked gives
  // 3, and local 9 with 12 acked gives 0 instead of a huge wrapped number.
  out.unsynced = local > acked_n ? local - acked_n : 0;
  out.on_server = shared && acked_n >= local;
  out.withheld = withheld_count(s->ordered(), device, redacted);
  CV_TRY_ASSIGN(out.branch_gone, has_key(engine, "branch_gone:" + id));
  return out;
}

// Gathers the removal facts, the id and the repo while the stream can still be read, then deletes.
// Keep those reads ahead of the store call, since the returned facts describe the stream as it
// was.
Result<StreamRemoval, CoreError> forget_stream(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(StreamRemoval removal, stream_removal(engine, stream));
  CV_TRY_ASSIGN(const std::string id, canonical(stream));
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  const model::StreamId sid = s->id();
  CV_TRY_ASSIGN(auto repo, engine.stream_repo(stream));
  // The rows go first, in one transaction: a failure there leaves the
  // stream whole, its review refs included.
  CV_TRY(engine.store.forget_stream(sid));
  engine.streams.erase(sid);
  engine.summary_memo.entries.erase(sid);
  // Clearing the refs is best effort: a repo that does not open, a ref that does not resolve or a
  // failed delete leaves the result unchanged.
  if (repo) {
    if (auto opened = cv::git::Repo::open(*repo)) {
      for (const auto& ref : {cv::git::review::streams_ref(id), cv::git::review::heads_ref(id)}) {
        if (auto found = opened->rev_parse_verify(ref); found && *found) (void)opened->delete_ref(ref);
      }
    }
  }
  // A shared stream leaves this mark for is_removed to find; an unshared one leaves none.
  if (removal.shared) CV_TRY(engine.store.meta_set("removed:" + id, std::string_view("1")));
  return removal;
}

Result<void, CoreError> set_hidden(Engine& engine, std::string_view stream, bool hidden) {
  CV_TRY_ASSIGN(const std::string id, canonical(stream));
  // Unhiding passes an empty optional, because is_hidden looks at presence alone and a stored "0"
  // would still read as hidden.
  std::optional<std::string_view> value;
  if (hidden) value = "1";
  CV_TRY(engine.store.meta_set("hidden:" + id, value));
  return Ok{};
}

Result<bool, CoreError> is_hidden(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const std::string id, canonical(stream));
  return has_key(engine, "hidden:" + id);
}

Result<bool, CoreError> is_removed(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const std::string id, canonical(stream));
  return has_key(engine, "removed:" + id);
}

Result<void, CoreError> set_branch_gone(Engine& engine, std::string_view stream, bool gone) {
  return engine.set_branch_gone(stream, gone);
}

Result<bool, CoreError> is_branch_gone(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const std::string id, canonical(stream));
  return has_key(engine, "branch_gone:" + id);
}

Result<bool, CoreError> StreamRemover::on_server(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(auto removal, stream_removal(engine, stream));
  return removal.on_server;
}

Result<void, CoreError> StreamRemover::forget_stream(Engine& engine, std::string_view stream) {
  // The qualified name is needed: a bare forget_stream here would find this member, not the free
  // function.
  CV_TRY(remove::forget_stream(engine, stream));
  return Ok{};
}

}  // namespace cv::core::remove
