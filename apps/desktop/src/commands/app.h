// The commands the program itself serves without any engine: the quick ones
// run inside the dispatch call (app_version, relay_path_of, restart_app,
// updated_by) and the shell's own (show_notice, can_show_notices, clear_notices,
// open_url).
// Register once at start, before the interface connects.
#pragma once

#include "frame/app_context.h"
#include "frame/dispatcher.h"

namespace cv::desktop {

void register_app_commands(Dispatcher& dispatcher, const AppContext& context);

// app_commands: the names of every registered command, sorted, so that the
// page offers only what this build serves. Register it after all the others.
void register_command_listing(Dispatcher& dispatcher);

// The web links that open_url hands to the browser: http:// and https://,
// exactly as written.
bool is_openable_link(std::string_view url);

}  // namespace cv::desktop
