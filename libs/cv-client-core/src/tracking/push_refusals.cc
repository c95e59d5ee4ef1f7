/*
 * Keeps a refused push in the store under its checkout folder and branch, together with the head
 * that was refused. A push that went through erases the entry, and so does a lookup made for a
 * different head, so a refusal is told only for the very commit it was about.
 */
#include "cv/core/tracking/push_refusals.h"

#include "cv/core/landing/refusals.h"

namespace cv::core::git {
namespace {

// The same checkout however its folder was written. A branch name holds no
// colon, so the key reads back one way.
std::string key(const std::filesystem::path& checkout, const std::string& branch) {
  std::error_code ec;
  auto folder = std::filesystem::weakly_canonical(checkout, ec);
  // A folder that cannot be resolved goes in as it was given, so such a checkout still gets a key,
  // one that depends on its spelling.
  return std::string(land::kPushRefusedPrefix) + branch + ":" + (ec ? checkout : folder).string();
}

}  // namespace

void keep_push_note(store::Store& store, const PushNote& note) {
  if (!note.refused) return note_pushed(store, note.checkout, note.branch);
  land::keep_refusal(store, key(note.checkout, note.branch), {note.head, *note.refused, *note.refused});
}

void note_pushed(store::Store& store, const std::filesystem::path& checkout, const std::string& branch) {
  land::forget_refusal(store, key(checkout, branch));
}

std::optional<std::string> push_refused(store::Store& store, const std::filesystem::path& checkout,
                                        const std::string& branch, const std::string& head) {
  auto kept = land::kept_refusal(store, key(checkout, branch));
  if (!kept) return std::nullopt;
  if (kept->head != head) {
    note_pushed(store, checkout, branch);
    return std::nullopt;
  }
  return std::move(kept->said);
}

}  // namespace cv::core::git
