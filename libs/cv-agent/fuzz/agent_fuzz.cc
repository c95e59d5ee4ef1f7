// Fuzz target for what an agent's standard output feeds the program: the
// protocol peer's read loop over the bytes (in pieces of any size), every
// session update and agent request it hands on decoded by its reader, and
// the line reader on its own with a small limit. Nothing crashes; a reader
// that refuses says why; no line passes the limit; no value handed on nests
// deeper than the limit.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "cv/agent/byte_stream.h"
#include "cv/agent/records.h"
#include "cv/agent/rpc.h"
#include "cv/agent/update.h"
#include "cv/platform/outside_json.h"
#include "fuzz_checks.h"

namespace {

using namespace cv::agent;
using nlohmann::json;

void check_depth(const json& v) {
  if (cv::fuzz::depth_of(v) > cv::platform::kMaxJsonDepth) __builtin_trap();
}

// Hands the input out in pieces whose sizes its own bytes decide.
class Chunks final : public ByteReader {
 public:
  explicit Chunks(std::string_view data) : data_(data) {}
  long read(char* buffer, std::size_t size) override {
    if (data_.empty() || interrupted_) return 0;
    std::size_t n = std::min({size, data_.size(), std::size_t{1} + static_cast<unsigned char>(data_[0]) * 64});
    std::copy_n(data_.data(), n, buffer);
    data_.remove_prefix(n);
    return static_cast<long>(n);
  }
  void interrupt() override { interrupted_ = true; }

 private:
  std::string_view data_;
  std::atomic<bool> interrupted_{false};
};

class Sink final : public ByteWriter {
 public:
  bool write_all(std::string_view bytes) override {
    if (json::parse(bytes, nullptr, false).is_discarded()) __builtin_trap();
    return true;
  }
  bool flush() override { return true; }
};

void check_refusal(const std::string& text) {
  if (text.empty()) __builtin_trap();
}

template <class R>
void read_record(const json& params) {
  auto r = R::from_json(params);
  if (!r) check_refusal(r.error());
}

class Decoders final : public Incoming {
 public:
  std::atomic<int> serving{0};

  cv::Result<json, RpcError> request(const std::string& method, json params) override {
    ++serving;
    check_depth(params);
    read_record<ReadTextFile>(params);
    read_record<WriteTextFile>(params);
    read_record<PermissionRequest>(params);
    --serving;
    return cv::err(RpcError{-32601, "fuzz: " + method});
  }

  void notification(const std::string& method, json params) override {
    check_depth(params);
    if (method != "session/update" || !params.is_object()) return;
    auto update = params.find("update");
    if (update == params.end()) return;
    auto read = acp::parse_update(*update);
    if (!read) check_refusal(read.error());
    read_record<ToolCall>(*update);
    read_record<ToolCallUpdate>(*update);
    read_record<TokenUsage>(*update);
    (void)acp::usage_cost(*update);
  }
};

// The line reader alone, with a limit small enough for the fuzzer to pass.
void lines(std::string_view data, bool truncate) {
  constexpr std::size_t kLimit = 300;
  Chunks source(data);
  LineReader reader(source, kLimit, truncate);
  std::string line;
  for (;;) {
    LineStatus st = reader.read_line(line);
    if (st == LineStatus::TooLong) {
      if (truncate) __builtin_trap();
      return;
    }
    if (st != LineStatus::Line) return;
    if (line.size() > kLimit) __builtin_trap();
    if (!truncate && line.find('\n') != std::string::npos) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  lines(text, false);
  lines(text, true);

  auto handler = std::make_shared<Decoders>();
  {
    auto rpc = Rpc::start(std::make_unique<Chunks>(text), std::make_unique<Sink>(), handler);
    if (!rpc) return 0;
    while (!rpc->is_closed() || handler->serving.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // The agent's requests are answered on threads of their own, each holding
  // the handler: the input is done when the last has let go of it (the leak
  // check saw a response still being written).
  while (handler.use_count() > 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
  return 0;
}
