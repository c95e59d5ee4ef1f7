// A landing whose push the remote refused, kept in the store by stream with
// the head it tried to land, so that the review bar, the stream list and the
// land dialog go on telling it, after a restart too, until the stream's head
// moves on or the remote has it. Git keeps no record of a refusal. Only the
// author's computer keeps one: nothing of it is synced. Call with the engine
// lock held.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/log/stream.h"
#include "cv/store/store.h"

namespace cv::core::land {

inline constexpr std::string_view kRefusedPrefix = "land.refused:";
// A refused push of a checkout's branch (git::keep_push_note), in the same value.
inline constexpr std::string_view kPushRefusedPrefix = "push.refused:";

struct KeptRefusal {
  std::string head;  // the stream's head the landing pushed
  std::string said;  // the landing's sentence, with the remote's words
  std::string brief;  // the remote's words alone, for the stream list's line
};

// Keeps the sentence of a refused landing of `head`, in place of an earlier
// one. A failing store loses the note only: the landing's error stands.
void keep_refusal(store::Store& store, const log::Stream& stream, const KeptRefusal& refusal);
void forget_refusal(store::Store& store, const log::Stream& stream);
// The same under a key of the caller's.
void keep_refusal(store::Store& store, const std::string& key, const KeptRefusal& refusal);
void forget_refusal(store::Store& store, const std::string& key);

// The kept refusal as stored; none without one, or when the value does not read.
std::optional<KeptRefusal> kept_refusal(const store::Store& store, const log::Stream& stream);
std::optional<KeptRefusal> kept_refusal(const store::Store& store, const std::string& key);
std::optional<KeptRefusal> read_refusal(std::string_view stored);

// What the bars and the stream list tell of a stored value: the refusal
// while the stream has not landed and its newest recorded head is the one
// refused; none otherwise.
std::optional<KeptRefusal> standing_refusal(const log::Stream& stream, bool landed, std::string_view stored);

// A rebase onto the target that stopped on conflicts and was taken back
// leaves the branch as it was, so nothing in git says it was tried: kept by
// stream with the head and the target's commit it met, so that every page's
// land dialog tells it, until the branch or the target moves on. Written
// and read with the engine lock held.
inline constexpr std::string_view kRebaseStoppedPrefix = "rebase.stopped:";

struct StoppedRebase {
  std::string head;    // the branch's commit that was rebased
  std::string onto;    // the target's commit it met
  std::vector<std::string> files;  // where it conflicted
};

void keep_stopped_rebase(store::Store& store, const log::Stream& stream, const StoppedRebase& stopped);
void forget_stopped_rebase(store::Store& store, const log::Stream& stream);
std::optional<StoppedRebase> stopped_rebase(const store::Store& store, const log::Stream& stream);

}  // namespace cv::core::land
