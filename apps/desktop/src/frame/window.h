// Window mode: one GTK window with a WebKit view of the UI server's page. The
// token reaches the page by a user script in the main frame of the app's own
// origin; the view never leaves that origin (web links open in the default
// browser), keeps its storage in the folder "window" of the data folder,
// readable by the user alone, and keeps Tab in the page; folders are chosen
// with the native dialog. Call init() and run()
// on the main thread; choose_folder and present from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame/app_context.h"
#include "cv/platform/result.h"

namespace cv::desktop::window {

// Starts GTK with the program's id as its name and class; false when there
// is no display to show a window on.
bool init(std::string_view identifier);

struct Options {
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string token;
  WindowConfig config;
  std::span<const unsigned char> icon_png;  // the window's icon
  // The data folder in use: the web view keeps its storage under it.
  std::optional<std::filesystem::path> data_dir;
};

// Shows the window and runs the main loop until the window is closed or the
// process is asked to stop (SIGINT, SIGTERM). Returns the exit status. A web
// view whose process ended loads the page again. Ctrl+plus, Ctrl+minus and
// Ctrl+0 zoom the page.
int run(const Options& options);

// True while run() shows the window.
bool showing();

// The native folder dialog; `done` gets the chosen path, or none when
// cancelled or when no window is showing. Runs on the main loop.
void choose_folder(std::string title, std::function<void(std::optional<std::string>)> done);

// Hands a web link (http or https only) to the default browser.
Result<void, std::string> open_in_browser(const std::string& url);

// Brings the window to the front (a clicked notice); nothing without one.
void present();

// From now on, `signal` brings the window to the front (a second start on
// the same data folder sends it). Call after init(), on the main thread.
void present_on_signal(int signal);

}  // namespace cv::desktop::window
