/*
 * Turns one `Facts` record into a compressed cache value and back, and estimates what it costs in
 * memory. `encode` writes CBOR through `to_cbor` and packs it with zstd; `decode` inflates, parses
 * with `from_cbor`, then runs `share_names` before the result becomes const. Failures on either
 * path come back as an empty optional, without saying which step failed. The field table, the
 * switch in `read_facts` and the keys in `to_cbor` describe one format and have to change
 * together.
 */
#include "cv/arch/facts/facts.h"

#include <zstd.h>

#include <array>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "cv/arch/code/read_file.h"
#include "records.h"

namespace cv::arch {

using model::Bytes;
using model::ByteView;
using namespace codec;

namespace {

// A stored value that inflates past this is taken as unreadable rather than
// grown without bound (a tiny frame can claim gigabytes).
constexpr std::size_t kMaxInflatedBytes = std::size_t{256} << 20;
constexpr int kZstdLevel = 1;

// Position carries meaning: `read_record` hands its callback an index into this table, and
// `read_facts` switches on it. A name inserted in the middle would send later fields to the wrong
// cases and shift the bits of `kRequired`. A name added at the end needs a case of its own,
// because `default` now takes index 23.
constexpr std::array<std::string_view, 24> kFields = {
    "types",     "additions",  "imports", "uses",          "reached",   "loose",
    "bindings",  "calls",      "arities", "values",        "test_files", "digests",
    "outside",   "exporters",  "export_macros", "paths",   "functions", "loose_names",
    "through",   "package",    "looked_in", "apart",        "listed",
    "friends"};
// Bit i stands for `kFields[i]`, so 0xFFF covers `types` through `digests`. `outside` and
// `functions` are not in the mask although `to_cbor` writes them every time, so a record without
// them still reads.
constexpr std::uint32_t kRequired = (1u << 12) - 1;  // the first twelve

// Grows one buffer a chunk at a time, as the final size is not known up front. Empty input skips
// the loop and yields empty bytes, not a failure; the CBOR reader then decides what to make of
// them.
std::optional<Bytes> inflate(ByteView in) {
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> ds(ZSTD_createDStream(),
                                                                &ZSTD_freeDStream);
  if (!ds) return std::nullopt;
  Bytes out;
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  // Keeps the latest result of `ZSTD_decompressStream`, which is 0 once a frame is fully decoded
  // and flushed. Starting at 0 makes empty input count as complete.
  std::size_t last = 0;
  const std::size_t chunk = ZSTD_DStreamOutSize();
  // Several frames in a row decode as their concatenation.
  while (input.pos < input.size) {
    // Tested before each growth, so the buffer passes the cap by at most one chunk; the test after
    // the loop catches that last overshoot.
    if (out.size() > kMaxInflatedBytes) return std::nullopt;
    const std::size_t used = out.size();
    out.resize(used + chunk);
    ZSTD_outBuffer output{out.data() + used, chunk, 0};
    last = ZSTD_decompressStream(ds.get(), &output, &input);
    // Cuts the buffer back to the bytes really produced. With 1000 bytes held before the call and
    // `output.pos` at 300, it ends at 1300.
    out.resize(used + output.pos);
    if (ZSTD_isError(last)) return std::nullopt;
    // A full output buffer may hold more; drain it before reading input.
    while (output.pos == output.size && last != 0) {
      if (out.size() > kMaxInflatedBytes) return std::nullopt;
      const std::size_t at = out.size();
      out.resize(at + chunk);
      // The resize may have moved the buffer, so the output needs a new pointer and not just a
      // position set back to 0. All input may be consumed by now, in which case the outer loop
      // would stop with decoded bytes still inside the stream.
      output = ZSTD_outBuffer{out.data() + at, chunk, 0};
      last = ZSTD_decompressStream(ds.get(), &output, &input);
      out.resize(at + output.pos);
      if (ZSTD_isError(last)) return std::nullopt;
    }
  }
  if (last != 0) return std::nullopt;  // a frame cut short
  if (out.size() > kMaxInflatedBytes) return std::nullopt;
  return out;
}

// The first error leaves through `CV_TRY` and the partly filled record is dropped. An optional
// field that is absent keeps the value `f` was constructed with.
ReadResult<Facts> read_facts(Reader& r) {
  Facts f;
  CV_TRY(read_record(r, kFields, kRequired, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0: return read_list(r, f.types, read_type_fact);
      case 1: return read_list(r, f.additions, read_addition);
      case 2: return read_list(r, f.imports, read_import);
      case 3: return read_list(r, f.uses, read_use);
      case 4: return read_list(r, f.reached, read_reach);
      case 5: { CV_TRY_ASSIGN(f.loose, r.boolean()); return Ok{}; }
      case 6: return read_list(r, f.bindings, read_binding);
      case 7: return read_list(r, f.calls, read_call);
      case 8: return read_list(r, f.arities, read_arity);
      case 9: {
        CV_TRY_ASSIGN(auto values, read_texts(r));
        for (auto& v : values) f.values.insert(std::move(v));
        return Ok{};
      }
      case 10: { CV_TRY_ASSIGN(f.test_files, read_texts(r)); return Ok{}; }
      case 11: return read_list(r, f.digests, [](Reader& rr) { return rr.u64(); });
      case 12: { CV_TRY_ASSIGN(f.outside, r.u64()); return Ok{}; }
      case 13: {
        // `exporters` is stored as a map rather than a list, so its pairs are walked by hand. The
        // end of the map is the only successful way out of the loop.
        CV_TRY_ASSIGN(auto cursor, r.begin_map());
        for (;;) {
          std::string_view k;
          CV_TRY_ASSIGN(bool more, r.next_key(cursor, k));
          if (!more) return Ok{};
          // The key is copied out of its view before the value is read, so it does not depend on
          // the view outlasting the next read. A repeated key that gets this far replaces the
          // earlier value.
          std::string key(k);
          CV_TRY_ASSIGN(std::string value, r.text());
          f.exporters.insert_or_assign(std::move(key), std::move(value));
        }
      }
      case 14: { CV_TRY_ASSIGN(f.export_macros, read_texts(r)); return Ok{}; }
      case 15: { CV_TRY_ASSIGN(f.paths, read_texts(r)); return Ok{}; }
      case 16: return read_list(r, f.functions, read_function);
      case 17: { CV_TRY_ASSIGN(f.loose_names, read_texts(r)); return Ok{}; }
      case 18: return read_list(r, f.through, read_through);
      case 19: { CV_TRY_ASSIGN(f.package, r.text()); return Ok{}; }
      case 20: { CV_TRY_ASSIGN(f.looked_in, read_texts(r)); return Ok{}; }
      case 21: { CV_TRY_ASSIGN(f.apart, r.boolean()); return Ok{}; }
      case 22: { CV_TRY_ASSIGN(f.listed, read_texts(r)); return Ok{}; }
      default: { CV_TRY_ASSIGN(f.friends, read_texts(r)); return Ok{}; }
    }
  }));
  return f;
}

}  // namespace

// Writes the keys in the order of `kFields` and leaves out the optional ones that hold nothing,
// which keeps small records small.
Bytes Facts::to_cbor(const Facts& f) {
  Bytes out;
  out.reserve(256);
  Writer w(out);
  // A CBOR map of this form states its size up front, so the filled optional fields are counted
  // before any is written. Each term has to mirror the condition that guards its field further
  // down, or the header would promise a different number of pairs.
  const std::size_t optional_filled = !f.exporters.empty() + !f.export_macros.empty() +
                                      !f.paths.empty() + !f.loose_names.empty() +
                                      !f.through.empty() + !f.package.empty() +
                                      !f.looked_in.empty() + f.apart + !f.listed.empty() + !f.friends.empty();
  // Fourteen fields are written whatever they hold: the twelve required ones, `outside` and
  // `functions`. A record with only `paths` and `apart` set besides gives 14 + 2 = 16.
  w.map(14 + optional_filled);
  write_field(w, "types", f.types);
  write_field(w, "additions", f.additions);
  write_field(w, "imports", f.imports);
  write_field(w, "uses", f.uses);
  write_field(w, "reached", f.reached);
  w.text("loose");
  w.boolean(f.loose);
  write_field(w, "bindings", f.bindings);
  write_field(w, "calls", f.calls);
  write_field(w, "arities", f.arities);
  w.text("values");
  w.array(f.values.size());
  for (const auto& v : f.values) w.text(v);
  write_field(w, "test_files", f.test_files);
  write_field(w, "digests", f.digests);
  write_field(w, "outside", f.outside);
  if (!f.exporters.empty()) {
    w.text("exporters");
    w.map(f.exporters.size());
    for (const auto& [k, v] : f.exporters) {
      w.text(k);
      w.text(v);
    }
  }
  if (!f.export_macros.empty()) write_field(w, "export_macros", f.export_macros);
  if (!f.paths.empty()) write_field(w, "paths", f.paths);
  write_field(w, "functions", f.functions);
  if (!f.loose_names.empty()) write_field(w, "loose_names", f.loose_names);
  if (!f.through.empty()) write_field(w, "through", f.through);
  if (!f.package.empty()) write_field(w, "package", std::string_view(f.package));
  if (!f.looked_in.empty()) write_field(w, "looked_in", f.looked_in);
  if (f.apart) {
    w.text("apart");
    w.boolean(true);
  }
  if (!f.listed.empty()) write_field(w, "listed", f.listed);
  if (!f.friends.empty()) write_field(w, "friends", f.friends);
  return out;
}

model::cbor::ReadResult<Facts> Facts::from_cbor(ByteView cbor) {
  Reader r(cbor);
  return read_facts(r);
}

std::optional<std::pair<std::string, Bytes>> Facts::encode(std::string blob,
                                                           const std::shared_ptr<const Facts>& facts) {
  if (!facts) return std::nullopt;
  const Bytes plain = to_cbor(*facts);
  // The bound is the worst case for this input size, so the compressor cannot run out of room; the
  // surplus is cut off once the true size is known.
  Bytes packed(ZSTD_compressBound(plain.size()));
  // One context per thread: making one per record allocates and clears its
  // tables each time. Compressing at one level gives the same bytes with a
  // reused context as with a new one.
  struct ContextDeleter {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
  };
  // If creation fails, the pointer stays null for the life of the thread, and each later call
  // there takes the `ZSTD_compress` branch.
  thread_local std::unique_ptr<ZSTD_CCtx, ContextDeleter> context(ZSTD_createCCtx());
  const std::size_t n =
      context ? ZSTD_compressCCtx(context.get(), packed.data(), packed.size(), plain.data(), plain.size(), kZstdLevel)
              : ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), kZstdLevel);
  if (ZSTD_isError(n)) return std::nullopt;
  packed.resize(n);
  return std::pair{std::move(blob), std::move(packed)};
}

std::optional<std::pair<std::string, std::shared_ptr<const Facts>>> Facts::decode(std::string key,
                                                                                  ByteView value) {
  auto plain = inflate(value);
  if (!plain) return std::nullopt;
  auto read = from_cbor(*plain);
  if (!read) return std::nullopt;
  auto facts = std::make_shared<Facts>(std::move(read).value());
  // Has to run while the object is still mutable, as the next line hands it out as const. It also
  // drops repeats, so a decoded record can hold fewer entries than the stored one.
  facts->share_names();
  return std::pair{std::move(key), std::shared_ptr<const Facts>(std::move(facts))};
}

namespace {

// Folds `v` into a running hash. Order matters, so a call with `on` and `member` swapped will
// normally hash differently.
std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }
std::size_t hash_text(std::string_view s) { return std::hash<std::string_view>{}(s); }

// Keeps the first element of each key, in order, without copying keys: kept
// elements are compacted to the front and found again by their hashes, in
// one flat table (open addressing) rather than a node per kept element.
template <class T, class Hash, class Same>
void drop_repeats(std::vector<T>& list, Hash hash, Same same) {
  if (list.size() < 2) return;
  // The capacity is a power of two, at least twice the list's length: five elements need 10, so 4
  // and 8 are passed over for 16. That lets `mask` replace a modulo, and the table stays at least
  // half empty, so a probe always meets an empty slot and ends.
  std::size_t capacity = 4;
  while (capacity < list.size() * 2) capacity <<= 1;
  const std::size_t mask = capacity - 1;
  struct Slot {
    std::size_t hash = 0;
    std::size_t kept = 0;  // one past the kept element's index; 0: empty
  };
  // Kept per thread and cleared for each list: a fresh table of a long list
  // costs the allocator more than the look-ups. Past 512 KiB the table is
  // the list's own, so that no thread holds on to a large one.
  constexpr std::size_t kKept = std::size_t{1} << 15;
  // Each instantiation has its own table in each thread. With a limit of 32768 slots, lists of up
  // to 16384 elements use it.
  thread_local std::vector<Slot> reused;
  std::vector<Slot> own;
  std::vector<Slot>& slots = capacity <= kKept ? reused : own;
  slots.assign(capacity, Slot{});
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::size_t h = hash(list[i]);
    std::size_t at = h & mask;
    bool repeat = false;
    // Linear probing that wraps round through `mask`. A filled slot refers to an element already
    // compacted to the front, never to one that was moved from.
    for (; slots[at].kept != 0; at = (at + 1) & mask) {
      if (slots[at].hash == h && same(list[slots[at].kept - 1], list[i])) {
        repeat = true;
        break;
      }
    }
    if (repeat) continue;
    // The test avoids moving an element onto itself while nothing has been dropped. For A, B, A, C
    // the second A is skipped, C moves from index 3 to 2, and `kept` ends at 3.
    if (kept != i) list[kept] = std::move(list[i]);
    slots[at] = Slot{h, ++kept};
  }
  list.resize(kept);
}

}  // namespace

}  // namespace cv::arch

namespace cv::arch::code {

// The first text of each value goes into the set, and later equal ones are replaced by that
// element. An unset text is left alone and never enters the set.
void share_name(SharedTextSet& set, SharedText& text) {
  if (!text) return;
  auto [it, fresh] = set.insert(text);
  if (!fresh) text = *it;
}

}  // namespace cv::arch::code

namespace cv::arch {

// One set serves all five lists, so a name in `uses` and the same name in `calls` end up as one
// shared text. Bindings take part in the sharing but keep their repeats.
void Facts::share_names() {
  code::SharedTextSet shared;
  auto share = [&](SharedText& by) { code::share_name(shared, by); };
  for (auto& u : uses) share(u.by);
  for (auto& r : reached) share(r.by);
  for (auto& c : calls) share(c.by);
  for (auto& b : bindings) share(b.by);
  for (auto& t : through) share(t.by);
  drop_repeats(
      uses,
      [](const Use& u) {
        return mix(mix(hash_text(u.name), hash_text(u.by.view())), static_cast<std::size_t>(u.how));
      },
      [](const Use& a, const Use& b) { return a.name == b.name && a.by == b.by && a.how == b.how; });
  // `same` is asked only when the hashes match, so a hash must cover nothing that equality
  // ignores; otherwise equal elements could both stay.
  drop_repeats(
      reached, [](const Reach& r) { return mix(hash_text(r.member), hash_text(r.by.view())); },
      [](const Reach& a, const Reach& b) { return a == b; });
  drop_repeats(
      calls,
      [](const Call& c) {
        return mix(mix(hash_text(c.on), hash_text(c.member)), hash_text(c.by.view()));
      },
      [](const Call& a, const Call& b) { return a == b; });
  // Through entries of different imports stay apart: linking searches each
  // import's own targets.
  drop_repeats(
      through,
      [](const Through& t) {
        // An absent import is hashed as all ones. A real value that hashes alike does no harm,
        // since the comparison below looks at the optionals themselves.
        return mix(mix(hash_text(t.name), hash_text(t.by.view())), t.import.value_or(~0ULL));
      },
      [](const Through& a, const Through& b) {
        return a.name == b.name && a.by == b.by && a.import == b.import;
      });
}

namespace {

// An estimate by length, not capacity: 5 characters count as 21, an empty string as 0.
std::uint64_t text_cost(const std::string& s) { return s.empty() ? 0 : s.size() + 16; }

// Counts reserved room rather than elements in use: a capacity of 4 with 24-byte elements gives 96
// + 16 = 112. Text owned by the elements is added separately.
template <class T>
std::uint64_t buffer_cost(const std::vector<T>& v) {
  const std::uint64_t n = v.capacity() * sizeof(T);
  return n ? n + 16 : 0;
}

// Charges one and a half entries per element plus 16, so two entries of 32 bytes give 192 / 2 + 16
// = 112.
template <class Entry>
std::uint64_t sorted_cost(std::size_t n) {
  const std::uint64_t c = n * (3 * sizeof(Entry));
  return c ? c / 2 + 16 : 0;
}

std::uint64_t texts_cost(const std::vector<std::string>& v) {
  std::uint64_t n = buffer_cost(v);
  for (const auto& s : v) n += text_cost(s);
  return n;
}

template <class T>
std::uint64_t supers_members_cost(const T& t) {
  std::uint64_t n = buffer_cost(t.supers) + buffer_cost(t.members);
  for (const auto& s : t.supers) n += text_cost(s.name);
  for (const auto& m : t.members) n += text_cost(m.name);
  return n;
}

}  // namespace

std::uint64_t Facts::heap_size() const {
  std::uint64_t n = buffer_cost(types);
  for (const auto& t : types) n += text_cost(t.name) + text_cost(t.scope) + supers_members_cost(t);
  n += buffer_cost(additions);
  for (const auto& a : additions) n += text_cost(a.to) + supers_members_cost(a);
  n += buffer_cost(imports);
  for (const auto& i : imports) {
    n += text_cost(i.spec) + buffer_cost(i.names);
    for (const auto& nm : i.names) n += text_cost(nm.name) + text_cost(nm.alias);
  }
  n += buffer_cost(uses);
  // `by` is charged at each holder even where `share_names` made the texts one: ten uses by the
  // same 8-byte name add 80.
  for (const auto& u : uses) n += text_cost(u.name) + u.by.view().size();
  n += buffer_cost(reached);
  for (const auto& r : reached) n += text_cost(r.member) + r.by.view().size();
  n += buffer_cost(bindings);
  for (const auto& b : bindings) n += text_cost(b.name) + text_cost(b.type_name) + b.by.view().size();
  n += buffer_cost(calls);
  for (const auto& c : calls) n += text_cost(c.on) + text_cost(c.member) + c.by.view().size();
  n += buffer_cost(arities);
  for (const auto& a : arities) {
    n += text_cost(a.of) + text_cost(a.method) + (a.types ? text_cost(*a.types) : 0);
  }
  n += sorted_cost<std::string>(values.size());
  for (const auto& v : values) n += text_cost(v);
  n += texts_cost(test_files);
  n += buffer_cost(digests);
  n += sorted_cost<std::pair<std::string, std::string>>(exporters.size());
  for (const auto& [k, v] : exporters) n += text_cost(k) + text_cost(v);
  n += texts_cost(export_macros);
  n += texts_cost(paths);
  return n;
}

// The record itself counts as the fixed 472 bytes the readings service
// charges every entry, whatever this build's layout of `Facts` is.
std::uint64_t Facts::weight() const { return heap_size() + 472; }

}  // namespace cv::arch
