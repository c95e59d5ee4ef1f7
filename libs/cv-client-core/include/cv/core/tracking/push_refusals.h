// What the remote said when it last refused a push of a checkout's branch.
// Git keeps no record of a refusal: it is kept in the store as a refused
// landing is (land::keep_refusal's value), by checkout and branch, so that
// the land plan goes on telling it, after a restart too, until the branch's
// head moves on or is on the remote. Only this computer keeps it: nothing is
// synced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cv/store/store.h"

namespace cv::core::git {

// How a push of a checkout's branch ended: refused in the remote's words,
// or taken (no words).
struct PushNote {
  std::filesystem::path checkout;
  std::string branch;
  std::string head;                    // the branch's commit that was pushed
  std::optional<std::string> refused;  // what the remote said
};

// Keeps a refusal in place of an earlier one, or forgets it once a push
// went through. Call with the engine lock held.
void keep_push_note(store::Store& store, const PushNote& note);
void note_pushed(store::Store& store, const std::filesystem::path& checkout, const std::string& branch);
// What the remote said when it refused a push of the branch at `head`; none
// without a refusal. One of another commit is forgotten: the branch moved on.
std::optional<std::string> push_refused(store::Store& store, const std::filesystem::path& checkout,
                                        const std::string& branch, const std::string& head);

}  // namespace cv::core::git
