// The application context: the program's fixed identity, its one window
// "main" and the content security policy of its page. Built once at start on a
// thread of its own, then read only; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cv::desktop {

// The program's id: its data folder, its desktop entry, its icons and its
// windows' class bear it.
inline constexpr std::string_view kAppIdentifier = "io.corvane.Corvane";

// The window's icon: the 32 px drawing as PNG bytes, compiled in.
std::span<const unsigned char> window_icon_png();

struct WindowConfig {
  std::string label = "main";
  std::string content = "index.html";
  std::string title = "Corvane";
  int width = 1280, height = 820;
  int min_width = 960, min_height = 600;
};

struct AppContext {
  std::string product_name = "Corvane";
  std::string version = "1.1.0";
  std::string identifier{kAppIdentifier};
  std::string package_name = "cv-desktop";
  WindowConfig window;
  std::span<const unsigned char> window_icon;
  std::span<const std::string_view> script_hashes;
};

// The context of this build, with the scripts of the embedded page.
AppContext build_app_context(std::span<const std::string_view> script_hashes);

// The page's content security policy: its own origin only, images also from
// data: and blob:, connections also to the UI server's WebSocket on both
// loopback names of `port`, and scripts by their hashes.
std::string content_security_policy(const AppContext& context, std::uint16_t port);

}  // namespace cv::desktop
