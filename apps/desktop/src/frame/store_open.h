// Opening the store at start-up: the connection, the store on it and its
// "store-checkpoints" thread. Until the engine takes the store over, start-up
// keeps it here, behind "engine lock". Main thread at start.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cv/platform/result.h"
#include "cv/store/store.h"

namespace cv::desktop {

struct StoreHold;

// Opens corvane.sqlite3 at `file` (created when missing, private to the
// user) and starts its checkpointer. Where the data folder's lock holds the
// store file, both connections must be on that file, and its name must lead
// there still. The error is the start's sentence "cannot open {file}:
// {reason}".
Result<std::shared_ptr<StoreHold>, std::string> open_store(const std::filesystem::path& file);
// The same store, handed over for the engine to own. A damaged write-ahead
// log is told on standard error and, when `told` is given, added to it for
// the page to show.
Result<store::Store, std::string> open_store_file(const std::filesystem::path& file,
                                                  std::vector<std::string>* told = nullptr);

}  // namespace cv::desktop
