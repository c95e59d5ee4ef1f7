#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "store_fixture.h"
#include "stream_load.h"

// While set, anonymous maps of 64 KiB or more fail, as they do when the
// system has no room or no mappings left for them: in this binary only the
// load's read-ahead lists map such blocks themselves.
static std::atomic<bool> g_maps_fail{false};

extern "C" void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) noexcept {
  if (g_maps_fail.load() && (flags & MAP_ANONYMOUS) != 0 && length >= 65536) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return reinterpret_cast<void*>(::syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}

namespace cv::store {
namespace {

using model::KnownKind;
using testing::RawDb;
using testing::Sealer;
using testing::TempDir;
using testing::bytes_of;
using testing::must_open;
using testing::open_store;
using testing::stream_id;

// A copy of the payload bytes `s` holds under `hash`, or none.
std::optional<model::Bytes> held_bytes(const log::Stream& s, const model::Hash256& hash) {
  const std::optional<model::ByteView> view = s.payload(hash);
  if (!view) return std::nullopt;
  return model::Bytes(view->begin(), view->end());
}

model::Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  model::Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

TEST(StoreEvents, AppendThenLoadRebuildsEveryStreamInIdOrder) {
  TempDir dir;
  const std::string path = dir.file("s.sqlite3");
  Store store = must_open(path);
  Sealer later(stream_id(9), store.device());
  Sealer earlier(stream_id(2), store.device());
  for (int i = 0; i < 3; ++i) {
    auto [e1, p1] = later.next(KnownKind::Prompt, bytes_of("later " + std::to_string(i)));
    ASSERT_TRUE(store.append(e1, p1).ok());
    auto [e2, p2] = earlier.next(KnownKind::AgentMessage, bytes_of(std::string(300, 'a' + i)));
    ASSERT_TRUE(store.append(e2, p2).ok());
  }
  auto loaded = must_open(path).load_streams();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].id(), stream_id(2));
  EXPECT_EQ((*loaded)[1].id(), stream_id(9));
  for (const log::Stream& s : *loaded) {
    const log::Stream& original = s.id() == stream_id(2) ? earlier.log : later.log;
    ASSERT_EQ(s.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(s.nth(i)->id(), original.nth(i)->id());
      const auto payload = held_bytes(s, s.nth(i)->header().payload_hash);
      ASSERT_TRUE(payload);
      EXPECT_EQ(payload, held_bytes(original, s.nth(i)->header().payload_hash));
    }
  }
}

TEST(StoreEvents, PayloadCodecIsChosenBySizeAndGain) {
  struct Case {
    const char* name;
    model::Bytes payload;
    int codec;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"127 compressible bytes", model::Bytes(127, 'x'), 0},
      {"128 compressible bytes", model::Bytes(128, 'x'), 1},
      {"128 random bytes", random_bytes(128, 1), 0},
      {"large text", bytes_of(std::string(5000, 'y')), 1},
  };
  TempDir dir;
  const std::string path = dir.file("s.sqlite3");
  Store store = must_open(path);
  Sealer sealer(stream_id(1), store.device());
  for (const Case& c : cases) {
    auto [event, payload] = sealer.next(KnownKind::ToolResult, c.payload);
    ASSERT_TRUE(store.append(event, payload).ok()) << c.name;
    RawDb db(path);
    const std::string where = " FROM payloads WHERE hash = x'" + event.header().payload_hash.to_hex() + "'";
    EXPECT_EQ(db.scalar("SELECT codec" + where), c.codec) << c.name;
    EXPECT_EQ(db.scalar("SELECT len" + where), static_cast<std::int64_t>(c.payload.size())) << c.name;
    if (c.codec == 1) {
      EXPECT_LT(db.scalar("SELECT length(data)" + where), static_cast<std::int64_t>(c.payload.size())) << c.name;
    }
    EXPECT_EQ(db.scalar("SELECT typeof(data) = 'blob'" + where), 1) << c.name;
  }
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  std::size_t i = 0;
  for (const Case& c : cases) {
    const model::Event* e = (*loaded)[0].nth(i++);
    ASSERT_TRUE((*loaded)[0].payload(e->header().payload_hash)) << c.name;
    EXPECT_EQ(*held_bytes((*loaded)[0], e->header().payload_hash), c.payload) << c.name;
  }
}

TEST(StoreEvents, RepeatsAreHarmlessAndConflictsChangeNothing) {
  TempDir dir;
  const std::string path = dir.file("s.sqlite3");
  Store store = must_open(path);
  Sealer sealer(stream_id(1), store.device());
  auto [event, payload] = sealer.next(KnownKind::Prompt, bytes_of("shared payload"));
  // Without its payload first; the repeat with the payload adds the row.
  ASSERT_TRUE(store.append(event, std::nullopt).ok());
  RawDb db(path);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM payloads WHERE typeof(hash) = 'blob' AND length(hash) = 32"), 0);
  ASSERT_TRUE(store.append(event, payload).ok());
  EXPECT_EQ(db.scalar("SELECT count(*) FROM events"), 1);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM payloads WHERE typeof(hash) = 'blob' AND length(hash) = 32"), 1);
  // A second event with the same payload shares the row.
  auto [second, same] = sealer.next(KnownKind::Prompt, bytes_of("shared payload"));
  ASSERT_TRUE(store.append(second, same).ok());
  EXPECT_EQ(db.scalar("SELECT count(*) FROM payloads WHERE typeof(hash) = 'blob' AND length(hash) = 32"), 1);

  // Another event at an occupied (stream, device, device_seq).
  Sealer rival(stream_id(1), store.device());
  auto [other, other_payload] = rival.next(KnownKind::Chat, bytes_of("different"));
  auto r = store.append(other, other_payload);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "device " + id::to_text(store.device()) + " seq 1 is already stored as a different event");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM events"), 2);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM payloads WHERE typeof(hash) = 'blob' AND length(hash) = 32"), 1);
}

TEST(StoreEvents, EventWithoutPayloadRowLoadsWithoutPayloadAndEmptyStoreLoadsNothing) {
  TempDir dir;
  Store store = must_open(dir.file("s.sqlite3"));
  auto empty = store.load_streams();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  Sealer sealer(stream_id(1), store.device());
  auto [event, payload] = sealer.next(KnownKind::Prompt, bytes_of("never stored"));
  ASSERT_TRUE(store.append(event, std::nullopt).ok());
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ((*loaded)[0].size(), 1u);
  EXPECT_FALSE((*loaded)[0].payload(event.header().payload_hash));
}

// Enough events that the payload hashes fall all over the key range;
// payloads shared within and across streams, some events whose payload row
// is missing, empty and compressed payloads, and payload rows that no event
// names.
struct ManyStreams {
  TempDir dir;
  std::string path = dir.file("s.sqlite3");
  std::vector<std::unique_ptr<Sealer>> sealers;

  ManyStreams() {
    {
      Store store = must_open(path);
      for (int s = 1; s <= 40; ++s) {
        auto& sealer = *sealers.emplace_back(std::make_unique<Sealer>(stream_id(static_cast<std::uint8_t>(s)), store.device()));
        for (int k = 0; k < 30; ++k) {
          model::Bytes payload = k % 5 == 0   ? bytes_of("shared " + std::to_string(k % 3))
                                 : k == 7     ? model::Bytes{}
                                 : k % 4 == 0 ? bytes_of(std::string(600, static_cast<char>('a' + s % 26)))
                                              : bytes_of("stream " + std::to_string(s) + " event " + std::to_string(k));
          auto [event, bytes] = sealer.next(KnownKind::AgentMessage, payload);
          const bool without = s % 9 == 0 && k % 6 == 1;
          EXPECT_TRUE(store.append(event, without ? std::nullopt : std::optional<model::ByteView>(bytes)).ok());
        }
      }
    }
    RawDb db(path);
    for (int n = 0; n < 50; ++n) {
      db.set_blob("INSERT INTO payloads (hash, codec, len, data) VALUES (?1, 0, 0, x'')", random_bytes(32, 100 + n));
    }
  }
  // A copy of the closed store file to tamper with.
  std::string copy(const std::string& name) const {
    const std::string to = dir.file(name + ".sqlite3");
    std::filesystem::copy_file(path, to);
    return to;
  }
};

TEST(StoreEvents, EveryStreamLoadsAsItWasStoredAndAsItsOwnLoadReadsIt) {
  const ManyStreams many;
  const std::string& path = many.path;
  const std::vector<std::unique_ptr<Sealer>>& sealers = many.sealers;

  Store store = must_open(path);
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  ASSERT_EQ(loaded->size(), sealers.size());
  for (std::size_t s = 0; s < sealers.size(); ++s) {
    const log::Stream& got = (*loaded)[s];
    const log::Stream& stored = sealers[s]->log;
    auto alone = store.load_stream(stored.id());
    ASSERT_TRUE(alone.ok()) << alone.error().text();
    ASSERT_EQ(got.id(), stored.id());
    ASSERT_EQ(got.size(), stored.size());
    ASSERT_EQ(alone->size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      const model::Event& e = *got.nth(i);
      EXPECT_EQ(e.id(), stored.nth(i)->id());
      EXPECT_EQ(alone->nth(i)->id(), e.id());
      const model::Hash256& hash = e.header().payload_hash;
      const auto payload = held_bytes(got, hash);
      const auto alone_payload = held_bytes(*alone, hash);
      ASSERT_EQ(payload.has_value(), alone_payload.has_value()) << s << " " << i;
      if (payload) {
        EXPECT_EQ(payload, held_bytes(stored, hash)) << s << " " << i;
        EXPECT_EQ(payload, alone_payload) << s << " " << i;
      }
    }
  }
  // The events stored without their payload row load without payload.
  const log::Stream& ninth = (*loaded)[8];
  EXPECT_FALSE(ninth.payload(ninth.nth(1)->header().payload_hash));
  EXPECT_TRUE(ninth.payload(ninth.nth(2)->header().payload_hash));
}

// What the load gives when its batches close after every few streams: the
// store's own load gives the same, and a larger store runs this very path.
TEST(StoreEvents, StreamsLoadInBatchesAsInOneWithProgressUpToEveryStream) {
  const ManyStreams many;
  const std::size_t total = many.sealers.size();
  // Stream 12's own payload unreadable, stream 31's header undecodable: the
  // first fails the load, in whichever batch each falls.
  const std::string both = many.copy("both");
  const std::string later = many.copy("later");
  {
    const std::string codec = "UPDATE payloads SET codec = 2 WHERE hash = x'" +
                              many.sealers[11]->log.nth(1)->header().payload_hash.to_hex() + "'";
    const std::string header =
        "UPDATE events SET header = x'a1' WHERE stream = x'" + model::to_hex(stream_id(31).bytes) + "'";
    RawDb(both).exec(codec + "; " + header);
    RawDb(later).exec(header);
  }
  Store store = must_open(many.path);
  auto whole = store.load_streams();
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  Store store_both = must_open(both);
  Store store_later = must_open(later);
  auto whole_both = store_both.load_streams();
  auto whole_later = store_later.load_streams();
  ASSERT_FALSE(whole_both.ok());
  ASSERT_FALSE(whole_later.ok());
  EXPECT_EQ(whole_both.error().text(), "malformed stored value in payloads.codec");
  EXPECT_EQ(whole_later.error().variant, StoreError::Variant::Unreadable);

  // 0 closes a batch after each stream (or the few read beside it),
  // 250 after about eight streams, 1,200 holds every stream. The payload
  // table is read whole in the first batch, never (each batch seeks to the
  // rows it wants), or three parts of it a batch, so that later batches
  // take rows read ahead, some of them given to an earlier stream already.
  for (const std::size_t batch_events : {std::size_t{0}, std::size_t{250}, std::size_t{1200}})
  for (const std::size_t parts_read_whole : {std::size_t{256}, std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(std::to_string(batch_events) + " " + std::to_string(parts_read_whole));
    const LoadPace pace{{}, parts_read_whole, {}};
    PayloadCodec codec;
    std::vector<std::pair<std::size_t, std::size_t>> heard;
    auto loaded = load_streams_in_batches(
        store.raw_connection(), codec, [&](std::size_t done, std::size_t of) { heard.emplace_back(done, of); },
        batch_events, pace);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    ASSERT_EQ(loaded->size(), total);
    for (std::size_t s = 0; s < total; ++s) {
      const log::Stream& got = (*loaded)[s];
      const log::Stream& stored = many.sealers[s]->log;
      ASSERT_EQ(got.id(), stored.id());
      ASSERT_EQ(got.size(), stored.size());
      for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(got.nth(i)->id(), stored.nth(i)->id());
        const model::Hash256& hash = stored.nth(i)->header().payload_hash;
        const auto payload = held_bytes(got, hash);
        const auto in_one = held_bytes((*whole)[s], hash);
        ASSERT_EQ(payload.has_value(), in_one.has_value()) << s << " " << i;
        if (payload) {
          EXPECT_EQ(payload, held_bytes(stored, hash)) << s << " " << i;
          EXPECT_EQ(payload, in_one) << s << " " << i;
        }
      }
    }
    // (0, total) first, then one more stream each time, up to every stream.
    ASSERT_EQ(heard.size(), total + 1);
    for (std::size_t k = 0; k <= total; ++k) EXPECT_EQ(heard[k], std::make_pair(k, total));

    PayloadCodec codec_both;
    auto failed_both = load_streams_in_batches(store_both.raw_connection(), codec_both, {}, batch_events, pace);
    ASSERT_FALSE(failed_both.ok());
    EXPECT_EQ(failed_both.error().text(), whole_both.error().text());
    PayloadCodec codec_later;
    auto failed_later = load_streams_in_batches(store_later.raw_connection(), codec_later, {}, batch_events, pace);
    ASSERT_FALSE(failed_later.ok());
    EXPECT_EQ(failed_later.error().text(), whole_later.error().text());
  }
}

// A store of two streams with three linked events each; tampering is done
// on the file afterwards.
struct TamperFixture {
  TempDir dir;
  std::string path = dir.file("s.sqlite3");
  std::vector<model::Event> events;  // of stream 1
  model::DeviceId device;
  std::string stream1 = id::to_text(stream_id(1));

  TamperFixture() {
    Store store = must_open(path);
    device = store.device();
    Sealer one(stream_id(1), device);
    Sealer two(stream_id(2), device);
    for (int i = 0; i < 3; ++i) {
      auto [e, p] = one.next(KnownKind::AgentMessage, bytes_of(i == 1 ? std::string(400, 'z') : "short " + std::to_string(i)));
      EXPECT_TRUE(store.append(e, p).ok());
      events.push_back(e);
      auto [f, q] = two.next(KnownKind::Prompt, bytes_of("other " + std::to_string(i)));
      EXPECT_TRUE(store.append(f, q).ok());
    }
  }
  // A copy of the closed store file to tamper with (its log is already
  // checkpointed into the one file).
  std::string copy(const std::string& name) const {
    const std::string to = dir.file(name + ".sqlite3");
    std::filesystem::copy_file(path, to);
    return to;
  }
  std::string where_event(int i) const { return " WHERE id = x'" + events[i].id().to_hex() + "'"; }
  std::string where_payload(int i) const {
    return " WHERE hash = x'" + events[i].header().payload_hash.to_hex() + "'";
  }
};

TEST(StoreEvents, TamperedRowsFailTheLoadWithTheirTexts) {
  struct Case {
    const char* name;
    std::string (*sql)(const TamperFixture&);
    std::string (*text)(const TamperFixture&);
  };
  const Case cases[] = {
      {"payload byte changed",
       [](const TamperFixture& f) {
         return "UPDATE payloads SET data = CAST('shorT 0' AS BLOB)" + f.where_payload(0);
       },
       [](const TamperFixture& f) { return "stored stream " + f.stream1 + " failed verification: payload does not match its header"; }},
      {"compressed payload byte changed",
       [](const TamperFixture& f) {
         return "UPDATE payloads SET data = substr(data, 1, 10) || x'ff' || substr(data, 12)" + f.where_payload(1);
       },
       nullptr},
      {"header byte changed, still decodes",
       [](const TamperFixture& f) {
         // The author "tester" becomes "Tester".
         return "UPDATE events SET header = CAST(replace(CAST(header AS TEXT), 'tester', 'Tester') AS BLOB)" +
                f.where_event(1);
       },
       [](const TamperFixture& f) { return "stored event " + f.events[1].id().to_hex() + " does not match its recorded id"; }},
      {"header no longer decodes",
       [](const TamperFixture& f) { return "UPDATE events SET header = x'a1'" + f.where_event(0); },
       nullptr},
      {"row removed from a chain",
       [](const TamperFixture& f) { return "DELETE FROM events" + f.where_event(1); },
       [](const TamperFixture& f) {
         return "stored stream " + f.stream1 + " failed verification: device " + id::to_text(f.device) +
                " expected seq 2, got 3";
       }},
      {"unknown codec",
       [](const TamperFixture& f) { return "UPDATE payloads SET codec = 2" + f.where_payload(0); },
       [](const TamperFixture&) { return std::string("malformed stored value in payloads.codec"); }},
      {"stream id of 15 bytes",
       [](const TamperFixture& f) { return "UPDATE events SET stream = substr(stream, 2)" + f.where_event(0); },
       [](const TamperFixture&) { return std::string("malformed stored value in events.stream"); }},
      {"event id of 31 bytes",
       [](const TamperFixture& f) { return "UPDATE events SET id = substr(id, 2)" + f.where_event(2); },
       [](const TamperFixture&) { return std::string("malformed stored value in events.id"); }},
      {"earlier row's id before a later row's payload",
       [](const TamperFixture& f) {
         return "UPDATE events SET id = substr(id, 2)" + f.where_event(0) + "; UPDATE payloads SET codec = 2" +
                f.where_payload(2);
       },
       [](const TamperFixture&) { return std::string("malformed stored value in events.id"); }},
      {"earlier row's payload before a later row's id",
       [](const TamperFixture& f) {
         return "UPDATE payloads SET codec = 2" + f.where_payload(0) + "; UPDATE events SET id = substr(id, 2)" +
                f.where_event(2);
       },
       [](const TamperFixture&) { return std::string("malformed stored value in payloads.codec"); }},
      {"header stored as text",
       [](const TamperFixture& f) { return "UPDATE events SET header = 'text'" + f.where_event(0); },
       nullptr},
  };
  const TamperFixture f;
  int n = 0;
  for (const Case& c : cases) {
    const std::string copy = f.copy("case" + std::to_string(n++));
    RawDb(copy).exec(c.sql(f));
    auto loaded = must_open(copy).load_streams();
    ASSERT_FALSE(loaded.ok()) << c.name;  // never a partial result, never a dropped stream
    if (c.text) {
      EXPECT_EQ(loaded.error().text(), c.text(f)) << c.name;
    } else {
      EXPECT_FALSE(loaded.error().text().empty()) << c.name;
    }
  }
}

TEST(StoreEvents, TheLoadFailsWithTheFirstStreamsFailureWhateverStreamIsReadFirst) {
  const TamperFixture f;
  // Stream 1 comes first by id: its failure is the load's, whichever
  // thread gets to which stream first, and stream 2 alone fails with its own.
  for (int round = 0; round < 8; ++round) {
    const std::string both = f.copy("both" + std::to_string(round));
    RawDb db(both);
    db.exec("UPDATE payloads SET codec = 2" + f.where_payload(0));
    db.exec("UPDATE events SET header = x'a1' WHERE stream = x'" + model::to_hex(stream_id(2).bytes) + "'");
    auto loaded = must_open(both).load_streams();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().text(), "malformed stored value in payloads.codec") << round;
  }
  const std::string second = f.copy("second");
  RawDb(second).exec("UPDATE events SET header = x'a1' WHERE stream = x'" + model::to_hex(stream_id(2).bytes) + "'");
  auto loaded = must_open(second).load_streams();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().variant, StoreError::Variant::Unreadable);
}

TEST(StoreEvents, TheLoadTellsItsProgressAndOneStreamLoadsAlone) {
  const TamperFixture f;
  Store store = must_open(f.path);
  std::vector<std::pair<std::size_t, std::size_t>> heard;
  auto loaded = store.load_streams([&](std::size_t done, std::size_t total) { heard.emplace_back(done, total); });
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(heard, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}, {2, 2}}));

  auto one = store.load_stream(stream_id(1));
  ASSERT_TRUE(one.ok()) << one.error().text();
  ASSERT_EQ(one->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(one->nth(i)->id(), (*loaded)[0].nth(i)->id());
  auto none = store.load_stream(stream_id(7));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->size(), 0u);
  EXPECT_EQ(none->id(), stream_id(7));
}

TEST(StoreEvents, TamperedFailuresNameTheirKind) {
  const TamperFixture f;
  const std::string one = f.copy("one"), two = f.copy("two"), three = f.copy("three");
  RawDb(one).exec("UPDATE events SET header = x'a1'" + f.where_event(0));
  auto unreadable = must_open(one).load_streams();
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().variant, StoreError::Variant::Unreadable);
  EXPECT_EQ(unreadable.error().text().rfind("stored event is unreadable: header decode failed: ", 0), 0u)
      << unreadable.error().text();

  RawDb(two).exec("UPDATE payloads SET data = x'28b52ffd00'" + f.where_payload(1));
  auto broken = must_open(two).load_streams();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().text().rfind("payload decompression failed: ", 0), 0u) << broken.error().text();

  RawDb(three).exec("UPDATE events SET header = 'text'" + f.where_event(0));
  auto typed = must_open(three).load_streams();
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().variant, StoreError::Variant::Sqlite);
  EXPECT_EQ(typed.error().text().rfind("database: ", 0), 0u);
}

TEST(StoreEvents, AnyFlippedByteOfAStoredHeaderOrPayloadFailsTheLoad) {
  std::mt19937 gen(11);
  const TamperFixture f;
  for (int round = 0; round < 24; ++round) {
    const std::string copy = f.copy("round" + std::to_string(round));
    const int event = static_cast<int>(gen() % 3);
    const bool header = round % 2 == 0;
    const std::string table = header ? "events" : "payloads";
    const std::string column = header ? "header" : "data";
    const std::string where = header ? f.where_event(event) : f.where_payload(event);
    {
      RawDb db(copy);
      model::Bytes bytes = db.blob("SELECT " + column + " FROM " + table + where);
      ASSERT_FALSE(bytes.empty());
      bytes[gen() % bytes.size()] ^= static_cast<std::uint8_t>(1 + gen() % 255);
      db.set_blob("UPDATE " + table + " SET " + column + " = ?1" + where, bytes);
    }
    auto loaded = must_open(copy).load_streams();
    ASSERT_FALSE(loaded.ok()) << "round " << round;
    EXPECT_FALSE(loaded.error().text().empty());
  }
}

// A writer child seals and appends events until it is killed; after each
// committed append it reports the count on a pipe.
[[noreturn]] void writer_child(const std::string& path, int report_fd) {
  auto opened = open_store(path);
  if (!opened.ok()) _exit(2);
  Store store = std::move(opened).value();
  Sealer a(stream_id(1), store.device());
  Sealer b(stream_id(2), store.device());
  for (std::uint32_t n = 1;; ++n) {
    Sealer& s = n % 2 ? a : b;
    auto [event, payload] = s.next(KnownKind::ToolResult, random_bytes(200 + n % 700, n));
    if (!store.append(event, payload).ok()) _exit(3);
    if (::write(report_fd, &n, sizeof n) != sizeof n) _exit(4);
  }
}

TEST(StoreEvents, WriterKilledMidAppendLeavesOnlyCommittedEventsAndVerifiedChains) {
  TempDir dir;
  const std::string path = dir.file("s.sqlite3");
  { Store created = must_open(path); }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    writer_child(path, fds[1]);
  }
  ::close(fds[1]);
  std::uint32_t reported = 0, n = 0;
  while (reported < 300 && ::read(fds[0], &n, sizeof n) == sizeof n) reported = n;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // What was written before the kill but not read yet still counts as committed.
  while (::read(fds[0], &n, sizeof n) == sizeof n) reported = n;
  ::close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(reported, 300u);

  auto loaded = must_open(path).load_streams();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  std::size_t total = 0;
  for (const log::Stream& s : *loaded) total += s.size();
  // Every reported append committed; at most one more committed before its report.
  EXPECT_GE(total, reported);
  EXPECT_LE(total, reported + 1);
  RawDb db(path);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM events e LEFT JOIN payloads p ON p.hash = e.payload_hash WHERE p.hash IS NULL"), 0);
}

// What a loaded store holds, as text: every stream, its events in the
// stream order with their header fields and ids, and each event's payload
// as its length and hash (or "none"). An event whose bytes do not hash to
// its id or do not read back as its header is marked.
std::string held_listing(const std::vector<log::Stream>& streams) {
  std::string out;
  for (const log::Stream& s : streams) {
    out += "stream " + s.id().to_text() + "\n";
    for (const model::Event* e : s.ordered()) {
      const model::Header& h = e->header();
      const model::Bytes bytes = e->bytes();
      auto again = model::Header::decode(bytes);
      const bool sound = model::blake3(bytes).bytes == e->id().bytes && again.ok() && again->header() == h;
      const auto payload = held_bytes(s, h.payload_hash);
      out += "  " + h.device.to_text() + " " + std::to_string(h.device_seq) + " " + std::string(h.kind.name()) +
             " [" + h.author + "] " + std::to_string(h.hlc.wall_ms) + "." + std::to_string(h.hlc.counter) + " " +
             e->id().to_hex() + " " + std::to_string(bytes.size()) + " bytes" + (sound ? "" : " UNSOUND") +
             " payload " +
             (payload ? std::to_string(payload->size()) + " " + model::blake3(*payload).to_hex() : "none") + "\n";
    }
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A store written by an earlier build (two devices, payloads plain,
// compressed, empty, shared and missing, a kind this build does not know,
// headers with a wide integer and with their keys in another order) loads
// as it did when it was written.
TEST(StoreEvents, AStoreWrittenBeforeLoadsAsItDid) {
  TempDir dir;
  const std::string path = dir.file("s.sqlite3");
  std::filesystem::copy_file(std::string(CV_STORE_TEST_DATA) + "/written_store.sqlite3", path);
  Store store = must_open(path);
  for (std::size_t batch : {std::size_t{1}, std::size_t{1'000'000}}) {
    PayloadCodec codec;
    auto loaded = load_streams_in_batches(store.raw_connection(), codec, {}, batch);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    EXPECT_EQ(held_listing(*loaded), read_file(std::string(CV_STORE_TEST_DATA) + "/written_store.txt"));
  }
}

// A part of the payload table whose read-ahead list finds no room is read
// by the cursor instead: the load gives what it gives with room.
TEST(StoreEvents, APartWithNoRoomToReadAheadLoadsByTheCursor) {
  const TamperFixture f;
  // Rows no event names, in the part of stream 1's first payload: enough
  // that its list takes pages of its own.
  const std::string part = f.events[0].header().payload_hash.to_hex().substr(0, 2);
  RawDb(f.path).exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                     "INSERT INTO payloads (hash, codec, len, data) SELECT CAST(x'" + part +
                     "' || randomblob(31) AS BLOB), 0, 1, x'61' FROM n");
  Store store = must_open(f.path);
  const LoadPace every_part_whole{{}, 256, {}};
  const auto load = [&] {
    PayloadCodec codec;
    return load_streams_in_batches(store.raw_connection(), codec, {}, 1000, every_part_whole);
  };
  auto with_room = load();
  ASSERT_TRUE(with_room.ok()) << with_room.error().text();
  g_maps_fail = true;
  auto without = load();
  g_maps_fail = false;
  ASSERT_TRUE(without.ok()) << without.error().text();
  EXPECT_EQ(held_listing(*without), held_listing(*with_room));
  ASSERT_EQ(without->size(), 2u);
  EXPECT_TRUE((*without)[0].payload(f.events[0].header().payload_hash));
}

// A reader that throws, out of room or in the progress it tells, ends the
// load with a failure its caller is given, once the other readers are back,
// rather than ending the program; the store loads again as before.
TEST(StoreEvents, AReaderThatThrowsFailsTheLoadInsteadOfTheProgram) {
  const TamperFixture f;
  Store store = must_open(f.path);
  const struct {
    void (*raise)();
    const char* text;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "database: out of memory"},
      {[] { throw std::runtime_error("the window went away"); }, "database: the window went away"},
  };
  for (const auto& c : cases) {
    auto load = store.load_streams([&](std::size_t done, std::size_t) {
      if (done > 0) c.raise();
    });
    ASSERT_FALSE(load.ok()) << c.text;
    EXPECT_EQ(load.error().text(), c.text);
  }
  auto again = store.load_streams();
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again->size(), 2u);
}

}  // namespace
}  // namespace cv::store
