/*
 * Fills the application context and renders the page's security policy from it and the server's
 * port.
 */
#include "frame/app_context.h"

#include <fmt/format.h>

namespace cv::desktop {

AppContext build_app_context(std::span<const std::string_view> script_hashes) {
  AppContext c;
  // Only a view is stored, so the array of hashes must outlive the context.
  c.script_hashes = script_hashes;
  c.window_icon = window_icon_png();
  return c;
}

std::string content_security_policy(const AppContext& context, std::uint16_t port) {
  std::string scripts = "'self'";
  for (std::string_view h : context.script_hashes) {
    // Hashes are inserted as they stand, so each must already carry the single quotes that the
    // policy syntax demands.
    if (!h.empty()) scripts += fmt::format(" {}", h);
  }
  return fmt::format(
      "default-src 'self'; "
      "connect-src 'self' ws://127.0.0.1:{0} ws://localhost:{0}; "
      "font-src 'self'; "
      "img-src 'self' data: blob:; "
      "media-src 'self'; "
      "script-src {1}; "
      "style-src 'self' 'unsafe-inline'",
      port, scripts);
}

}  // namespace cv::desktop
