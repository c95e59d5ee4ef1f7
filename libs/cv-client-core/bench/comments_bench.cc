// The stream page of a stream of 10,000 events holding 1,000 comment threads
// and 200 requests, warm, beside the same page of a stream of 10,000 chat
// events (no comment or request state to lay over it); and a repeated share
// preview of that stream beside a bare scan of one payload's texts.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cv/core/engine.h"
#include "cv/core/features/comments.h"
#include "cv/core/features/redact.h"
#include "cv/core/features/requests.h"
#include "cv/core/timeline/render.h"
#include "cv/core/timeline/shown.h"
#include "cv/log/id.h"
#include "cv/model/payload.h"
#include "cv/model/records.h"
#include "cv/store/connection.h"

namespace {

using namespace cv;
namespace mk = model;

const std::string kLine = "The parser now keeps the comments of every block it reads, and the tests cover it.";

struct Scratch {
  std::string dir;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-comments-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// One engine with two streams of 10,000 events: "review" (7,800 chats, 1,000
// comments with one reply each, 200 requests) and "plain" (chats only).
struct Streams {
  Scratch scratch;
  std::optional<core::Engine> engine;
  std::string review, plain;
  Streams() {
    auto conn = store::Connection::open(scratch.dir + "/corvane.sqlite3");
    auto s = store::Store::open(std::move(conn).value());
    engine.emplace(core::Engine::open(std::move(s).value(), "bench").value());
    engine->services.renderer = std::make_shared<core::render::TimelineRenderer>();
    review = engine->insert_stream("review", std::nullopt, std::nullopt, std::nullopt, 1).value().id;
    plain = engine->insert_stream("plain", std::nullopt, std::nullopt, std::nullopt, 1).value().id;
    std::uint64_t clock = 1000;
    for (int n = 1; n < 10'000; ++n) (void)engine->post_chat(plain, kLine, ++clock);
    const mk::CommentAnchor anchor{"src/parser.cc", "new", 42, "  keep(comment);", std::nullopt, std::nullopt,
                                   std::nullopt};
    for (int n = 0; n < 1000; ++n) {
      auto root = core::comments::add_comment(*engine, review, anchor, "Why keep it here?", ++clock);
      (void)core::comments::reply_comment(*engine, review, root->id, "So the tests see it.", ++clock);
    }
    for (int n = 0; n < 200; ++n) (void)core::requests::post_request(*engine, review, "question", "Why?", ++clock);
    for (int n = 1; n < 10'000 - 2200; ++n) (void)engine->post_chat(review, kLine, ++clock);
  }
};

Streams& streams() {
  static Streams s;
  return s;
}

void page_of(benchmark::State& state, const std::string& stream) {
  auto& s = streams();
  (void)core::shown::stream_page(*s.engine, stream, {});  // warm
  for (auto _ : state) {
    auto page = core::shown::stream_page(*s.engine, stream, {});
    if (!page) state.SkipWithError(page.error().text().c_str());
    benchmark::DoNotOptimize(page);
  }
}

void BM_StreamPageWith1000ThreadsAnd200Requests(benchmark::State& state) { page_of(state, streams().review); }
BENCHMARK(BM_StreamPageWith1000ThreadsAnd200Requests)->Unit(benchmark::kMillisecond);

// Baseline: the same length of plain chat.
void BM_StreamPageOf10kChats(benchmark::State& state) { page_of(state, streams().plain); }
BENCHMARK(BM_StreamPageOf10kChats)->Unit(benchmark::kMillisecond);

void BM_RepeatedSharePreview(benchmark::State& state) {
  auto& s = streams();
  (void)core::redact::share_preview(*s.engine, s.review);  // the first scan
  for (auto _ : state) {
    auto found = core::redact::share_preview(*s.engine, s.review);
    if (!found) state.SkipWithError(found.error().text().c_str());
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_RepeatedSharePreview)->Unit(benchmark::kMicrosecond);

// Baseline: scanning the texts of one chat payload.
void BM_ScanOnePayload(benchmark::State& state) {
  const mk::Bytes bytes = mk::event::encode_payload(mk::Chat{kLine});
  for (auto _ : state) {
    for (const auto& t : core::redact::payload_texts(bytes)) {
      auto f = core::redact::scan_text(t, core::redact::secret_env_values());
      benchmark::DoNotOptimize(f);
    }
  }
}
BENCHMARK(BM_ScanOnePayload)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
