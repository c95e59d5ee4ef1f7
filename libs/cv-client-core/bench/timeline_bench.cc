// The timeline's words and the stream facts against their bare baselines:
// rendering one event of each kind against decoding the same payload alone;
// the stream facts reader on a stream of 50,000 events (5,000 of them stream
// facts) against decoding one StreamMeta; the notices of one new event on a
// stream of 10,000 against the shown list's collect alone; renaming, hiding
// and the removal look-up on a store of 1,000 streams against a bare setting
// write.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/engine.h"
#include "cv/core/features/removal.h"
#include "cv/core/projects/projects.h"
#include "cv/core/timeline/notices.h"
#include "cv/core/timeline/render.h"
#include "cv/core/timeline/shown.h"
#include "cv/log/id.h"
#include "cv/model/cbor.h"
#include "cv/model/payload.h"
#include "cv/model/records.h"
#include "cv/store/connection.h"

namespace {

using namespace cv;
namespace mk = model;
using K = mk::KnownKind;

// One encoded event with a decoder for its record type. The std::function hides that type, so
// samples of different records fit in one vector and are picked by index.
struct Sample {
  K kind;
  mk::Bytes bytes;
  std::function<bool(const mk::Bytes&)> decode;
};

// The record type is fixed here at compile time and kept inside the lambda, which captures nothing
// and reports only whether decoding succeeded.
template <class R>
Sample decoded_as(K kind, mk::Bytes bytes) {
  return {kind, std::move(bytes), [](const mk::Bytes& b) { return mk::event::decode_payload<R>(b).ok(); }};
}

// R is deduced from the record but the kind is passed by hand, so the caller must pair them
// correctly: the renderer goes by the kind, the baseline decoder by R.
template <class R>
Sample sample(K kind, const R& record) {
  return decoded_as<R>(kind, mk::event::encode_payload(record));
}

// A CBOR map of text fields: queue and landed events come from the team's
// queue, and this program never encodes one.
mk::Bytes text_map(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  mk::Bytes out;
  mk::cbor::Writer w(out);
  // A CBOR map states its number of pairs up front, so exactly that many keys and values must
  // follow. The three fields of the queue sample give a header of 3 and then six text items.
  w.map(fields.size());
  for (auto [k, v] : fields) {
    w.text(k);
    w.text(v);
  }
  return out;
}

const std::string kLine = "The parser now keeps the comments of every block it reads, and the tests cover it.";

// Builds one sample per kind, with text in the fields of some records and defaults in the rest.
// The position in this list is the benchmark argument, so inserting an entry shifts the numbers of
// those after it.
std::vector<Sample> samples() {
  std::vector<Sample> out;
  mk::StreamMeta meta;
  meta.title = "Keep parser comments";
  meta.repo = "/home/ann/src/parser";
  meta.branch = "corvane/keep-comments";
  meta.target = "origin/main";
  meta.owner = "ann";
  // StreamMeta must stay first: BM_DecodeOneStreamMeta takes all()[0] and decodes it as this type.
  out.push_back(sample(K::StreamMeta, meta));
  mk::TurnStart start;
  start.turn_id = "t1";
  start.agent = "claude";
  out.push_back(sample(K::TurnStart, start));
  mk::TurnEnd end;
  end.turn_id = "t1";
  end.stop_reason = "end_turn";
  out.push_back(sample(K::TurnEnd, end));
  out.push_back(sample(K::TurnReverted, mk::TurnReverted{"t1", {"src/a.rs", "src/b.rs"}, {}}));
  mk::Prompt prompt;
  prompt.turn_id = "t1";
  prompt.text = kLine;
  out.push_back(sample(K::Prompt, prompt));
  out.push_back(sample(K::AgentMessage, mk::AgentMessage{"t1", 0, kLine}));
  out.push_back(sample(K::Thought, mk::Thought{"t1", 1, kLine}));
  mk::ToolCall call{"t1", "c1", "Read src/parser.rs", std::string("read"), R"({"path":"src/parser.rs"})",
                    std::nullopt, std::nullopt, std::nullopt};
  out.push_back(sample(K::ToolCall, call));
  mk::ToolResult result;
  result.turn_id = "t1";
  result.call_id = "c1";
  result.status = "completed";
  result.set_output(kLine + "\n" + kLine);
  out.push_back(sample(K::ToolResult, result));
  mk::Permission permission;
  out.push_back(sample(K::Permission, permission));
  mk::FileChange change;
  change.turn_id = "t1";
  change.path = "src/parser.rs";
  change.op = "M";
  // Forty characters, the length of a SHA-1 in hex, so the payload has a realistic size.
  change.old_blob = std::string(40, 'a');
  change.new_blob = std::string(40, 'b');
  change.source = "agent";
  out.push_back(sample(K::FileChange, change));
  out.push_back(sample(K::HumanEdit, mk::HumanEdit{}));
  out.push_back(sample(K::HeadMoved, mk::HeadMoved{}));
  mk::Comment comment;
  comment.comment_id = "c1";
  comment.op = "add";
  comment.body = kLine;
  out.push_back(sample(K::Comment, comment));
  mk::Chat chat;
  chat.body = kLine;
  out.push_back(sample(K::Chat, chat));
  out.push_back(sample(K::Review, mk::Review{}));
  out.push_back(sample(K::GateResult, mk::GateResult{}));
  out.push_back(sample(K::CommitObserved, mk::CommitObserved{}));
  out.push_back(sample(K::Rewrite, mk::Rewrite{}));
  const std::string sha(40, 'c');
  out.push_back(decoded_as<mk::Queue>(K::Queue, text_map({{"action", "enqueued"}, {"target", "origin/main"}, {"head", sha}})));
  out.push_back(decoded_as<mk::Landed>(K::Landed, text_map({{"target", "origin/main"}, {"sha", sha}})));
  out.push_back(sample(K::Redact, mk::Redact{}));
  out.push_back(sample(K::Annotation, mk::Annotation{}));
  out.push_back(sample(K::ContextSummary, mk::ContextSummary{}));
  out.push_back(sample(K::StreamOrigin, mk::StreamOrigin{}));
  out.push_back(sample(K::AgentRequest, mk::AgentRequest{"r1", "ask", "question", kLine, std::nullopt}));
  out.push_back(sample(K::BranchHead, mk::BranchHead{}));
  out.push_back(sample(K::LandIntent, mk::LandIntent{}));
  out.push_back(sample(K::AgentQuestion, mk::AgentQuestion{}));
  out.push_back(sample(K::Detour, mk::Detour{}));
  out.push_back(sample(K::SessionForked, mk::SessionForked{}));
  out.push_back(sample(K::Attachment, mk::Attachment{}));
  return out;
}

// The list is first built while the benchmarks are being registered, before main, because
// every_kind asks for its size. It reads kLine, which therefore has to be defined above the
// BENCHMARK lines in this file.
const std::vector<Sample>& all() {
  static const std::vector<Sample> s = samples();
  return s;
}

// The argument is an index into all(). The label puts the kind's name beside it, so a row can be
// matched with the row of the same index in BM_DecodePayload.
void BM_RenderEvent(benchmark::State& state) {
  const Sample& s = all()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(mk::Kind(s.kind).name()));
  for (auto _ : state) {
    auto e = core::render::render_event(mk::Kind(s.kind), s.bytes);
    benchmark::DoNotOptimize(e);
  }
}

// Baseline: the same payload decoded alone.
void BM_DecodePayload(benchmark::State& state) {
  const Sample& s = all()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(mk::Kind(s.kind).name()));
  for (auto _ : state) benchmark::DoNotOptimize(s.decode(s.bytes));
}

// Adds one argument per sample, 0 to 31 for the present 32. Both benchmarks use it, so a new
// sample is rendered and decoded without further registration.
void every_kind(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < all().size(); ++i) b->Arg(static_cast<std::int64_t>(i));
}
BENCHMARK(BM_RenderEvent)->Apply(every_kind);
BENCHMARK(BM_DecodePayload)->Apply(every_kind);

struct Scratch {
  std::string dir;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-timeline-bench-XXXXXX").string();
    // mkdtemp writes the final name into the string's own buffer, so pattern must be a non-const
    // string.
    dir = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error, which would end
    // the program if it left a destructor.
    std::filesystem::remove_all(dir, ec);
  }
};

struct BenchEngine {
  // Declared before engine so that it is destroyed after it: the store is closed before its folder
  // is removed.
  Scratch scratch;
  std::optional<core::Engine> engine;
  BenchEngine() {
    auto conn = store::Connection::open(scratch.dir + "/corvane.sqlite3");
    auto s = store::Store::open(std::move(conn).value());
    engine.emplace(core::Engine::open(std::move(s).value(), "bench").value());
    engine->services.renderer = std::make_shared<core::render::TimelineRenderer>();
  }
  // Returns the new stream's id. The stream already holds one event, which the event counts of the
  // derived fixtures include.
  std::string stream(const std::string& title) {
    return engine->insert_stream(title, std::nullopt, std::nullopt, std::nullopt, 1).value().id;
  }
};

// An engine on a store of one stream of 50,000 events, 5,000 of them facts.
struct FactsStream : BenchEngine {
  std::string id;
  FactsStream() {
    id = stream("bench");
    const auto txn = id::new_txn();
    mk::StreamMeta meta;
    meta.repo = "/home/ann/src/parser";
    meta.owner = "ann";
    // insert_stream sealed the first fact.
    for (std::uint32_t n = 1; n < 50'000; ++n) {
      // The multiples of ten from 10 to 49,990 give 4,999 facts, and the one from insert_stream
      // makes 5,000. Only the title changes between them, so the newest one says "Title 49990".
      if (n % 10 == 0) {
        meta.title = "Title " + std::to_string(n);
        (void)engine->seal(id, meta, txn, 1000 + n);
      } else {
        (void)engine->seal(id, mk::AgentMessage{"t1", n, kLine}, txn, 1000 + n);
      }
    }
  }
};

void BM_StreamMetaOf50kEvents(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count. The
  // static keeps the 50,000 events from being sealed again each time.
  static FactsStream f;
  for (auto _ : state) {
    auto m = f.engine->stream_meta(f.id);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_StreamMetaOf50kEvents);

// Baseline: decoding one StreamMeta.
void BM_DecodeOneStreamMeta(benchmark::State& state) {
  const Sample& s = all()[0];
  for (auto _ : state) {
    auto m = mk::event::decode_payload<mk::StreamMeta>(s.bytes);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_DecodeOneStreamMeta);

// A stream of 10,000 own events whose notices were all built once.
struct NoticeStream : BenchEngine {
  std::string id;
  core::agent::NamedMutex lock{"engine lock"};
  core::notices::NoticeMemory memory;
  mk::TxnId txn = id::new_txn();
  // Raised before every seal, so each event is later than the one before. It stands at 10,999 once
  // the constructor is done.
  std::uint64_t clock = 1000;
  NoticeStream() {
    id = stream("Keep parser comments");
    for (std::uint32_t n = 1; n < 10'000; ++n) (void)engine->seal(id, mk::AgentMessage{"t1", n, kLine}, txn, ++clock);
    // The memory starts from the stream list, and one untimed notify then goes over the existing
    // events, so a later call has only the newly sealed event to report.
    memory = core::notices::start_memory(engine->list_streams(), 0);
    (void)core::notices::notify(memory, lock, *engine, id);
  }
  void one_more() {
    mk::TurnEnd end;
    // The clock moves with every call, so each turn id is new: the first is "t10999", sealed at
    // 11,000.
    end.turn_id = "t" + std::to_string(clock);
    end.stop_reason = "end_turn";
    (void)engine->seal(id, end, txn, ++clock);
  }
};

void BM_NotifyOneNewEventOf10k(benchmark::State& state) {
  static NoticeStream f;
  for (auto _ : state) {
    // Sealing the event is kept out of the time, so only notify is measured. The stream grows by
    // one event per iteration.
    state.PauseTiming();
    f.one_more();
    state.ResumeTiming();
    auto n = core::notices::notify(f.memory, f.lock, *f.engine, f.id);
    // Exactly one notice is expected for the one turn end. A failure, none or several mark the
    // benchmark as failed, since the time would then stand for other work.
    if (!n || n->size() != 1) state.SkipWithError("no notice for the new turn end");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_NotifyOneNewEventOf10k)->Unit(benchmark::kMillisecond);

// Baseline: the shown list of the same stream, collected.
void BM_CollectShown10k(benchmark::State& state) {
  // A fixture of its own, apart from the one the notify benchmark extends, so this list stays at
  // 10,000 events.
  static NoticeStream f;
  for (auto _ : state) {
    auto shown = core::shown::stream_events(*f.engine, f.id);
    auto list = core::shown::collect(*shown);
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_CollectShown10k)->Unit(benchmark::kMillisecond);

// A store of 1,000 streams of a few events each.
struct ThousandStreams : BenchEngine {
  std::vector<std::string> ids;
  ThousandStreams() {
    const auto txn = id::new_txn();
    for (int i = 0; i < 1000; ++i) {
      ids.push_back(stream("Stream " + std::to_string(i)));
      // Five messages on top of the event from insert_stream give each stream six events.
      for (std::uint32_t n = 0; n < 5; ++n) (void)engine->seal(ids.back(), mk::AgentMessage{"t1", n, kLine}, txn, 10 + n);
    }
  }
};

// One store serves the rename, hide, removal and setting benchmarks. Nothing resets it, so each
// finds the changes left by those that ran before it.
ThousandStreams& thousand() {
  static ThousandStreams f;
  return f;
}

void BM_RenameStreamOf1000(benchmark::State& state) {
  auto& f = thousand();
  std::uint64_t n = 0;
  for (auto _ : state) {
    // The index wraps round the 1,000 ids while title and time keep growing, so within a run no
    // title repeats: n = 1003 renames stream 3 to "Renamed 1003" at time 1103.
    auto r = core::projects::rename_stream(*f.engine, f.ids[n % f.ids.size()], "Renamed " + std::to_string(n), 100 + n);
    ++n;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RenameStreamOf1000)->Unit(benchmark::kMillisecond);

void BM_SetHiddenOf1000(benchmark::State& state) {
  auto& f = thousand();
  std::uint64_t n = 0;
  for (auto _ : state) {
    // Even n hides and odd n shows. As there are 1,000 ids, an even number, a stream gets the same
    // flag on every round: stream 4 is hidden at n = 4 and again at n = 1004.
    auto r = core::remove::set_hidden(*f.engine, f.ids[n % f.ids.size()], n % 2 == 0);
    ++n;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SetHiddenOf1000)->Unit(benchmark::kMillisecond);

void BM_StreamRemovalOf1000(benchmark::State& state) {
  auto& f = thousand();
  std::uint64_t n = 0;
  for (auto _ : state) {
    // Steps through the ids in turn, so the look-up is spread over the whole store and not
    // repeated for one stream.
    auto r = core::remove::stream_removal(*f.engine, f.ids[n++ % f.ids.size()]);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StreamRemovalOf1000)->Unit(benchmark::kMillisecond);

// Baseline: one bare setting write to the same store.
void BM_BareMetaSetOf1000(benchmark::State& state) {
  auto& f = thousand();
  std::uint64_t n = 0;
  for (auto _ : state) {
    // The prefix keeps these keys apart from the store's other settings. There are 1,000 different
    // keys, so from the 1,001st write on an existing one is set again.
    auto r = f.engine->store.meta_set("bench:" + f.ids[n++ % f.ids.size()], std::string("1"));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BareMetaSetOf1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
