/*
 * Converts the relay's records between JSON text and structs. Each reader takes the same path:
 * object_of parses the text and refuses what is not one clean object, Fields copies the keys out
 * while remembering the first error, and done returns either the filled struct or that error. Keys
 * that a reader does not ask for are ignored. Writers set keys in a fixed order and write empty
 * optional fields as null, which the readers take as absent. Observations can also be kept as text
 * with one record per line, which parse_spool reads back.
 */
#include "cv/core/relay/records.h"

#include <set>

#include <fmt/format.h>

#include "cv/platform/outside_json.h"

namespace cv::core::relay {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

namespace {

// One JSON object read whole, its top-level keys checked for repeats.
Result<json, std::string> object_of(std::string_view text) {
  std::set<std::string> seen;
  std::optional<std::string> repeated;
  // The parsed object can hold a key just once, so a repeat has to be noticed while parsing. Depth
  // 1 means keys of the outer object: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
  json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !repeated) {
      auto key = parsed.get<std::string>();
      if (!seen.insert(key).second) repeated = std::move(key);
    }
    // Parsing goes on after a repeat, so that a depth or syntax error further along is reported in
    // its place.
    return true;
  };
  auto read = platform::parse_outside_json(text, platform::kMaxJsonDepth, check);
  if (read.too_deep) return err(platform::too_deep_text());
  if (read.value.is_discarded()) return err(std::move(read.error));
  if (repeated) return err(fmt::format("duplicate field `{}`", *repeated));
  if (!read.value.is_object()) return err(std::string("expected a JSON object"));
  return std::move(read.value);
}

// The fields of one record, read by the common rules; the first error stays.
class Fields {
 public:
  // Holds a reference, so the object must outlive the Fields; each reader keeps it in a local
  // declared before.
  explicit Fields(const json& o) : o_(o) {}

  // Null counts as missing here. On an error out is left as it was and the caller simply reads on,
  // since done looks at the error at the end.
  void text(const char* key, std::string& out) {
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return missing(key);
    if (!it->is_string()) return wrong(key, "a string");
    out = it->get<std::string>();
  }
  // Absent and null both leave out empty, so an optional text written by text_or_null reads back
  // the same.
  void optional_text(const char* key, std::optional<std::string>& out) {
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return;
    if (!it->is_string()) return wrong(key, "a string");
    out = it->get<std::string>();
  }
  void boolean(const char* key, bool& out) {
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return missing(key);
    if (!it->is_boolean()) return wrong(key, "a boolean");
    out = it->get<bool>();
  }
  // Required, but null is a value.
  void value(const char* key, json& out) {
    // Null must pass, because the observer reports a null update when the message held none.
    auto it = o_.find(key);
    if (it == o_.end()) return missing(key);
    out = *it;
  }
  // Null becomes an empty optional, so out never holds a JSON null read from here.
  void optional_value(const char* key, std::optional<json>& out) {
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return;
    out = *it;
  }
  void values(const char* key, std::vector<json>& out) {
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return missing(key);
    if (!it->is_array()) return wrong(key, "a sequence");
    out.assign(it->begin(), it->end());
  }
  void texts(const char* key, std::vector<std::string>& out) {
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return missing(key);
    if (!it->is_array()) return wrong(key, "a sequence");
    for (const auto& e : *it) {
      if (!e.is_string()) return wrong(key, "a sequence of strings");
      // A wrong element further on leaves out partly filled; that does no harm, as done then
      // returns the error and drops the struct.
      out.push_back(e.get<std::string>());
    }
  }
  // Called once, as the last step, since it moves the error out. With an error set, the value and
  // whatever was read into it are discarded.
  template <class T>
  Result<T, std::string> done(T value) {
    if (error_) return err(std::move(*error_));
    return value;
  }

 private:
  void missing(const char* key) {
    // Later errors are ignored: a hello without relay and with a number as client reports just the
    // missing relay.
    if (!error_) error_ = fmt::format("missing field `{}`", key);
  }
  void wrong(const char* key, const char* expected) {
    if (!error_) error_ = fmt::format("invalid type for `{}`: expected {}", key, expected);
  }
  const json& o_;
  std::optional<std::string> error_;
};

ordered text_or_null(const std::optional<std::string>& v) { return v ? ordered(*v) : ordered(nullptr); }

// Any negative indent means one compact line. An indent of 0 still puts line breaks between the
// members.
std::string dump(const ordered& o, int indent) { return o.dump(indent < 0 ? -1 : indent); }

ordered to_ordered(const Observation& o) {
  ordered out;
  out["kind"] = kind_of(o);
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        out["relay"] = r.relay;
        if constexpr (std::is_same_v<T, Hello>) {
          out["client"] = text_or_null(r.client);
          out["agent"] = text_or_null(r.agent);
          out["agent_version"] = text_or_null(r.agent_version);
        } else if constexpr (std::is_same_v<T, Session>) {
          out["session"] = r.session;
          out["cwd"] = r.cwd;
        } else if constexpr (std::is_same_v<T, Prompt>) {
          out["session"] = r.session;
          out["turn"] = r.turn;
          out["text"] = r.text;
          out["snapshot"] = text_or_null(r.snapshot);
        } else if constexpr (std::is_same_v<T, Update>) {
          out["session"] = r.session;
          // The outer record keeps the order of its assignments, but update comes from a plain
          // json value, whose object keys are sorted by name, so the sender's key order is not
          // kept.
          out["update"] = ordered(r.update);
        } else if constexpr (std::is_same_v<T, Write>) {
          out["session"] = r.session;
          out["path"] = r.path;
        } else {
          // What is left here is End. A new observation type needs a branch of its own above, and
          // entries in kind_of and read_observation.
          out["session"] = r.session;
          out["turn"] = r.turn;
          out["stop_reason"] = text_or_null(r.stop_reason);
          out["error"] = text_or_null(r.error);
          out["snapshot"] = text_or_null(r.snapshot);
        }
      },
      o);
  return out;
}

}  // namespace

const char* kind_of(const Observation& o) {
  // Indexed by the variant's position, so the names must stand in the same order as the
  // alternatives of Observation. They are also the texts that read_observation compares with.
  static constexpr const char* kinds[] = {"hello", "session", "prompt", "update", "write", "end"};
  return kinds[o.index()];
}

const std::string& relay_of(const Observation& o) {
  // The return type is spelled out because the lambda would otherwise return a copy, and the
  // reference to it would dangle. The result is good as long as o lives.
  return std::visit([](const auto& r) -> const std::string& { return r.relay; }, o);
}

// The kind is read first and by hand, as it decides which fields are needed. Unlike in Fields, a
// null kind is reported as a wrong type and not as missing. An unknown kind is an error too.
Result<Observation, std::string> read_observation(std::string_view text) {
  CV_TRY_ASSIGN(json o, object_of(text));
  auto kind = o.find("kind");
  if (kind == o.end()) return err(std::string("missing field `kind`"));
  if (!kind->is_string()) return err(std::string("invalid type for `kind`: expected a string"));
  const std::string k = kind->get<std::string>();
  Fields f(o);
  if (k == "hello") {
    Hello h;
    f.text("relay", h.relay);
    f.optional_text("client", h.client);
    f.optional_text("agent", h.agent);
    f.optional_text("agent_version", h.agent_version);
    // The type is named so that the struct is turned into the variant; left to deduction, done
    // would return a result of Hello.
    return f.done<Observation>(std::move(h));
  }
  if (k == "session") {
    Session s;
    f.text("relay", s.relay);
    f.text("session", s.session);
    f.text("cwd", s.cwd);
    return f.done<Observation>(std::move(s));
  }
  if (k == "prompt") {
    Prompt p;
    f.text("relay", p.relay);
    f.text("session", p.session);
    f.text("turn", p.turn);
    f.text("text", p.text);
    f.optional_text("snapshot", p.snapshot);
    return f.done<Observation>(std::move(p));
  }
  if (k == "update") {
    Update u;
    f.text("relay", u.relay);
    f.text("session", u.session);
    f.value("update", u.update);
    return f.done<Observation>(std::move(u));
  }
  if (k == "write") {
    Write w;
    f.text("relay", w.relay);
    f.text("session", w.session);
    f.text("path", w.path);
    return f.done<Observation>(std::move(w));
  }
  if (k == "end") {
    End e;
    f.text("relay", e.relay);
    f.text("session", e.session);
    f.text("turn", e.turn);
    f.optional_text("stop_reason", e.stop_reason);
    f.optional_text("error", e.error);
    f.optional_text("snapshot", e.snapshot);
    return f.done<Observation>(std::move(e));
  }
  return err(fmt::format("unknown kind `{}`", k));
}

// Relay, cwd and claude must be present, so a missing flag is an error and not taken as false;
// client and agent may be absent or null.
Result<SessionAsk, std::string> read_session_ask(std::string_view text) {
  CV_TRY_ASSIGN(json o, object_of(text));
  Fields f(o);
  SessionAsk a;
  f.text("relay", a.relay);
  f.text("cwd", a.cwd);
  f.optional_text("client", a.client);
  f.optional_text("agent", a.agent);
  f.boolean("claude", a.claude);
  return f.done(std::move(a));
}

Result<PromptAsk, std::string> read_prompt_ask(std::string_view text) {
  CV_TRY_ASSIGN(json o, object_of(text));
  Fields f(o);
  PromptAsk a;
  f.text("relay", a.relay);
  f.text("session", a.session);
  f.text("cwd", a.cwd);
  f.optional_text("client", a.client);
  f.boolean("first", a.first);
  f.boolean("claude", a.claude);
  return f.done(std::move(a));
}

Result<SessionAddOns, std::string> read_session_add_ons(std::string_view text) {
  CV_TRY_ASSIGN(json o, object_of(text));
  Fields f(o);
  SessionAddOns a;
  // Required even when there is nothing to add: {"mcp_servers":[]} is read, {} is refused. The
  // servers may be of any JSON type, and so may meta, so users check the shape themselves.
  f.values("mcp_servers", a.mcp_servers);
  f.optional_value("meta", a.meta);
  return f.done(std::move(a));
}

Result<PromptAddOns, std::string> read_prompt_add_ons(std::string_view text) {
  CV_TRY_ASSIGN(json o, object_of(text));
  Fields f(o);
  PromptAddOns a;
  f.texts("blocks", a.blocks);
  return f.done(std::move(a));
}

Result<Bridge, std::string> read_bridge(std::string_view text) {
  CV_TRY_ASSIGN(json o, object_of(text));
  Fields f(o);
  Bridge b;
  f.text("url", b.url);
  f.text("token", b.token);
  return f.done(std::move(b));
}

std::string write(const Observation& o, int indent) { return dump(to_ordered(o), indent); }

std::string write(const SessionAsk& a, int indent) {
  ordered o;
  o["relay"] = a.relay;
  o["cwd"] = a.cwd;
  o["client"] = text_or_null(a.client);
  o["agent"] = text_or_null(a.agent);
  o["claude"] = a.claude;
  return dump(o, indent);
}

std::string write(const PromptAsk& a, int indent) {
  ordered o;
  o["relay"] = a.relay;
  o["session"] = a.session;
  o["cwd"] = a.cwd;
  o["client"] = text_or_null(a.client);
  o["first"] = a.first;
  o["claude"] = a.claude;
  return dump(o, indent);
}

std::string write(const SessionAddOns& a, int indent) {
  ordered o;
  // Set before the loop so that an empty list is written as [] and not left out, which
  // read_session_add_ons would refuse.
  o["mcp_servers"] = ordered::array();
  for (const auto& s : a.mcp_servers) o["mcp_servers"].push_back(ordered(s));
  o["meta"] = a.meta ? ordered(*a.meta) : ordered(nullptr);
  return dump(o, indent);
}

std::string write(const PromptAddOns& a, int indent) {
  ordered o;
  o["blocks"] = a.blocks;
  return dump(o, indent);
}

std::string write(const Bridge& b) {
  ordered o;
  o["url"] = b.url;
  o["token"] = b.token;
  return o.dump();
}

// The record has to stay on one line, so write's default indent must be the compact one. A line
// feed inside a text is written as an escape and does not split the record.
std::string spool_line(const Observation& o) { return write(o) + "\n"; }

// Lines that cannot be read, such as blank ones or a last line cut short, are skipped without a
// word; the others keep their order.
std::vector<Observation> parse_spool(std::string_view text) {
  std::vector<Observation> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    // Without a line feed nl is npos, so this takes all the rest, and the next statement empties
    // text, which ends the loop.
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto o = read_observation(line)) out.push_back(std::move(*o));
  }
  return out;
}

}  // namespace cv::core::relay
