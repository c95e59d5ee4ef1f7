// Readers and writers of the registry's records, shared by the registry
// document, its cache file and agents.json (whose launches carry a Package
// or a Binary beside their "kind"). Internal to the catalog.
#pragma once

#include <nlohmann/json.hpp>

#include "cv/agent/launch.h"
#include "cv/platform/result.h"
#include "cv/platform/strict_reader.h"

namespace cv::agent::catalog::records {

// Each reads one value at the reader's place; false with the reader's
// error set. `with_kind` reads a launch's object, whose "kind" was read
// before and is passed over here.
bool read_registry(cv::strict::Reader& r, Registry& out);
bool read_package(cv::strict::Reader& r, Package& out, bool with_kind = false);
bool read_binary(cv::strict::Reader& r, Binary& out, bool with_kind = false);
bool read_texts(cv::strict::Reader& r, std::vector<std::string>& out);
bool read_env(cv::strict::Reader& r, EnvMap& out);

// Reads a whole text with `read`: the reader's error (with its place) on
// failure, only white space after the value.
template <class T, class F>
Result<T, std::string> read_text(std::string_view text, F&& read) {
  cv::strict::Reader r(text);
  T value{};
  if (!cv::strict::read_whole(r, [&](cv::strict::Reader& rr) { return read(rr, value); }))
    return cv::err(r.error());
  return value;
}

// Members in declaration order; `out` may already hold "kind".
void write_package(const Package& p, nlohmann::ordered_json& out);
void write_binary(const Binary& b, nlohmann::ordered_json& out);
nlohmann::ordered_json registry_json(const Registry& r);
nlohmann::ordered_json env_json(const EnvMap& env);

// Text of a JSON value: UTF-8 unescaped, compact or indented by `indent`.
std::string dump(const nlohmann::ordered_json& v, int indent = -1);

}  // namespace cv::agent::catalog::records
