/*
 * Reads an agent's session options from protocol JSON into typed values, and writes them to and
 * reads them from a stored JSON form. The two kinds of reader differ in temper: from_acp gives
 * nothing for what it cannot use, while the config_store readers stop at the first bad member and
 * return a message. The stored form is not the protocol form: it has "current" and a flat
 * "choices" list instead of "currentValue" and nested "options". The config_store writers and
 * readers share key names, so a key changed on one side must change on the other.
 */
#include "cv/agent/config.h"

#include "json_read.h"

namespace cv::agent {

namespace jr = json_read;
using nlohmann::json;
using nlohmann::ordered_json;

namespace acp {

// A missing member, a member of another type and a value that is no object all give nullopt, so a
// caller cannot tell them apart. An empty string counts as present.
std::optional<std::string> string_field(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An entry that does not read is skipped and the others keep their order, so one option of an
// unknown type does not cost the whole list. A value that is no array gives an empty list, just as
// an empty array does.
std::vector<ConfigOption> config_options(const json& value) {
  std::vector<ConfigOption> out;
  if (!value.is_array()) return out;
  for (const auto& e : value)
    if (auto o = ConfigOption::from_acp(e)) out.push_back(std::move(*o));
  return out;
}

}  // namespace acp

// The group is handed in by the caller because the protocol puts it on the entry around the
// choice, not on the choice itself.
std::optional<SelectChoice> SelectChoice::from_acp(const json& v, std::optional<std::string> group) {
  auto value = acp::string_field(v, "value");
  auto name = acp::string_field(v, "name");
  if (!value || !name) return std::nullopt;
  return SelectChoice{std::move(*value), std::move(*name), acp::string_field(v, "description"),
                      std::move(group)};
}

std::optional<ConfigOption> ConfigOption::from_acp(const json& v) {
  auto type = acp::string_field(v, "type");
  auto id = acp::string_field(v, "id");
  auto name = acp::string_field(v, "name");
  if (!type || !id || !name) return std::nullopt;
  ConfigOption o{std::move(*id), std::move(*name), acp::string_field(v, "description"),
                 acp::string_field(v, "category"), {}};
  // Only looked up here, because the JSON type it must have depends on the option's type: a
  // boolean for "boolean", a string for "select".
  auto current = v.find("currentValue");
  if (*type == "boolean") {
    if (current == v.end() || !current->is_boolean()) return std::nullopt;
    o.kind.kind = ConfigKind::Boolean{current->get<bool>()};
    return o;
  }
  if (*type != "select") return std::nullopt;
  auto options = v.find("options");
  if (options == v.end() || !options->is_array()) return std::nullopt;
  ConfigKind::Select select;
  // Flattens two shapes into one list. An entry with an "options" array is a group, and its
  // choices are added with the group's name; other entries are read as choices themselves. For
  // example [{"value":"a","name":"A"},{"name":"G","options":[{"value":"b","name":"B"}]}] gives
  // choice a without a group and choice b in group "G". Choices that do not read are skipped, and
  // a group without a name still adds its choices, with no group set.
  for (const auto& entry : *options) {
    auto inner = entry.is_object() ? entry.find("options") : entry.end();
    if (entry.is_object() && inner != entry.end() && inner->is_array()) {
      auto group = acp::string_field(entry, "name");
      for (const auto& c : *inner)
        if (auto choice = SelectChoice::from_acp(c, group)) select.choices.push_back(std::move(*choice));
    } else if (auto choice = SelectChoice::from_acp(entry, std::nullopt)) {
      select.choices.push_back(std::move(*choice));
    }
  }
  // The current value must be a string but is not compared with the choices, so later code has to
  // cope with one that is not listed.
  if (current == v.end() || !current->is_string()) return std::nullopt;
  select.current = current->get<std::string>();
  o.kind.kind = std::move(select);
  return o;
}

// For a select the label starts as the raw value and is replaced by the name of the first choice
// with that value. With current "m1" and a choice {"m1", "Model One"} the label is "Model One";
// with current "m9" and no such choice it stays "m9".
ConfigChoice ConfigOption::choice() const {
  ConfigChoice c{id, name, {}, {}};
  if (const auto* b = std::get_if<ConfigKind::Boolean>(&kind.kind)) {
    c.value = b->current ? "true" : "false";
    c.label = b->current ? "on" : "off";
    return c;
  }
  // std::get throws if the kind holds something else, so a further kind would need its own branch
  // before this line, and likewise in apply and option_json.
  const auto& s = std::get<ConfigKind::Select>(kind.kind);
  c.value = s.current;
  c.label = s.current;
  for (const auto& ch : s.choices)
    if (ch.value == s.current) {
      c.label = ch.name;
      break;
    }
  return c;
}

// Takes back what choice() gives out. Only id and value are used; a choice with another id changes
// nothing.
void ConfigOption::apply(const ConfigChoice& c) {
  if (c.id != id) return;
  if (auto* b = std::get_if<ConfigKind::Boolean>(&kind.kind)) {
    // Compares with the value text that choice() writes, not with its label: "true" turns the
    // option on, while "on" would turn it off.
    b->current = c.value == "true";
    return;
  }
  auto& s = std::get<ConfigKind::Select>(kind.kind);
  // A value that is not among the choices leaves the current one as it was, and the caller is not
  // told.
  for (const auto& ch : s.choices)
    if (ch.value == c.value) {
      s.current = c.value;
      return;
    }
}

namespace config_store {
namespace {

// An absent text is written as null instead of dropping the key, so the stored objects keep the
// same keys; opt_text reads the null back as absent.
ordered_json opt(const std::optional<std::string>& s) {
  return s ? ordered_json(*s) : ordered_json(nullptr);
}

ordered_json option_json(const ConfigOption& o) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the text.
  ordered_json j;
  j["id"] = o.id;
  j["name"] = o.name;
  j["description"] = opt(o.description);
  j["category"] = opt(o.category);
  if (const auto* b = std::get_if<ConfigKind::Boolean>(&o.kind.kind)) {
    j["type"] = "boolean";
    j["current"] = b->current;
  } else {
    const auto& s = std::get<ConfigKind::Select>(o.kind.kind);
    j["type"] = "select";
    j["current"] = s.current;
    // Must start as an array: a default-built value is null, and a select without choices would
    // then be written as null, which list_from refuses.
    ordered_json choices = ordered_json::array();
    for (const auto& c : s.choices) {
      ordered_json cj;
      cj["value"] = c.value;
      cj["name"] = c.name;
      cj["description"] = opt(c.description);
      cj["group"] = opt(c.group);
      choices.push_back(std::move(cj));
    }
    j["choices"] = std::move(choices);
  }
  return j;
}

// Strict member readers over a parsed object: required members must be
// there with their type; optional texts take null as absent.
Result<const json*, std::string> member(const json& obj, const char* key) {
  // The pointer points into obj and is good only while the parsed document lives. A member holding
  // null counts as present here; the typed readers then refuse it.
  auto it = obj.find(key);
  if (it == obj.end()) return cv::err(jr::missing(key));
  return &*it;
}

Result<std::string, std::string> req_text(const json& obj, const char* key) {
  CV_TRY_ASSIGN(const json* v, member(obj, key));
  if (!v->is_string()) return cv::err(jr::type_error(*v, "a string"));
  return v->get<std::string>();
}

Result<bool, std::string> req_bool(const json& obj, const char* key) {
  CV_TRY_ASSIGN(const json* v, member(obj, key));
  if (!v->is_boolean()) return cv::err(jr::type_error(*v, "a boolean"));
  return v->get<bool>();
}

Result<std::optional<std::string>, std::string> opt_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return cv::err(jr::type_error(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

// The record name serves only the message: the number 5 read as a "Profile" gives "invalid type:
// integer `5`, expected struct Profile".
Result<const json*, std::string> object_of(const json& v, const char* record) {
  if (!v.is_object()) return cv::err(jr::type_error(v, std::string("struct ") + record));
  return &v;
}

// A JSON array read element by element; the first element that does not
// read fails the whole list.
template <class Read>
auto list_from(const json& v, Read read)
    -> Result<std::vector<typename decltype(read(v))::value_type>, std::string> {
  if (!v.is_array()) return cv::err(jr::type_error(v, "a sequence"));
  // The element type comes from the reader's own result, so passing choice_from gives a vector of
  // SelectChoice.
  std::vector<typename decltype(read(v))::value_type> out;
  for (const auto& e : v) {
    CV_TRY_ASSIGN(auto item, read(e));
    out.push_back(std::move(item));
  }
  return out;
}

Result<SelectChoice, std::string> choice_from(const json& v) {
  CV_TRY_ASSIGN(const json* o, object_of(v, "SelectChoice"));
  SelectChoice c;
  CV_TRY_ASSIGN(c.value, req_text(*o, "value"));
  CV_TRY_ASSIGN(c.name, req_text(*o, "name"));
  CV_TRY_ASSIGN(c.description, opt_text(*o, "description"));
  CV_TRY_ASSIGN(c.group, opt_text(*o, "group"));
  return c;
}

Result<ConfigOption, std::string> option_from(const json& v) {
  CV_TRY_ASSIGN(const json* o, object_of(v, "ConfigOption"));
  ConfigOption opt_;
  // Members are read in this order and the first failure is returned, so when "id" and "type" are
  // both missing the message names `id`.
  CV_TRY_ASSIGN(opt_.id, req_text(*o, "id"));
  CV_TRY_ASSIGN(opt_.name, req_text(*o, "name"));
  CV_TRY_ASSIGN(opt_.description, opt_text(*o, "description"));
  CV_TRY_ASSIGN(opt_.category, opt_text(*o, "category"));
  CV_TRY_ASSIGN(std::string type, req_text(*o, "type"));
  // The type has to be known before "current" is read, since that member is a boolean in one kind
  // and a string in the other.
  if (type == "boolean") {
    CV_TRY_ASSIGN(bool current, req_bool(*o, "current"));
    opt_.kind.kind = ConfigKind::Boolean{current};
  } else if (type == "select") {
    ConfigKind::Select s;
    CV_TRY_ASSIGN(s.current, req_text(*o, "current"));
    CV_TRY_ASSIGN(const json* choices, member(*o, "choices"));
    CV_TRY_ASSIGN(s.choices, list_from(*choices, choice_from));
    opt_.kind.kind = std::move(s);
  } else {
    return cv::err("unknown variant `" + type + "`, expected `select` or `boolean`");
  }
  return opt_;
}

// All four texts are required, so null is a type error here, unlike for the optional texts of an
// option.
Result<ConfigChoice, std::string> config_choice_from(const json& v) {
  CV_TRY_ASSIGN(const json* o, object_of(v, "ConfigChoice"));
  ConfigChoice c;
  CV_TRY_ASSIGN(c.id, req_text(*o, "id"));
  CV_TRY_ASSIGN(c.name, req_text(*o, "name"));
  CV_TRY_ASSIGN(c.value, req_text(*o, "value"));
  CV_TRY_ASSIGN(c.label, req_text(*o, "label"));
  return c;
}

}  // namespace

// The texts must be valid UTF-8, because dump() in its default mode throws on anything else; this
// holds for the other writers too.
std::string write(const ConfigOption& option) { return option_json(option).dump(); }

std::string write(const Profile& p) {
  ordered_json j;
  j["agent"] = opt(p.agent);
  // With no options this is written as [], not left out or null, because read_profile requires
  // "config" to be an array.
  ordered_json config = ordered_json::array();
  for (const auto& o : p.config) config.push_back(option_json(o));
  j["config"] = std::move(config);
  ordered_json caps;
  caps["image"] = p.caps.image;
  caps["embeddedContext"] = p.caps.embedded_context;
  j["caps"] = std::move(caps);
  return j.dump();
}

std::string write(const std::vector<ConfigChoice>& choices) {
  ordered_json j = ordered_json::array();
  for (const auto& c : choices) {
    ordered_json cj;
    cj["id"] = c.id;
    cj["name"] = c.name;
    cj["value"] = c.value;
    cj["label"] = c.label;
    j.push_back(std::move(cj));
  }
  return j.dump();
}

Result<ConfigOption, std::string> read_option(std::string_view text) {
  CV_TRY_ASSIGN(json v, jr::parse_strict(text));
  return option_from(v);
}

Result<Profile, std::string> read_profile(std::string_view text) {
  // The pointers taken below point into this local value, so it has to stay alive until the
  // profile is filled; the profile itself holds copies.
  CV_TRY_ASSIGN(json v, jr::parse_strict(text));
  CV_TRY_ASSIGN(const json* o, object_of(v, "Profile"));
  Profile p;
  CV_TRY_ASSIGN(p.agent, opt_text(*o, "agent"));
  CV_TRY_ASSIGN(const json* config, member(*o, "config"));
  CV_TRY_ASSIGN(p.config, list_from(*config, option_from));
  CV_TRY_ASSIGN(const json* caps_v, member(*o, "caps"));
  CV_TRY_ASSIGN(const json* caps, object_of(*caps_v, "PromptCapabilities"));
  CV_TRY_ASSIGN(p.caps.image, req_bool(*caps, "image"));
  CV_TRY_ASSIGN(p.caps.embedded_context, req_bool(*caps, "embeddedContext"));
  return p;
}

Result<std::vector<ConfigChoice>, std::string> read_choices(std::string_view text) {
  CV_TRY_ASSIGN(json v, jr::parse_strict(text));
  // The array is the root of the text, with no object around it, matching what write does for a
  // list of choices.
  return list_from(v, config_choice_from);
}

}  // namespace config_store

}  // namespace cv::agent
