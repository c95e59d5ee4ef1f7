/*
 * Defines how the records inside `Facts` are written to CBOR and read back, along with the fixed
 * vocabularies behind their enums and words. Each record is a map with text keys: its `write`
 * overload states the number of pairs and then emits them, and the matching reader lists the same
 * keys in `kNames` and assigns by index. Larger records nest smaller ones, so a `TypeFact` goes
 * through `Super`, `Member` and `Span` on both paths. A reader returns its first error at once and
 * drops the partly filled value. Adding a field means changing the writer, its count, `kNames`,
 * the mask and the cases together.
 */
#include "records.h"

#include <algorithm>
#include <array>

namespace cv::arch {
namespace {

// This table and the three below have to follow the order of their enumerators, because `name_of`
// uses the enum's number as the index. The spellings are what gets stored, so changing one changes
// the format of records already written.
constexpr std::array<std::string_view, 4> kTypeKinds = {"class", "struct", "interface", "enum"};
constexpr std::array<std::string_view, 4> kVisibilities = {"public", "hidden", "internal",
                                                           "private"};
constexpr std::array<std::string_view, 3> kMemberKinds = {"method", "field", "function"};
constexpr std::array<std::string_view, 5> kHows = {"field", "signature", "construct", "code",
                                                   "test"};

// The words the analysers write, sorted: the only ones interned. An analyser
// that writes a new word adds it here, so that its records read back from
// the cache share the one copy.
constexpr std::array<std::string_view, 18> kAnalyserWords = {
    "alias",      "annotation", "class",     "data class", "enum",   "enum class", "interface",
    "module",     "namespace", "object",     "record", "record struct", "struct",
    "trait",      "type",      "typedef",    "union",  "value class"};

}  // namespace

// The index is not range-checked here or in the overloads below, so a new enumerator needs its
// word in the table before it is used.
std::string_view name_of(TypeKind k) { return kTypeKinds[static_cast<std::size_t>(k)]; }
std::string_view name_of(Visibility v) { return kVisibilities[static_cast<std::size_t>(v)]; }
std::string_view name_of(MemberKind k) { return kMemberKinds[static_cast<std::size_t>(k)]; }
std::string_view name_of(How h) { return kHows[static_cast<std::size_t>(h)]; }

// Gives a known word as a view of the static table and any other word as a copy owned by the
// result. Either way the result does not depend on the memory behind `w`.
Word Word::of(std::string_view w) {
  // The search gives the first entry not less than `w`, which may be a mere neighbour: "enum c"
  // lands on "enum class". Hence the equality test; a word sorting after "value class" gives
  // `end()`, which must not be dereferenced.
  const auto it = std::lower_bound(kAnalyserWords.begin(), kAnalyserWords.end(), w);
  if (it != kAnalyserWords.end() && *it == w) return Word(*it);
  Word out;
  out.owned_ = std::string(w);
  // An empty owned text reads as the empty static view: same text.
  return out;
}

namespace codec {

// Each overload writes one key and one value, so a call accounts for exactly one pair in the count
// of the enclosing map. An empty list still writes its key, with an array of length 0.
void write_field(Writer& w, std::string_view k, const std::vector<std::string>& list) {
  w.text(k);
  w.array(list.size());
  for (const auto& s : list) w.text(s);
}

void write_field(Writer& w, std::string_view k, const std::vector<std::uint64_t>& list) {
  w.text(k);
  w.array(list.size());
  for (auto v : list) w.uint(v);
}

void write_field(Writer& w, std::string_view k, std::uint64_t v) {
  w.text(k);
  w.uint(v);
}

void write_field(Writer& w, std::string_view k, std::string_view v) {
  w.text(k);
  w.text(v);
}

void write_field(Writer& w, std::string_view k, const Span& v) {
  w.text(k);
  write(w, v);
}

// Enums are stored as words rather than numbers, so the enumerators can be reordered, together
// with their table, without changing what stored records mean.
void write_field(Writer& w, std::string_view k, How v) {
  w.text(k);
  w.text(name_of(v));
}

void write_field(Writer& w, std::string_view k, Visibility v) {
  w.text(k);
  w.text(name_of(v));
}

void write(Writer& w, const Span& v) {
  // The count goes out ahead of the pairs and is not derived from them. Here and in the writers
  // below it has to be kept equal to the number of fields by hand, or whatever follows in the
  // stream is read as part of the wrong map.
  w.map(4);
  write_field(w, "line", v.line);
  write_field(w, "end_line", v.end_line);
  write_field(w, "start", v.start);
  write_field(w, "end", v.end);
}

void write(Writer& w, const Super& v) {
  w.map(3);
  write_field(w, "name", v.name);
  write_field(w, "line", v.line);
  w.text("implements");
  // Three states survive storage: true, false, and null for an empty optional. The key is written
  // in each case, which keeps the count at three.
  if (v.implements) {
    w.boolean(*v.implements);
  } else {
    w.null();
  }
}

void write(Writer& w, const Member& v) {
  w.map(5);
  write_field(w, "name", v.name);
  // The kind is turned into text first and goes through the text overload, while `visibility` has
  // an overload of its own that does the same.
  write_field(w, "kind", name_of(v.kind));
  write_field(w, "visibility", v.visibility);
  write_field(w, "line", v.line);
  w.text("abstract_");
  w.boolean(v.abstract_);
}

void write(Writer& w, const TypeFact& v) {
  w.map(9);
  write_field(w, "name", v.name);
  write_field(w, "scope", v.scope);
  write_field(w, "kind", name_of(v.kind));
  // Only the text is stored. Whether the word was a view of the table or an owned copy is decided
  // afresh by `Word::of` on reading.
  write_field(w, "word", v.word.view());
  w.text("abstract_");
  w.boolean(v.abstract_);
  write_field(w, "visibility", v.visibility);
  write_field(w, "span", v.span);
  write_field(w, "supers", v.supers);
  write_field(w, "members", v.members);
}

void write(Writer& w, const Addition& v) {
  w.map(4);
  write_field(w, "to", v.to);
  write_field(w, "supers", v.supers);
  write_field(w, "members", v.members);
  write_field(w, "span", v.span);
}

void write(Writer& w, const Use& v) {
  w.map(4);
  write_field(w, "name", v.name);
  // The key is written whether or not `by` is set, so the map keeps its four pairs. The reader is
  // more lenient and does not require it.
  w.text("by");
  shared_text_opt(w, v.by);
  write_field(w, "line", v.line);
  write_field(w, "how", v.how);
}

void write(Writer& w, const Binding& v) {
  w.map(5);
  w.text("by");
  shared_text_opt(w, v.by);
  write_field(w, "name", v.name);
  write_field(w, "type_name", v.type_name);
  write_field(w, "how", v.how);
  write_field(w, "line", v.line);
}

void write(Writer& w, const Reach& v) {
  w.map(2);
  w.text("by");
  shared_text_opt(w, v.by);
  write_field(w, "member", v.member);
}

void write(Writer& w, const Through& v) {
  w.map(4);
  w.text("by");
  shared_text_opt(w, v.by);
  w.text("import");
  // Null keeps an absent import apart from import 0, which is written as the number 0.
  if (v.import) {
    w.uint(*v.import);
  } else {
    w.null();
  }
  write_field(w, "name", v.name);
  write_field(w, "line", v.line);
}

void write(Writer& w, const Call& v) {
  w.map(3);
  w.text("by");
  shared_text_opt(w, v.by);
  write_field(w, "on", v.on);
  write_field(w, "member", v.member);
}

void write(Writer& w, const Arity& v) {
  w.map(4);
  write_field(w, "of", v.of);
  write_field(w, "method", v.method);
  write_field(w, "params", v.params);
  // `types` is an optional text, so an arity without one still has four pairs.
  w.text("types");
  text_opt(w, v.types);
}

void write(Writer& w, const Named& v) {
  w.map(2);
  write_field(w, "name", v.name);
  write_field(w, "alias", v.alias);
}

void write(Writer& w, const Import& v) {
  w.map(4);
  write_field(w, "spec", v.spec);
  write_field(w, "line", v.line);
  write_field(w, "names", v.names);
  w.text("exported");
  w.boolean(v.exported);
}

void write(Writer& w, const FunctionFact& v) {
  w.map(5);
  write_field(w, "name", v.name);
  write_field(w, "start", v.start);
  write_field(w, "end", v.end);
  // Widened to 64 bits to match the integer overload. `read_function` takes it back with `u32`, so
  // the field's range stays that of 32 bits.
  write_field(w, "complexity", std::uint64_t{v.complexity});
  write_field(w, "digest", v.digest);
}

// Reading. Each record names its fields in declared order; the mask marks
// the required ones.

ReadResult<Span> read_span(Reader& r) {
  static constexpr std::array<std::string_view, 4> kNames = {"line", "end_line", "start", "end"};
  Span v;
  // Bit i of the mask belongs to `kNames[i]`, so the rightmost digit is the first name. All four
  // are required here.
  CV_TRY(read_record(r, kNames, 0b1111, [&](std::size_t i) -> ReadResult<void> {
    // The pointers stand in the order of `kNames`, so index 2 fills `v.start`. Reordering one list
    // without the other would swap values silently, as all four have the same type.
    std::uint64_t* dst[] = {&v.line, &v.end_line, &v.start, &v.end};
    CV_TRY_ASSIGN(*dst[i], r.u64());
    return Ok{};
  }));
  return v;
}

ReadResult<Super> read_super(Reader& r) {
  static constexpr std::array<std::string_view, 3> kNames = {"name", "line", "implements"};
  Super v;
  // 0b011 requires `name` and `line`. The bit for `implements` is clear, so a record without that
  // key reads too and the optional keeps its initial state.
  CV_TRY(read_record(r, kNames, 0b011, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0: { CV_TRY_ASSIGN(v.name, r.text()); break; }
      case 1: { CV_TRY_ASSIGN(v.line, r.u64()); break; }
      default: { CV_TRY_ASSIGN(v.implements, read_bool_opt(r)); break; }
    }
    return Ok{};
  }));
  return v;
}

ReadResult<Member> read_member(Reader& r) {
  static constexpr std::array<std::string_view, 5> kNames = {"name", "kind", "visibility", "line",
                                                             "abstract_"};
  Member v;
  CV_TRY(read_record(r, kNames, 0b11111, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0: { CV_TRY_ASSIGN(v.name, r.text()); break; }
      // Reads against the same table that `name_of` writes from, so a stored word leads back to
      // the enumerator it came from.
      case 1: { CV_TRY_ASSIGN(v.kind, read_enum<MemberKind>(r, kMemberKinds)); break; }
      case 2: { CV_TRY_ASSIGN(v.visibility, read_enum<Visibility>(r, kVisibilities)); break; }
      case 3: { CV_TRY_ASSIGN(v.line, r.u64()); break; }
      default: { CV_TRY_ASSIGN(v.abstract_, r.boolean()); break; }
    }
    return Ok{};
  }));
  return v;
}

ReadResult<TypeFact> read_type_fact(Reader& r) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "name", "scope", "kind", "word", "abstract_", "visibility", "span", "supers", "members"};
  TypeFact v;
  // Nine names and nine set bits: even an empty `scope` or an empty list of members has to be
  // present, which holds for what the writer emits.
  CV_TRY(read_record(r, kNames, 0b111111111, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0: { CV_TRY_ASSIGN(v.name, r.text()); break; }
      case 1: { CV_TRY_ASSIGN(v.scope, r.text()); break; }
      case 2: { CV_TRY_ASSIGN(v.kind, read_enum<TypeKind>(r, kTypeKinds)); break; }
      case 3: {
        CV_TRY_ASSIGN(std::string w, r.text());
        // `w` is gone after this block. That is fine because `Word::of` keeps a view of the static
        // table or its own copy, never a view of its argument.
        v.word = Word::of(w);
        break;
      }
      case 4: { CV_TRY_ASSIGN(v.abstract_, r.boolean()); break; }
      case 5: { CV_TRY_ASSIGN(v.visibility, read_enum<Visibility>(r, kVisibilities)); break; }
      case 6: { CV_TRY_ASSIGN(v.span, read_span(r)); break; }
      // `read_list` fills the vector it is given and returns only success or an error, hence
      // `CV_TRY` without an assignment.
      case 7: { CV_TRY(read_list(r, v.supers, read_super)); break; }
      default: { CV_TRY(read_list(r, v.members, read_member)); break; }
    }
    return Ok{};
  }));
  return v;
}

ReadResult<Addition> read_addition(Reader& r) {
  static constexpr std::array<std::string_view, 4> kNames = {"to", "supers", "members", "span"};
  Addition v;
  // All four are required, so an addition that brings only members still carries an empty `supers`
  // array.
  CV_TRY(read_record(r, kNames, 0b1111, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0: { CV_TRY_ASSIGN(v.to, r.text()); break; }
      case 1: { CV_TRY(read_list(r, v.supers, read_super)); break; }
      case 2: { CV_TRY(read_list(r, v.members, read_member)); break; }
      default: { CV_TRY_ASSIGN(v.span, read_span(r)); break; }
    }
    return Ok{};
  }));
  return v;
}

ReadResult<Use> read_use(Reader& r) {
  static constexpr std::array<std::string_view, 4> kNames = {"name", "by", "line", "how"};
  Use v;
  // 0b1101 leaves out bit 1, which is `by`; the other three must be present.
  CV_TRY(read_record(r, kNames, 0b1101, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0: { CV_TRY_ASSIGN(v.name, r.text()); break; }
      case 1: { CV_TRY_ASSIGN(v.by, read_shared_text_opt(r)); break; }
      case 2: { CV_TRY_ASSIGN(v.line, r.u64()); break; }
      default: { CV_TRY_ASSIGN(v.how, read_enum<How>(r, kHows)); break; }
    }
    return Ok{};
  }));
  return v;
}

ReadResult<Binding> read_binding(Reader& r) {
  static constexpr std::array<std::string_view, 5> kNames = {"by", "name", "type_name", "how",
                                                             "line"};
  Binding v;
  // `by` comes first in this record, so the clear bit is the lowest one. Moving a name in `kNames`
  // means moving its bit and its case with it.
  CV_TRY(read_record(r, kNames, 0b11110, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0: { CV_TRY_ASSIGN(v.by, read_shared_text_opt(r)); break; }
      case 1: { CV_TRY_ASSIGN(v.name, r.text()); break; }
      case 2: { CV_TRY_ASSIGN(v.type_name, r.text()); break; }
      case 3: { CV_TRY_ASSIGN(v.how, read_enum<How>(r, kHows)); break; }
      default: { CV_TRY_ASSIGN(v.line, r.u64()); break; }
    }
    return Ok{};
  }));
  return v;
}

ReadResult<Reach> read_reach(Reader& r) {
  static constexpr std::array<std::string_view, 2> kNames = {"by", "member"};
  Reach v;
  // Only bit 1, `member`, is required; `by` may be missing.
  CV_TRY(read_record(r, kNames, 0b10, [&](std::size_t i) -> ReadResult<void> {
    if (i == 0) {
      CV_TRY_ASSIGN(v.by, read_shared_text_opt(r));
    } else {
      CV_TRY_ASSIGN(v.member, r.text());
    }
    return Ok{};
  }));
  return v;
}

ReadResult<Through> read_through(Reader& r) {
  static constexpr std::array<std::string_view, 4> kNames = {"by", "import", "name", "line"};
  Through v;
  // 0b1100 requires `name` and `line`. `by` and `import` may be missing, and the writer also
  // stores null for an import that is not set.
  CV_TRY(read_record(r, kNames, 0b1100, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0: { CV_TRY_ASSIGN(v.by, read_shared_text_opt(r)); break; }
      case 1: { CV_TRY_ASSIGN(v.import, read_u64_opt(r)); break; }
      case 2: { CV_TRY_ASSIGN(v.name, r.text()); break; }
      default: { CV_TRY_ASSIGN(v.line, r.u64()); break; }
    }
    return Ok{};
  }));
  return v;
}

ReadResult<Call> read_call(Reader& r) {
  static constexpr std::array<std::string_view, 3> kNames = {"by", "on", "member"};
  Call v;
  CV_TRY(read_record(r, kNames, 0b110, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0: { CV_TRY_ASSIGN(v.by, read_shared_text_opt(r)); break; }
      case 1: { CV_TRY_ASSIGN(v.on, r.text()); break; }
      default: { CV_TRY_ASSIGN(v.member, r.text()); break; }
    }
    return Ok{};
  }));
  return v;
}

ReadResult<Arity> read_arity(Reader& r) {
  static constexpr std::array<std::string_view, 4> kNames = {"of", "method", "params", "types"};
  Arity v;
  // 0b0111 requires the first three names, and `types` may be missing. `params` is required, so a
  // method with no parameters is stored as an explicit 0.
  CV_TRY(read_record(r, kNames, 0b0111, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0: { CV_TRY_ASSIGN(v.of, r.text()); break; }
      case 1: { CV_TRY_ASSIGN(v.method, r.text()); break; }
      case 2: { CV_TRY_ASSIGN(v.params, r.u64()); break; }
      default: { CV_TRY_ASSIGN(v.types, read_text_opt(r)); break; }
    }
    return Ok{};
  }));
  return v;
}

ReadResult<Named> read_named(Reader& r) {
  static constexpr std::array<std::string_view, 2> kNames = {"name", "alias"};
  Named v;
  CV_TRY(read_record(r, kNames, 0b11, [&](std::size_t i) -> ReadResult<void> {
    // The conditional picks the field itself, not a copy of it, so one assignment serves both
    // names.
    CV_TRY_ASSIGN((i == 0 ? v.name : v.alias), r.text());
    return Ok{};
  }));
  return v;
}

ReadResult<Import> read_import(Reader& r) {
  static constexpr std::array<std::string_view, 4> kNames = {"spec", "line", "names", "exported"};
  Import v;
  CV_TRY(read_record(r, kNames, 0b1111, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0: { CV_TRY_ASSIGN(v.spec, r.text()); break; }
      case 1: { CV_TRY_ASSIGN(v.line, r.u64()); break; }
      // Nested lists take the same route as top-level ones: each element is read by `read_named`,
      // and an error in one of them fails the whole import.
      case 2: { CV_TRY(read_list(r, v.names, read_named)); break; }
      default: { CV_TRY_ASSIGN(v.exported, r.boolean()); break; }
    }
    return Ok{};
  }));
  return v;
}

ReadResult<FunctionFact> read_function(Reader& r) {
  static constexpr std::array<std::string_view, 5> kNames = {"name", "start", "end", "complexity",
                                                             "digest"};
  FunctionFact v;
  // `digest` is the one field outside the mask 0b01111. Setting it before the read makes a record
  // without the key come back with 0, which cannot be told from a stored 0.
  v.digest = 0;
  CV_TRY(read_record(r, kNames, 0b01111, [&](std::size_t i) -> ReadResult<void> {
    switch (i) {
      case 0: { CV_TRY_ASSIGN(v.name, r.text()); break; }
      case 1: { CV_TRY_ASSIGN(v.start, r.u64()); break; }
      case 2: { CV_TRY_ASSIGN(v.end, r.u64()); break; }
      case 3: { CV_TRY_ASSIGN(v.complexity, r.u32()); break; }
      default: { CV_TRY_ASSIGN(v.digest, r.u64()); break; }
    }
    return Ok{};
  }));
  return v;
}

}  // namespace codec
}  // namespace cv::arch
