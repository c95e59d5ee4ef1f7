// The desktop program's start: run_app prepares the process (data folder,
// crash log, shell, application context, embedded page), starts the UI
// server and runs the window or serve mode; setup_app builds the state every
// command receives, step by step in the program's start order, on a thread
// of its own while the page already loads (the commands that need the state
// wait for it). run_app on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "frame/app_context.h"
#include "frame/app_state.h"
#include "cv/platform/result.h"
#include "frame/dispatcher.h"
#include "frame/run_app.h"

namespace cv::desktop {

// Registers every command this build serves, as the program does before it
// starts its UI server (the command listing comes after them).
void register_commands(Dispatcher& dispatcher, const AppContext& context);

class StartProgress;

// Builds and registers the AppState in the data folder `dir` (the one the
// start holds), telling `progress` how far reading the store has come. The
// error is the sentence that stops the start.
Result<std::shared_ptr<AppState>, std::string> setup_app(std::shared_ptr<AppHandle> app,
                                                         Dispatcher& dispatcher, StartProgress& progress,
                                                         const std::optional<std::filesystem::path>& dir);

// Takes the data folder for this process: locks the folder the settings
// name, runs `move_legacy` (the former id's folder moved over) and reads
// the name again; where it now names another folder than the one locked (a
// folder made meanwhile by another start or a bridge), that folder is
// locked in its place. Gives the folder to use, none without one. Ends the
// process as a held folder does (status 2) or where no lock can be had.
std::optional<std::filesystem::path> settle_data_folder(const std::function<void()>& move_legacy);

// Copies a store of the product's former name into place once (its -wal and
// -shm files first); nothing when corvane.sqlite3 exists (and is not the
// empty file the folder's lock made) or none is found.
Result<void, std::string> copy_legacy_store(const std::filesystem::path& data_dir);

// The UI server's port: CORVANE_UI_PORT, else the fixed default.
Result<std::uint16_t, std::string> ui_port();

}  // namespace cv::desktop
