// One program holds a data folder at a time: a write lock on corvane.lock in
// the folder, one on the folder itself and one on the store file, taken
// before anything of the store is opened and dropped by the kernel when the
// process ends however it ends, so that a crash never locks the user out.
// The folder's own lock is what removing or replacing the lock file cannot
// undo, and the store's goes with the store wherever it is moved, so that a
// folder rebuilt at the same path around the running program's store lets
// no second program write it; the file names the holder, and the holder
// puts it back when it finds it gone. Beside it,
// corvane.lock.json (0600, replaced whole) tells a second start the address
// the holder's page is served at (never the page's key); the holder removes
// an earlier run's record as it takes the lock, and its own at a clean exit.
// Whether the holder shows a window, and so takes the signal to come
// forward, only the holder's own lock says, never the record alone.
// Called on the main thread at start and at exit; the watch runs on a
// thread of its own, and the restart hands the lock over from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cv/platform/result.h"

namespace cv::desktop {

inline constexpr const char* kFolderLockFile = "corvane.lock";
inline constexpr const char* kFolderHolderFile = "corvane.lock.json";
// The store in the data folder, locked with it.
inline constexpr const char* kStoreFile = "corvane.sqlite3";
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

// Takes the lock of `dir` (an existing folder) for the rest of the process,
// in place of one taken before; after a restart in place it takes back the
// lock the run before handed over, so that no start gets in between. Gives
// the holder when another program has it (pid 0 when it cannot be named). A
// link or any other entry than a regular file where the lock file stands is
// replaced by a new lock file first: the name is this program's own. The
// store file is made (empty) where there is none, and is locked through a
// link; another entry there stops the start. Call before the store opens:
// a lock taken in place of one before closes that one's descriptors.
Result<std::optional<FolderHolder>, FolderLockError> lock_data_folder(const std::filesystem::path& dir);

// Whether `dir` is the folder this process holds (the same folder, not only
// the same name).
bool holds_data_folder(const std::filesystem::path& dir);

// The store file this process holds locked, by its device and inode (what
// SQLite must open, and the store's name must still lead to); nothing when
// it holds none, where the folder takes no locks.
std::optional<std::pair<dev_t, ino_t>> held_store_file();

// Starts the thread that looks every second whether the lock file at the
// held folder is still the one held, and puts one back when it was removed
// or replaced, so that a later start is named its holder. Nothing when no
// folder is held.
void watch_folder_lock();

// Keeps the folder's locks, its store's too, open through an exec in place:
// the descriptors to leave open, already told to the next image. Nothing is
// held afterwards in this image; call just before the exec.
std::vector<int> hand_folder_lock_over();

// Records this process as the folder's holder, serving at `address`
// (without its key), with a window or not; a window must take the forward
// signal first. Best effort: a second start then says less.
void record_folder_holder(const std::filesystem::path& dir, const std::string& address, bool window);

// Removes the record when it is still this process's.
void forget_folder_holder(const std::filesystem::path& dir);

// Asks the holder's window to come forward; false where it cannot (no
// window by the holder's own lock, a holder the kernel does not name, or one
// that has just ended).
bool ask_window_forward(const std::filesystem::path& dir, const FolderHolder& holder);

// The signal a window-mode holder takes as "come to the front"; the window
// must take it before the record says it shows one.
int folder_forward_signal();

// Lets the forward signal do nothing until a window takes it: sent by
// mistake or by a forged record, it would end the program.
void ignore_folder_forward_signal();

// The line a second start ends with.
std::string folder_held_message(const std::filesystem::path& dir, const FolderHolder& holder, bool brought_forward);

}  // namespace cv::desktop
