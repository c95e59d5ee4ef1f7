/*
 * Parses a JSON coverage report into a Report, or returns a message describing the problem that
 * stopped it. During parsing a callback notes repeated keys in Repeats, because the finished JSON
 * value no longer shows them. The fields are then checked one after another, and function_of
 * converts each function entry. The report and its functions may each be an object or an array
 * with the fields in fixed order.
 */
#include "cv/arch/facts/crap_report.h"

#include <nlohmann/json.hpp>

#include <set>

#include "cv/arch/json.h"
#include "cv/platform/outside_json.h"

namespace cv::arch {
namespace {

using json = nlohmann::json;

std::string kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string \"" + v.get<std::string>() + "\"";
    case json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::array: return "a sequence";
    default: return "a map";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + kind_of(v) + ", expected " + std::string(expected);
}

// The parser stores plain whole numbers as unsigned and those with a minus sign as signed. With
// `max` at UINT32_MAX, 4294967296 fails the range test, -1 fails as an invalid value further down,
// and 1.0 or "1" is an invalid type.
Result<std::uint64_t, std::string> unsigned_of(const json& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return err("invalid value: integer `" + v.dump() + "`, expected " + std::string(expected));
    return n;
  }
  if (v.is_number_integer()) return err("invalid value: integer `" + v.dump() + "`, expected " + std::string(expected));
  return err(invalid_type(v, expected));
}

// Keys repeated inside one object, found while parsing (the value itself
// keeps the last): the report's own fields and each function's.
struct Repeats {
  // Works as a stack: arrays add nothing to it, so its size counts open objects only, while the
  // parser's depth counts both.
  std::vector<std::set<std::string>> open;  // keys per open object
  std::optional<std::string> top;           // a repeated field of the report
  std::vector<std::string> in_functions;    // one repeated field per function, or ""
  std::string top_key;                      // the report's key being read
};

Result<ReportedFunction, std::string> function_of(const json& v, const std::string& repeated) {
  ReportedFunction f;
  const json* file = nullptr;
  const json* start = nullptr;
  const json* coverage = nullptr;
  if (v.is_array()) {
    if (v.size() != 3)
      return err("invalid length " + std::to_string(v.size()) + ", expected struct ReportedFunction with 3 elements");
    file = &v[0];
    start = &v[1];
    coverage = &v[2];
  } else if (v.is_object()) {
    if (!repeated.empty()) return err("duplicate field `" + repeated + "`");
    // A field present as null still gives a pointer, so it fails later as a wrong type and not as
    // missing.
    auto at = [&](const char* k) -> const json* {
      auto it = v.find(k);
      return it == v.end() ? nullptr : &*it;
    };
    file = at("file");
    start = at("start");
    coverage = at("coverage");
    for (auto [name, p] : {std::pair{"file", file}, {"start", start}, {"coverage", coverage}}) {
      if (!p) return err(std::string("missing field `") + name + "`");
    }
  } else {
    return err(invalid_type(v, "struct ReportedFunction"));
  }
  if (!file->is_string()) return err(invalid_type(*file, "a string"));
  f.file = file->get<std::string>();
  CV_TRY_ASSIGN(f.start, unsigned_of(*start, UINT64_MAX, "u64"));
  // Whole numbers pass as well: 1 is read as 1.0.
  if (!coverage->is_number()) return err(invalid_type(*coverage, "f64"));
  f.coverage = coverage->get<double>();
  return f;
}

}  // namespace

Result<Report, std::string> Report::from_json(std::string_view bytes) {
  Repeats repeats;
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      repeats.open.emplace_back();
      // For {"functions":[{"file":"a"}]} the root starts at depth 0, the array at 1 and the entry
      // at 2, with two objects then open. Array entries push nothing, which the index in the final
      // loop relies on.
      if (depth == 2 && repeats.open.size() == 2 && repeats.top_key == "functions")
        repeats.in_functions.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      repeats.open.pop_back();
    } else if (event == json::parse_event_t::key && !repeats.open.empty()) {
      const std::string k = parsed.get<std::string>();
      // Stays set while the key's whole value is parsed, so an object starting inside it can tell
      // which report field it belongs to.
      if (depth == 1) repeats.top_key = k;
      if (!repeats.open.back().insert(k).second) {
        // Only a field the report has counts: unknown ones are skipped,
        // repeated or not.
        if (repeats.open.size() == 1 && !repeats.top &&
            (k == "format" || k == "commit" || k == "files" || k == "functions"))
          repeats.top = k;
        if (repeats.open.size() == 2 && depth == 3 && !repeats.in_functions.empty() &&
            repeats.in_functions.back().empty() && (k == "file" || k == "start" || k == "coverage"))
          repeats.in_functions.back() = k;
      }
    }
    // Returning false would drop the item from the parsed value.
    return true;
  };
  auto read = platform::parse_outside_json(bytes, kJsonMaxDepth, watch);
  if (read.too_deep) return err(std::string("recursion limit exceeded"));
  if (read.value.is_discarded()) {
    // The parser's message names the syntax error's place.
    const auto cut = read.error.find("] ");
    return err(cut == std::string::npos ? read.error : read.error.substr(cut + 2));
  }
  // The field pointers below point into this value, so it has to outlive them.
  const json doc = std::move(read.value);
  Report r;
  const json* format = nullptr;
  const json* commit = nullptr;
  const json* files = nullptr;
  const json* functions = nullptr;
  if (doc.is_array()) {
    if (doc.size() != 4)
      return err("invalid length " + std::to_string(doc.size()) + ", expected struct Report with 4 elements");
    format = &doc[0];
    commit = &doc[1];
    files = &doc[2];
    functions = &doc[3];
  } else if (doc.is_object()) {
    // Tested only for the object form, since the array form goes by position. It also rejects a
    // second `functions`, whose entries would otherwise be counted along with the first one's.
    if (repeats.top) return err("duplicate field `" + *repeats.top + "`");
    auto at = [&](const char* k) -> const json* {
      auto it = doc.find(k);
      return it == doc.end() ? nullptr : &*it;
    };
    format = at("format");
    commit = at("commit");
    files = at("files");
    functions = at("functions");
    // The only field that must be present; without the others the Report keeps its initial values.
    if (!functions) return err(std::string("missing field `functions`"));
  } else {
    return err(invalid_type(doc, "struct Report"));
  }
  if (format) {
    CV_TRY_ASSIGN(const std::uint64_t n, unsigned_of(*format, UINT32_MAX, "u32"));
    // The bound passed above makes this narrowing lossless.
    r.format = static_cast<std::uint32_t>(n);
  }
  // A null commit counts as absent, while a null format or files is a type error.
  if (commit && !commit->is_null()) {
    if (!commit->is_string()) return err(invalid_type(*commit, "a string"));
    r.commit = commit->get<std::string>();
  }
  if (files) {
    if (!files->is_object()) return err(invalid_type(*files, "a map"));
    for (const auto& [k, v] : files->items()) {
      if (!v.is_string()) return err(invalid_type(v, "a string"));
      r.files.emplace(k, v.get<std::string>());
    }
  }
  if (!functions->is_array()) return err(invalid_type(*functions, "a sequence"));
  // Repeats were counted per function object in order; array forms have none.
  std::size_t object_index = 0;
  for (const auto& f : *functions) {
    std::string repeated;
    // The index moves on for object entries only. In a list of one array and then one object, the
    // object takes slot 0.
    if (f.is_object() && doc.is_object() && object_index < repeats.in_functions.size())
      repeated = repeats.in_functions[object_index++];
    CV_TRY_ASSIGN(ReportedFunction rf, function_of(f, repeated));
    r.functions.push_back(std::move(rf));
  }
  return r;
}

}  // namespace cv::arch
