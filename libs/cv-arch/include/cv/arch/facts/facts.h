// `Facts`: everything the architecture reading takes from one source file,
// and its cache form (a CBOR map in one zstd frame) keyed by the file's
// blob. A built and normalised `Facts` never changes and is shared through
// `SharedFacts`; encoding and decoding are pure and safe on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cv/arch/facts/call_facts.h"
#include "cv/arch/facts/function_fact.h"
#include "cv/arch/facts/type_facts.h"
#include "cv/arch/facts/use_facts.h"
#include "cv/model/bytes.h"
#include "cv/model/cbor.h"

namespace cv::arch {

struct Facts {
  std::vector<TypeFact> types;
  std::vector<Addition> additions;
  std::vector<Import> imports;
  std::vector<Use> uses;
  std::vector<Reach> reached;
  bool loose = false;
  // Every build leaves the file out (a Go generator under "ignore"): its
  // facts are its own, and the code model takes only its functions.
  bool apart = false;
  std::vector<Binding> bindings;
  std::vector<Call> calls;
  std::vector<Arity> arities;
  std::set<std::string> values;
  std::vector<std::string> test_files;
  std::vector<std::uint64_t> digests;
  std::uint64_t outside = 0;
  std::map<std::string, std::string> exporters;
  std::vector<std::string> export_macros;
  std::vector<std::string> paths;
  std::vector<FunctionFact> functions;
  std::vector<std::string> loose_names;
  std::vector<Through> through;
  std::string package;
  std::vector<std::string> looked_in;
  // The names a Python module lists in __all__: its own, whatever binds
  // them (an import under another name, an assignment, a module __getattr__).
  std::vector<std::string> listed;
  // The assemblies a C# file names in [assembly: InternalsVisibleTo(...)]:
  // they may use its assembly's internal types.
  std::vector<std::string> friends;
  // Its reading ran out of time and holds only what was read by then. Kept
  // out of the cache form: such a record is never stored, and is read
  // afresh by the next program.
  bool cut_short = false;

  friend bool operator==(const Facts&, const Facts&) = default;

  // Makes equal `by` texts share one copy and drops repeated uses, reaches,
  // calls and through entries (the first of each key stays, order kept).
  // Runs on every record read from a file and on every decoded one.
  void share_names();
  void normalize() { share_names(); }

  // The bytes the record's strings, lists and sorted collections hold
  // outside it, estimated from capacities and counts; and that plus the
  // record's own size: what it costs the readings' in-memory cache.
  std::uint64_t heap_size() const;
  std::uint64_t weight() const;

  // The cache form of `facts` under the blob id; nothing when compression
  // fails (the blob is then left unstored).
  static std::optional<std::pair<std::string, model::Bytes>> encode(
      std::string blob, const std::shared_ptr<const Facts>& facts);
  // The normalised record of a stored value; nothing when the value cannot
  // be read (the file is then read afresh).
  static std::optional<std::pair<std::string, std::shared_ptr<const Facts>>> decode(
      std::string key, model::ByteView value);

  // The uncompressed CBOR map, and its reading with the reader's error:
  // the steps of encode and decode, for callers that hold plain CBOR.
  static model::Bytes to_cbor(const Facts& facts);
  static model::cbor::ReadResult<Facts> from_cbor(model::ByteView cbor);
};

using SharedFacts = std::shared_ptr<const Facts>;

}  // namespace cv::arch
