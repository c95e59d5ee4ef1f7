/*
 * Turns the registry list and its package and binary records from JSON text into structs and back.
 * Reading is driven by field tables: the strict reader hands each callback a field's position in
 * its table, and the callback stores the value in the matching member, going down from registry to
 * entry to distribution. Writing builds ordered JSON, where keys come out in the order they are
 * assigned. The functions at the end join both halves to plain text for callers outside the
 * catalog.
 */
#include "records.h"

#include "cv/agent/catalog/registry_doc.h"
#include "cv/platform/json_null.h"

namespace cv::agent::catalog::records {

namespace {

using cv::strict::FieldSpec;
using cv::strict::Presence;
using cv::strict::Reader;
using cv::strict::RecordSpec;
using ojson = nlohmann::ordered_json;

// Fields that may be left out are Defaulted: a record's array form may end
// before them, as the catalog has always read it.
constexpr FieldSpec kEntryFields[] = {{"id"},
                                      {"name"},
                                      {"version"},
                                      {"description", Presence::Defaulted},
                                      {"repository", Presence::Defaulted},
                                      {"website", Presence::Defaulted},
                                      {"authors", Presence::Defaulted},
                                      {"license", Presence::Defaulted},
                                      {"icon", Presence::Defaulted},
                                      {"distribution"}};
// The case numbers in `read_entry` are positions in `kEntryFields`, so a field added or moved
// there needs the same change in the switch.
constexpr RecordSpec kEntry{"struct RegistryEntry", kEntryFields};
constexpr FieldSpec kDistributionFields[] = {
    {"npx", Presence::Defaulted}, {"uvx", Presence::Defaulted}, {"binary", Presence::Defaulted}};
constexpr RecordSpec kDistribution{"struct Distribution", kDistributionFields};
constexpr FieldSpec kRegistryFields[] = {{"version"}, {"agents"}};
constexpr RecordSpec kRegistry{"struct Registry", kRegistryFields};
constexpr FieldSpec kPackageFields[] = {{"package"}, {"args", Presence::Defaulted}, {"env", Presence::Defaulted}};
constexpr RecordSpec kPackage{"struct Package", kPackageFields};
constexpr FieldSpec kKindPackageFields[] = {
    {"kind"}, {"package"}, {"args", Presence::Defaulted}, {"env", Presence::Defaulted}};
// The package fields again, moved one place by a leading `kind`; `read_package` relies on the rest
// keeping the same order as `kPackageFields`.
constexpr RecordSpec kKindPackage{"struct Package", kKindPackageFields};
constexpr FieldSpec kBinaryFields[] = {{"archive"},
                                       {"cmd"},
                                       {"args", Presence::Defaulted},
                                       {"env", Presence::Defaulted},
                                       {"sha256", Presence::Defaulted}};
constexpr RecordSpec kBinary{"struct Binary", kBinaryFields};
constexpr FieldSpec kKindBinaryFields[] = {{"kind"},
                                           {"archive"},
                                           {"cmd"},
                                           {"args", Presence::Defaulted},
                                           {"env", Presence::Defaulted},
                                           {"sha256", Presence::Defaulted}};
constexpr RecordSpec kKindBinary{"struct Binary", kKindBinaryFields};

// A package slot of the distribution: null leaves it empty.
bool read_slot(Reader& r, std::optional<Package>& out) {
  // No JSON value but null begins with an 'n', so one character is enough to choose.
  if (r.peek() == 'n') {
    out.reset();
    return r.take_null();
  }
  // Read into a local first, so that a package that fails halfway leaves `out` as it was.
  Package p;
  if (!read_package(r, p)) return false;
  out = std::move(p);
  return true;
}

bool read_distribution(Reader& r, Distribution& d) {
  return r.record(kDistribution, [&](Reader& rr, std::size_t i) {
    if (i == 0) return read_slot(rr, d.npx);
    if (i == 1) return read_slot(rr, d.uvx);
    // Position 2, `binary`: an object from a key to its binary record. A key that comes twice
    // keeps the later record.
    return rr.map([&](Reader& rrr, const std::string& key) {
      Binary b;
      if (!read_binary(rrr, b)) return false;
      d.binary[key] = std::move(b);
      return true;
    });
  });
}

bool read_entry(Reader& r, RegistryEntry& e) {
  return r.record(kEntry, [&](Reader& rr, std::size_t i) {
    switch (i) {
      case 0: return rr.text(e.id);
      case 1: return rr.text(e.name);
      case 2: return rr.text(e.version);
      case 3: return rr.text(e.description);
      case 4: return rr.optional_text(e.repository);
      case 5: return rr.optional_text(e.website);
      case 6: return read_texts(rr, e.authors);
      case 7: return rr.optional_text(e.license);
      case 8: return rr.optional_text(e.icon);
      default: return read_distribution(rr, e.distribution);
    }
  });
}

}  // namespace

bool read_texts(Reader& r, std::vector<std::string>& out) {
  // Cleared first, so old items never mix with new ones. After a failure `out` holds the items
  // read before it, so use it only when the result is true.
  out.clear();
  return r.list([&](Reader& rr) {
    std::string t;
    if (!rr.text(t)) return false;
    out.push_back(std::move(t));
    return true;
  });
}

bool read_env(Reader& r, EnvMap& out) {
  out.clear();
  return r.map([&](Reader& rr, const std::string& key) {
    std::string value;
    if (!rr.text(value)) return false;
    out[key] = std::move(value);  // a key given twice keeps the later value
    return true;
  });
}

bool read_package(Reader& r, Package& p, bool with_kind) {
  // Lines both tables up on the same cases: with a kind, position 0 is skipped and position 2
  // becomes case 1, `args`; without one, position 1 is already `args`. The kind's value is passed
  // over and not stored.
  const std::size_t skip = with_kind ? 1 : 0;
  return r.record(with_kind ? kKindPackage : kPackage, [&](Reader& rr, std::size_t i) {
    if (i < skip) return rr.skip();
    switch (i - skip) {
      case 0: return rr.text(p.package);
      case 1: return read_texts(rr, p.args);
      default: return read_env(rr, p.env);
    }
  });
}

bool read_binary(Reader& r, Binary& b, bool with_kind) {
  // The same shift as in `read_package`: with a kind, `sha256` is at position 5 and lands on case
  // 4, the default.
  const std::size_t skip = with_kind ? 1 : 0;
  return r.record(with_kind ? kKindBinary : kBinary, [&](Reader& rr, std::size_t i) {
    if (i < skip) return rr.skip();
    switch (i - skip) {
      case 0: return rr.text(b.archive);
      case 1: return rr.text(b.cmd);
      case 2: return read_texts(rr, b.args);
      case 3: return read_env(rr, b.env);
      default: return rr.optional_text(b.sha256);
    }
  });
}

bool read_registry(Reader& r, Registry& out) {
  return r.record(kRegistry, [&](Reader& rr, std::size_t i) {
    if (i == 0) return rr.text(out.version);
    out.agents.clear();
    return rr.list([&](Reader& rrr) {
      // A fresh entry each time, so optional fields one agent leaves out cannot carry over from
      // the agent before. An entry that does not read stops the list.
      RegistryEntry e;
      if (!read_entry(rrr, e)) return false;
      out.agents.push_back(std::move(e));
      return true;
    });
  });
}

ojson env_json(const EnvMap& env) {
  ojson out = ojson::object();
  for (const auto& [k, v] : env) out[k] = v;  // the map is already in byte order
  return out;
}

namespace {

ojson package_json(const Package& p) {
  // Starts from an object so that the slot holds a record of its own, where `write_package` adds
  // to whatever object it is given.
  ojson out = ojson::object();
  write_package(p, out);
  return out;
}

}  // namespace

void write_package(const Package& p, ojson& out) {
  // Adds to `out` without clearing it, so fields a caller has already put there stay in front.
  // Empty `args` and `env` are still written, as [] and {}.
  out["package"] = p.package;
  out["args"] = p.args;
  out["env"] = env_json(p.env);
}

void write_binary(const Binary& b, ojson& out) {
  out["archive"] = b.archive;
  out["cmd"] = b.cmd;
  out["args"] = b.args;
  out["env"] = env_json(b.env);
  // Left out when there is none, unlike the entry's optional fields, which are written as null;
  // the field tables let `sha256` be missing.
  if (b.sha256) out["sha256"] = *b.sha256;
}

ojson registry_json(const Registry& r) {
  ojson agents = ojson::array();
  for (const RegistryEntry& e : r.agents) {
    ojson d = ojson::object();
    // An empty slot is written as null, which `read_slot` turns back into an empty one. Both
    // branches must be `ojson` for the conditional to compile.
    d["npx"] = e.distribution.npx ? package_json(*e.distribution.npx) : ojson(nullptr);
    d["uvx"] = e.distribution.uvx ? package_json(*e.distribution.uvx) : ojson(nullptr);
    ojson bins = ojson::object();
    for (const auto& [key, b] : e.distribution.binary) {
      ojson one = ojson::object();
      write_binary(b, one);
      bins[key] = std::move(one);
    }
    d["binary"] = std::move(bins);
    ojson o = ojson::object();
    // Assigned in the order of `kEntryFields`; since `ojson` keeps insertion order, moving a line
    // here changes the text written.
    o["id"] = e.id;
    o["name"] = e.name;
    o["version"] = e.version;
    o["description"] = e.description;
    o["repository"] = platform::or_null<ojson>(e.repository);
    o["website"] = platform::or_null<ojson>(e.website);
    o["authors"] = e.authors;
    o["license"] = platform::or_null<ojson>(e.license);
    o["icon"] = platform::or_null<ojson>(e.icon);
    o["distribution"] = std::move(d);
    agents.push_back(std::move(o));
  }
  ojson out = ojson::object();
  out["version"] = r.version;
  out["agents"] = std::move(agents);
  return out;
}

std::string dump(const ojson& v, int indent) {
  // With `replace`, bytes that are not valid UTF-8 become U+FFFD where the default handler would
  // throw, so such text does not read back the same. The `false` leaves non-ASCII characters
  // unescaped.
  return v.dump(indent, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace cv::agent::catalog::records

namespace cv::agent::registry {

Result<Registry, std::string> read(std::string_view text) {
  // The lambda picks the record reader for the whole text; an error comes back as `read_text`
  // words it, and `parse` is the variant that names the list in front of it.
  return catalog::records::read_text<Registry>(text, [](cv::strict::Reader& r, Registry& out) {
    return catalog::records::read_registry(r, out);
  });
}

std::string write(const Registry& registry) {
  return catalog::records::dump(catalog::records::registry_json(registry));
}

Result<Registry, std::string> parse(std::string_view text) {
  auto r = read(text);
  if (!r) return cv::err("the ACP registry's list does not read: " + r.error());
  return std::move(r).value();
}

}  // namespace cv::agent::registry
