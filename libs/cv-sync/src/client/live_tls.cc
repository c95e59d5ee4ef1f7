// The live WebSocket over TLS, checked against the system's roots.
#include "live_socket.h"

namespace cv::sync::live {

ssl::context& tls_context() {
  static ssl::context* context = [] {
    auto* c = new ssl::context(ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(ssl::verify_peer);
    return c;
  }();
  return *context;
}

Opening open_secure(const Target& t, const std::string& token, std::chrono::milliseconds read_limit) {
  return open_one<ssl::stream<tcp::socket>>(t, token, read_limit);
}

}  // namespace cv::sync::live
