/*
 * Reads and writes the list of added agents as JSON text. Reading walks the text with a Reader
 * guided by the field tables below, and a launch is read in two passes because its "kind" decides
 * which fields follow. Writing builds ordered JSON, so keys come out in the order they are set.
 * The key names and the four kinds are spelled out on both sides and must stay the same in each.
 */
#include "cv/agent/catalog/agents_file.h"

#include <fmt/format.h>

#include "records.h"

namespace cv::agent::catalog {

namespace {

using cv::strict::FieldSpec;
using cv::strict::Presence;
using cv::strict::Reader;
using cv::strict::RecordSpec;
using ojson = nlohmann::ordered_json;

constexpr FieldSpec kKindFields[] = {{"kind"}};
constexpr RecordSpec kKindOnly{"a map", kKindFields, false};
// The position of an entry is the index read_launch switches on: 0 is "kind", 3 is "env". An entry
// put in between shifts the cases after it.
constexpr FieldSpec kCommandFields[] = {
    {"kind"}, {"program"}, {"args", Presence::Defaulted}, {"env", Presence::Defaulted}};
constexpr RecordSpec kCommand{"struct Command", kCommandFields};
// Same rule as for kCommandFields, here with the switch in read_agent.
constexpr FieldSpec kAgentFields[] = {
    {"id"}, {"name"}, {"registryVersion", Presence::Defaulted}, {"launch"}};
constexpr RecordSpec kAgent{"struct AddedAgent", kAgentFields};

// A launch is an object whose "kind" decides the rest: the kind is read
// first, wherever it stands, then the object once more as that kind.
bool read_launch(Reader& r, Launch& out) {
  r.peek();
  const std::size_t start = r.offset();
  std::string kind;
  std::size_t kind_end = 0;
  bool found = r.record_object(
      kKindOnly,
      [&](Reader& rr, std::size_t) {
        if (!rr.text(kind)) return false;
        // Remembered so that an unknown kind is reported at its own place in the text, not at the
        // end of the object.
        kind_end = rr.offset();
        return true;
      },
      [](Reader& rr, std::string_view) { return rr.skip(); });
  if (!found) return false;
  // For {"program": "x", "kind": "command"} the first pass skips "program" and finds the kind;
  // going back to the start lets the second pass read "program".
  r.rewind(start);
  if (kind == "npx" || kind == "uvx") {
    Package p;
    if (!records::read_package(r, p, true)) return false;
    if (kind == "npx") out = Launch{Launch::Npx{std::move(p)}};
    else out = Launch{Launch::Uvx{std::move(p)}};
    return true;
  }
  if (kind == "binary") {
    Binary b;
    if (!records::read_binary(r, b, true)) return false;
    out = Launch{Launch::BinaryLaunch{std::move(b)}};
    return true;
  }
  if (kind == "command") {
    Launch::Command c;
    if (!r.record(kCommand, [&](Reader& rr, std::size_t i) {
          switch (i) {
            // The first pass already took the kind, but the second meets the field again and has
            // to step over it.
            case 0: return rr.skip();
            case 1: return rr.text(c.program);
            case 2: return records::read_texts(rr, c.args);
            default: return records::read_env(rr, c.env);
          }
        }))
      return false;
    out = Launch{std::move(c)};
    return true;
  }
  return r.fail_at(fmt::format("unknown variant `{}`, expected one of `npx`, `uvx`, `binary`, `command`", kind),
                   kind_end);
}

bool read_agent(Reader& r, AddedAgent& a) {
  return r.record(kAgent, [&](Reader& rr, std::size_t i) {
    switch (i) {
      case 0: return rr.text(a.id);
      case 1: return rr.text(a.name);
      case 2: return rr.optional_text(a.registry_version);
      default: return read_launch(rr, a.launch);
    }
  });
}

ojson launch_json(const Launch& launch) {
  ojson out = ojson::object();
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Launch::Npx>) {
          out["kind"] = "npx";
          records::write_package(k.package, out);
        } else if constexpr (std::is_same_v<K, Launch::Uvx>) {
          out["kind"] = "uvx";
          records::write_package(k.package, out);
        } else if constexpr (std::is_same_v<K, Launch::BinaryLaunch>) {
          out["kind"] = "binary";
          records::write_binary(k.binary, out);
        } else {
          // This last branch takes whatever is not one of the three types above, today
          // Launch::Command. A new launch type needs its own branch before it.
          out["kind"] = "command";
          out["program"] = k.program;
          out["args"] = k.args;
          out["env"] = records::env_json(k.env);
        }
      },
      launch.kind);
  return out;
}

}  // namespace

Result<std::vector<AddedAgent>, std::string> read_agents_file(std::string_view text) {
  return records::read_text<std::vector<AddedAgent>>(text, [](Reader& r, std::vector<AddedAgent>& out) {
    return r.list([&](Reader& rr) {
      AddedAgent a;
      // The first agent that fails ends the list, so one bad entry fails the whole read.
      if (!read_agent(rr, a)) return false;
      out.push_back(std::move(a));
      return true;
    });
  });
}

std::string write_agents_file(const std::vector<AddedAgent>& agents) {
  ojson list = ojson::array();
  for (const AddedAgent& a : agents) {
    ojson o = ojson::object();
    o["id"] = a.id;
    o["name"] = a.name;
    // An agent without a version gets an explicit null, so the key is written for every agent.
    o["registryVersion"] = a.registry_version ? ojson(*a.registry_version) : ojson(nullptr);
    o["launch"] = launch_json(a.launch);
    list.push_back(std::move(o));
  }
  return records::dump(list, 2);
}

}  // namespace cv::agent::catalog
