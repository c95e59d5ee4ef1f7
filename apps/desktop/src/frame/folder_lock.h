// One program holds a data folder at a time: a write lock on corvane.lock in
// the folder, taken before anything of the store is opened and dropped by
// the kernel when the process ends however it ends, so that a crash never
// locks the user out. Beside it, corvane.lock.json (0600, replaced whole)
// tells a second start the holder's process id, the address its page is
// served at (never the page's key) and whether it shows a window; the
// holder removes an earlier run's record as it takes the lock, and its own
// at a clean exit. Called on the main thread at start and at exit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cv/platform/result.h"

namespace cv::desktop {

inline constexpr const char* kFolderLockFile = "corvane.lock";
inline constexpr const char* kFolderHolderFile = "corvane.lock.json";
// The exit status of a start that finds the folder held.
inline constexpr int kFolderHeldStatus = 2;

// The program that holds a data folder, as a second start learns it.
struct FolderHolder {
  long pid = 0;                        // 0 where the kernel cannot name it
  std::optional<std::string> address;  // "http://127.0.0.1:<port>/", once it serves
  bool window = false;                 // it shows its window (else it serves a browser)
};

// Why a data folder cannot be locked: its file system takes no locks (the
// program may run on unguarded), or the lock file cannot be had.
struct FolderLockError {
  std::string text;
  bool no_locks = false;
};

// Takes the lock of `dir` (an existing folder) for the rest of the process;
// an exec in place drops it and the new image takes it again. Gives the
// holder when another program has it (pid 0 when it cannot be named). A link
// or any other entry than a regular file where the lock file stands is
// replaced by a new lock file first: the name is this program's own.
Result<std::optional<FolderHolder>, FolderLockError> lock_data_folder(const std::filesystem::path& dir);

// Records this process as the folder's holder, serving at `address`
// (without its key). Best effort: a second start then says less.
void record_folder_holder(const std::filesystem::path& dir, const std::string& address, bool window);

// Removes the record when it is still this process's.
void forget_folder_holder(const std::filesystem::path& dir);

// Asks the holder's window to come forward; false where it cannot (no
// window, a holder the kernel does not name, or one that has just ended).
bool ask_window_forward(const std::filesystem::path& dir, const FolderHolder& holder);

// The signal a window-mode holder takes as "come to the front"; the window
// must take it before the record says it shows one.
int folder_forward_signal();

// The line a second start ends with.
std::string folder_held_message(const std::filesystem::path& dir, const FolderHolder& holder, bool brought_forward);

}  // namespace cv::desktop
