// The live WebSocket over plain TCP (to this computer only; the connector
// checks that).
#include "live_socket.h"

namespace cv::sync::live {

Opening open_plain(const Target& t, const std::string& token, std::chrono::milliseconds read_limit) {
  return open_one<tcp::socket>(t, token, read_limit);
}

}  // namespace cv::sync::live
