/*
 * Builds small logs through Stream::append and checks what they refuse, how they order and find
 * events, and what they give back. Events come either from make(), which seals a hand-written
 * EventSpec and so can break a chosen rule, or from next_header(), which takes seq, prev and clock
 * from the log. Either way the events of one device form a chain: seq rises by one from 1, and
 * prev is the id of the event before. Appends must therefore follow chain order within a device,
 * while devices may interleave.
 */
#include "cv/log/stream.h"

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cv/log/id.h"

namespace cv::log {
namespace {

using model::KnownKind;

StreamId stream_id(std::uint8_t b) {
  model::Uuid u{};
  u.fill(b);
  return StreamId::from_bytes(u);
}
// All 16 bytes are b, so byte order between devices follows the argument: device_id(0x05) sorts
// before device_id(0x10).
DeviceId device_id(std::uint8_t b) {
  model::Uuid u{};
  u.fill(b);
  return DeviceId::from_bytes(u);
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The defaults describe a valid first event, seq 1 without prev, so a test sets just the fields
// its case depends on.
struct EventSpec {
  StreamId stream = stream_id(1);
  DeviceId device = device_id(0x10);
  std::uint64_t seq = 1;
  std::optional<EventId> prev;
  Hlc hlc{100, 0};
  Kind kind = KnownKind::Prompt;
  std::string payload = "p";
  std::string author = "me";
};

Event make(const EventSpec& s) {
  Header h;
  h.stream = s.stream;
  h.device = s.device;
  h.device_seq = s.seq;
  h.prev = s.prev;
  h.hlc = s.hlc;
  h.author = s.author;
  h.kind = s.kind;
  // Hash and length both come from the spec's payload, so append must be given exactly those bytes
  // or none.
  h.payload_hash = model::event::payload_hash(bytes_of(s.payload));
  h.payload_len = s.payload.size();
  return Header::encode(std::move(h));
}

// Appends a linked chain of `n` events for `device`, one millisecond apart.
std::vector<EventId> chain(Stream& log, DeviceId device, int n, std::uint64_t first_ms = 100) {
  std::vector<EventId> ids;
  for (int i = 0; i < n; ++i) {
    EventSpec s;
    s.stream = log.id();
    s.device = device;
    // Numbering restarts at 1 on each call, so the device must not have events in this log yet.
    s.seq = static_cast<std::uint64_t>(i + 1);
    if (!ids.empty()) s.prev = ids.back();
    s.hlc = Hlc{first_ms + static_cast<std::uint64_t>(i), 0};
    s.payload = "payload " + std::to_string(i);
    Event e = make(s);
    // The id is read before the event is moved into append; the next round links to it.
    ids.push_back(e.id());
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns the ids.
    EXPECT_TRUE(log.append(std::move(e), bytes_of(s.payload)).ok());
  }
  return ids;
}

TEST(StreamAppend, RefusalsCarryTheirTextsAndLeaveTheLogUnchanged) {
  Stream log(stream_id(1));
  const DeviceId dev = device_id(0x10);
  // With seq 1 and 2 held, the one valid continuation for this device is seq 3 linked to ids[1].
  // Each expected text below follows from that state.
  const std::vector<EventId> ids = chain(log, dev, 2);
  const std::string dev_text = id::to_text(dev);

  struct Case {
    const char* name;
    EventSpec spec;
    std::optional<std::string> payload;  // handed to append
    std::string text;
  };
  EventSpec other_stream;
  // This spec also reuses seq 1 with another payload, which alone would be a fork. The expected
  // text names the stream, so the stream has to be checked before the chain.
  other_stream.stream = stream_id(2);
  EventSpec seq0;
  seq0.seq = 0;
  EventSpec fork;
  fork.seq = 2;
  fork.prev = ids[0];
  // The link to ids[0] is right for seq 2, so the refusal rests on content: payload "another" at
  // clock 100, where the held event has "payload 1" at 101.
  fork.payload = "another";
  EventSpec gap;
  gap.seq = 5;
  gap.prev = ids[1];
  EventSpec bad_prev;
  bad_prev.seq = 3;
  bad_prev.prev = ids[0];
  EventSpec no_prev;
  no_prev.seq = 3;
  EventSpec first_with_prev;
  // A device new to the log starts its own chain at seq 1, so a prev is wrong even when it names
  // an event the log holds.
  first_with_prev.device = device_id(0x20);
  first_with_prev.prev = ids[0];
  EventSpec mismatch;
  // The header is a valid seq 3 whose hash and length cover "p". The two cases using it fail
  // through the bytes handed to append, not through the chain.
  mismatch.seq = 3;
  mismatch.prev = ids[1];

  const Case cases[] = {
      {"wrong stream names the event's stream", other_stream, std::nullopt,
       "event belongs to stream " + id::to_text(stream_id(2))},
      {"device_seq 0", seq0, std::nullopt, "device " + dev_text + " expected seq 3, got 0"},
      {"fork", fork, std::nullopt, "device " + dev_text + " seq 2 already holds a different event"},
      {"gap", gap, std::nullopt, "device " + dev_text + " expected seq 3, got 5"},
      {"prev names an older event", bad_prev, std::nullopt,
       "device " + dev_text + " seq 3 does not link to the previous event"},
      {"prev missing", no_prev, std::nullopt, "device " + dev_text + " seq 3 does not link to the previous event"},
      {"first event with prev", first_with_prev, std::nullopt,
       "device " + id::to_text(device_id(0x20)) + " seq 1 does not link to the previous event"},
      {"payload differs from header", mismatch, std::string("not p"), "payload does not match its header"},
      {"payload one byte longer", mismatch, std::string("pp"), "payload does not match its header"},
  };
  for (const Case& c : cases) {
    const std::uint64_t version = log.version();
    auto r = log.append(make(c.spec), c.payload ? std::optional<Bytes>(bytes_of(*c.payload)) : std::nullopt);
    // Fatal on purpose of order: an accepted event would raise the expected seq, and the texts of
    // the later cases would no longer apply.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
    EXPECT_EQ(log.version(), version) << c.name;
    EXPECT_EQ(log.size(), 2u) << c.name;
  }
}

TEST(StreamAppend, DuplicateChangesNothingAndPayloadCheckComesFirst) {
  Stream log(stream_id(1));
  EventSpec s;
  const Event e = make(s);
  // A missing payload is no error. The event is held, and payload() has nothing to give for its
  // hash.
  ASSERT_EQ(*log.append(e, std::nullopt), AppendOutcome::Added);
  const std::uint64_t version = log.version();
  // Again, now with its payload: still a duplicate, and nothing is stored.
  EXPECT_EQ(*log.append(e, bytes_of("p")), AppendOutcome::Duplicate);
  EXPECT_EQ(log.version(), version);
  EXPECT_FALSE(log.payload(e.header().payload_hash));
  // Again with a payload that does not match: refused before the duplicate check.
  auto r = log.append(e, bytes_of("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variant, AppendError::Variant::PayloadMismatch);
  EXPECT_EQ(r.error().debug(), "PayloadMismatch");
}

TEST(StreamOrder, ClockThenDeviceBytesThenSeq) {
  Stream log(stream_id(1));
  const DeviceId a = device_id(0x10), b = device_id(0x05);
  chain(log, a, 3, 100);  // 100, 101, 102
  const Hlc clock = log.clock();
  // A late event from another device lies before the held ones.
  EventSpec late;
  late.device = b;
  late.hlc = Hlc{50, 0};
  ASSERT_TRUE(log.append(make(late), std::nullopt).ok());
  EXPECT_EQ(log.clock(), clock);  // the clock does not move back
  // Equal clocks on two devices: ordered by the devices' bytes.
  EventSpec tie;
  tie.device = b;
  tie.seq = 2;
  // The id is read back from the log because the late event was built inside the append call and
  // no copy of it was kept.
  tie.prev = log.device_events(b)[0].id();
  tie.hlc = Hlc{101, 0};
  ASSERT_TRUE(log.append(make(tie), std::nullopt).ok());

  std::vector<std::pair<std::uint8_t, std::uint64_t>> got;
  for (const Event* e : log.ordered()) got.emplace_back(e->header().device.bytes[0], e->header().hlc.wall_ms);
  // The appends came as 100, 101, 102, 50, 101. The walk sorts them by clock, and at 101 device
  // 0x05 goes before 0x10 although it arrived last.
  const std::vector<std::pair<std::uint8_t, std::uint64_t>> want = {
      {0x05, 50}, {0x10, 100}, {0x05, 101}, {0x10, 101}, {0x10, 102}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(log.first()->header().hlc.wall_ms, 50u);
  EXPECT_EQ(log.last()->header().hlc.wall_ms, 102u);
  // Positions count from 0: index 2 is the tied event of b, and index 5 is one past the five held
  // events, which gives null.
  EXPECT_EQ(log.nth(2)->header().device, b);
  EXPECT_EQ(log.nth(5), nullptr);
}

TEST(StreamNextHeader, LinksToTheDeviceChainAndAdvancesTheClock) {
  Stream log(stream_id(1));
  const DeviceId dev = device_id(0x10);
  const TxnId txn = id::new_txn();
  // next_header reads the end of the device's chain and returns a sealed event with its payload.
  // It does not reserve the seq; the log moves on when the pair is appended.
  auto first = log.next_header(dev, {bytes_of("one"), KnownKind::Prompt, "me", txn, 1000});
  ASSERT_TRUE(first.ok());
  const Header& h1 = first->first.header();
  EXPECT_EQ(h1.device_seq, 1u);
  EXPECT_FALSE(h1.prev.has_value());
  EXPECT_EQ(h1.hlc, (Hlc{1000, 0}));
  EXPECT_EQ(h1.author, "me");
  EXPECT_EQ(h1.txn, txn);
  EXPECT_TRUE(h1.matches_payload(first->second));
  // Copied before the event is moved away, to compare with the prev of the second one.
  const EventId id1 = first->first.id();
  ASSERT_TRUE(log.append(std::move(first->first), std::move(first->second)).ok());

  // A clock that is not later keeps wall_ms and raises the counter.
  auto second = log.next_header(dev, {bytes_of("two"), KnownKind::AgentMessage, "me", txn, 999});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->first.header().device_seq, 2u);
  EXPECT_EQ(second->first.header().prev, id1);
  EXPECT_EQ(second->first.header().hlc, (Hlc{1000, 1}));
  ASSERT_TRUE(log.append(std::move(second->first), std::move(second->second)).ok());
  // A later clock restarts the counter.
  auto third = log.next_header(dev, {bytes_of("three"), KnownKind::Prompt, "me", txn, 2000});
  EXPECT_EQ(third->first.header().hlc, (Hlc{2000, 0}));
  // Asking twice without appending repeats the seq, and the second append forks.
  auto again = log.next_header(dev, {bytes_of("four"), KnownKind::Prompt, "me", txn, 2000});
  // Both events carry seq 3 and the same prev, but "three" and "four" hash differently, so their
  // ids differ too. The second is therefore a fork and not a duplicate.
  ASSERT_TRUE(log.append(std::move(third->first), std::nullopt).ok());
  auto forked = log.append(std::move(again->first), std::nullopt);
  ASSERT_FALSE(forked.ok());
  EXPECT_EQ(forked.error().variant, AppendError::Variant::Fork);
}

TEST(StreamQueries, KindsPayloadsFrontierAndEventsAfter) {
  Stream log(stream_id(1));
  const DeviceId a = device_id(0x30), b = device_id(0x02);
  const TxnId txn{};
  const Kind other = Kind::from_name("future_kind");
  // Seq, prev and clock come from the log, so calls must run in the order the chains should have.
  // A failing ASSERT leaves the lambda, not the whole test.
  auto seal = [&](const DeviceId& dev, Kind kind, std::uint64_t ms, const std::string& payload) {
    auto next = log.next_header(dev, {bytes_of(payload), std::move(kind), "me", txn, ms});
    ASSERT_TRUE(log.append(std::move(next->first), std::move(next->second)).ok());
  };
  // Times rise with each call, so stream order equals append order here: a holds 10 and 12, b
  // holds 11 and 13. The first and last payloads are the same bytes and share one hash.
  seal(a, KnownKind::Prompt, 10, "same");
  seal(b, KnownKind::AgentMessage, 11, "reply");
  seal(a, other, 12, "future");
  seal(b, KnownKind::Prompt, 13, "same");

  EXPECT_EQ(log.count_of_kind(KnownKind::Prompt), 2u);
  EXPECT_EQ(log.count_of_kind(KnownKind::Chat), 0u);
  // A fresh Kind made from the same name matches the one the event was sealed with.
  EXPECT_EQ(log.count_of_kind(Kind::from_name("future_kind")), 1u);
  // The index counts from 0 within the kind: 1 is the second prompt, at 13, and 2 is past the end.
  EXPECT_EQ(log.nth_of_kind(KnownKind::Prompt, 1)->header().hlc.wall_ms, 13u);
  EXPECT_EQ(log.nth_of_kind(KnownKind::Prompt, 2), nullptr);
  std::vector<std::uint64_t> prompts;
  for (const Event& e : log.of_kind(KnownKind::Prompt)) prompts.push_back(e.header().hlc.wall_ms);
  EXPECT_EQ(prompts, (std::vector<std::uint64_t>{10, 13}));
  EXPECT_TRUE(log.of_kind(KnownKind::Chat).empty());

  const Kind two[] = {KnownKind::Prompt, KnownKind::AgentMessage};
  std::vector<std::uint64_t> mixed;
  // Several kinds come back merged in stream order and not kind by kind, so the reply at 11 lies
  // between the prompts.
  for (const Event* e : log.of_kinds(two)) mixed.push_back(e->header().hlc.wall_ms);
  EXPECT_EQ(mixed, (std::vector<std::uint64_t>{10, 11, 13}));
  const Kind none[] = {KnownKind::Chat, KnownKind::Review};
  EXPECT_TRUE(log.of_kinds(none).empty());

  // One payload held once for two events.
  const auto same = log.payload(model::event::payload_hash(bytes_of("same")));
  ASSERT_TRUE(same);
  EXPECT_EQ(Bytes(same->begin(), same->end()), bytes_of("same"));

  const Frontier frontier = log.frontier();
  ASSERT_EQ(frontier.size(), 2u);
  EXPECT_EQ(frontier.begin()->first, b);  // ascending by bytes
  // A frontier records how far each device's chain is held, so a log has nothing to add to its
  // own.
  EXPECT_TRUE(log.events_after(frontier).empty());
  // An empty frontier knows no device, so every event comes back, each with its payload.
  const auto all = log.events_after({});
  ASSERT_EQ(all.size(), 4u);
  // Device b (0x02) sorts before a (0x30), so b fills indexes 0 and 1 and a fills 2 and 3.
  EXPECT_EQ(all[0].first.header().device, b);  // grouped by device, not in stream order
  EXPECT_EQ(all[2].first.header().device, a);
  EXPECT_EQ(all[0].second, bytes_of("reply"));

  // The frontier of a log that lacks events yields exactly those.
  Stream behind(stream_id(1));
  for (auto& [event, payload] : log.events_after({})) {
    // Each chain arrives in seq order and can be appended as it comes. The one left out is the
    // last of a's chain; skipping an earlier one would make the following append a gap.
    const bool lacking = event.header().device == a && event.header().device_seq == 2;
    if (!lacking) {
      ASSERT_TRUE(behind.append(event, payload).ok());
    }
  }
  const auto missing = log.events_after(behind.frontier());
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].first.header().kind, other);
}

// The same header in another valid form: device_seq (below 24) in a wider
// head than it needs.
Event in_wider_form(const Event& e) {
  Bytes bytes = e.bytes();
  // In CBOR, 0x6a heads a text of 10 bytes, the length of "device_seq". The literal is split
  // because d and e are hex digits and would otherwise be read as part of the \x escape.
  const std::string key = "\x6a" "device_seq";
  auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end()) + static_cast<std::ptrdiff_t>(key.size());
  // The position is just after the key, where the value starts. For seq 10 the byte 0x0a becomes
  // 0x18 0x0a, which says that the number follows in one byte. From 24 on, the value already has
  // such a head and the insert would spoil it.
  bytes.insert(at, 0x18);
  return *Header::decode(std::move(bytes));
}

// A held event keeps only what its chain does not give: every held event,
// and every copy taken out after the log is gone, still gives the header,
// bytes and id it was appended with. Two devices; one chain with more
// authors and more unknown kinds than a chain names (the rest stay whole),
// a header of version 0, one read from bytes in another form and one whose
// payload_len passes 32 bits.
TEST(StreamHeld, EventsGiveBackWhatTheyCameWithAndSoDoCopiesOutlivingTheLog) {
  // Taken from each event before append receives it, as the reference for what the log must give
  // back.
  struct Appended {
    Header header;
    Bytes bytes;
    EventId id;
  };
  std::vector<Appended> appended;
  // Declared outside the block, so these copies are still here when the log has been destroyed.
  std::vector<Event> copies;
  {
    Stream log(stream_id(1));
    for (const DeviceId& dev : {device_id(0x10), device_id(0x20)}) {
      std::optional<EventId> prev;
      for (int i = 0; i < 150; ++i) {
        Header h;
        h.stream = log.id();
        h.device = dev;
        h.device_seq = static_cast<std::uint64_t>(i + 1);
        h.prev = prev;
        h.v = i == 7 ? 0 : Header::kVersion;
        h.hlc = Hlc{100 + static_cast<std::uint64_t>(i), dev == device_id(0x20) ? 1u : 0u};
        // Over 150 rounds the first device uses 70 different authors, while the second keeps one.
        h.author = dev == device_id(0x10) ? "author number " + std::to_string(i % 70) : "me";
        // Every third event has a made-up kind. The 50 such events of a device all get different
        // names: 0 to 78 in steps of 3, then 81 to 147 wrap to 1 to 67.
        h.kind = i % 3 == 0 ? Kind::from_name("future_" + std::to_string(i % 80)) : Kind(KnownKind::AgentMessage);
        h.txn = TxnId::from_bytes(device_id(static_cast<std::uint8_t>(i)).bytes);
        const Bytes payload = bytes_of("payload " + std::to_string(i));
        // The header of this event claims 2^33 bytes while "payload 11" has 10, so append gets no
        // payload; with it, the event would be refused as a mismatch.
        const bool huge = dev == device_id(0x20) && i == 11;
        h.payload_hash = model::event::payload_hash(payload);
        h.payload_len = huge ? std::uint64_t{1} << 33 : payload.size();
        Event e = Header::encode(h);
        if (i == 9) e = in_wider_form(e);
        appended.push_back({e.header(), e.bytes(), e.id()});
        // Read after the possible rewrite: the id is the hash of the bytes, so the next event has
        // to link to the wider form that is really appended.
        prev = e.id();
        ASSERT_TRUE(log.append(std::move(e), huge ? std::nullopt : std::optional<Bytes>(payload)).ok()) << i;
      }
    }
    std::size_t n = 0;
    for (const DeviceId& dev : {device_id(0x10), device_id(0x20)}) {
      for (const Event& held : log.device_events(dev)) {
        // The walk visits devices and seqs in the order they were appended, so one running index
        // pairs both lists. It is raised here, so a printed n is one more than the failing index.
        const Appended& a = appended[n++];
        EXPECT_EQ(held.header(), a.header) << n;
        EXPECT_EQ(held.bytes(), a.bytes) << n;
        EXPECT_EQ(held.id(), a.id) << n;
        EXPECT_EQ(held.author(), a.header.author) << n;
        EXPECT_EQ(held.kind(), a.header.kind) << n;
        EXPECT_EQ(held.prev(), a.header.prev) << n;
        copies.push_back(held);
      }
    }
    ASSERT_EQ(n, appended.size());
    // Index 9 is the rewritten event of the first device. This proves that its bytes differ from a
    // plain encoding, so the comparison above did test the unusual form.
    EXPECT_NE(appended[9].bytes, Header::encode(appended[9].header).bytes());
  }
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(copies[i].header(), appended[i].header) << i;
    EXPECT_EQ(copies[i].bytes(), appended[i].bytes) << i;
    // An id is the BLAKE3 hash of the event's bytes, so bytes given back with any change would
    // fail here.
    EXPECT_EQ(model::blake3(copies[i].bytes()).bytes, copies[i].id().bytes) << i;
  }
}

// Enough payloads to grow the payload table and its storage many times:
// each is found by its hash, one that differs only past the first bytes is
// not, and a view handed out early still shows its bytes where they were.
TEST(StreamQueries, PayloadsStayFoundAndInPlaceAsTheLogGrows) {
  Stream log(stream_id(1));
  const DeviceId dev = device_id(0x10);
  chain(log, dev, 1);
  const Hash256 first = model::event::payload_hash(bytes_of("payload 0"));
  const auto early = log.payload(first);
  ASSERT_TRUE(early);
  chain(log, device_id(0x20), 3000);
  // The second chain appends "payload 0" again. The same address must come back, so neither that
  // repeat nor the growth may move or replace the stored bytes.
  EXPECT_EQ(log.payload(first)->data(), early->data());
  EXPECT_EQ(Bytes(early->begin(), early->end()), bytes_of("payload 0"));
  for (int i = 0; i < 3000; ++i) {
    const std::string text = "payload " + std::to_string(i);
    const auto held = log.payload(model::event::payload_hash(bytes_of(text)));
    ASSERT_TRUE(held) << i;
    EXPECT_EQ(Bytes(held->begin(), held->end()), bytes_of(text)) << i;
  }
  Hash256 near = first;
  // Flips the lowest bit of the last byte, so a lookup has to compare the whole hash to tell the
  // two apart.
  near.bytes[31] ^= 1;
  EXPECT_FALSE(log.payload(near));
  EXPECT_FALSE(log.payload(model::event::payload_hash(bytes_of("payload 3000"))));
}

TEST(StreamVersion, NoTwoStatesOfLogsBuiltOnManyThreadsShareAVersion) {
  // Each thread fills two logs at once, past the size of a thread's block
  // of versions, while the others do the same.
  constexpr int kThreads = 4;
  constexpr int kEvents = 1500;
  std::vector<std::vector<std::uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      // Threads 0 to 3 get the stream ids 1 to 8, two each, so no two logs share an id.
      Stream a(stream_id(static_cast<std::uint8_t>(2 * t + 1)));
      Stream b(stream_id(static_cast<std::uint8_t>(2 * t + 2)));
      // The outer vector has its full size before the threads start, and each thread writes to its
      // own element, so no lock is needed until the joins.
      std::vector<std::uint64_t>& mine = seen[static_cast<std::size_t>(t)];
      // The versions of the empty logs count as states too, so even they must differ.
      mine = {a.version(), b.version()};
      std::optional<EventId> prev_a, prev_b;
      for (int i = 0; i < kEvents; ++i) {
        // Alternates between the logs on every round, each with its own prev, so one thread's
        // versions are spread over both.
        for (auto [log, prev] : {std::pair{&a, &prev_a}, std::pair{&b, &prev_b}}) {
          EventSpec s;
          s.stream = log->id();
          s.seq = static_cast<std::uint64_t>(i + 1);
          s.prev = *prev;
          Event e = make(s);
          *prev = e.id();
          if (log->append(std::move(e), std::nullopt).ok()) mine.push_back(log->version());
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::uint64_t> all;
  std::size_t states = 0;
  for (const auto& mine : seen) {
    // Two empty states and 1500 appends on each of two logs make 3002. A failed append records no
    // version and shows up here as a lower count.
    EXPECT_EQ(mine.size(), 2u + 2u * kEvents);
    states += mine.size();
    all.insert(mine.begin(), mine.end());
  }
  // The set drops repeats, so its size reaches the sum, 4 * 3002 = 12008, only if no version
  // occurs twice.
  EXPECT_EQ(all.size(), states);
}

}  // namespace
}  // namespace cv::log
