// Readers and writers of the registry's records, shared by the registry
// document, its cache file and agents.json (whose launches carry a Package
// or a Binary beside their "kind"). Internal to the catalog.
#pragma once

#include <nlohmann/json.hpp>

#include "cv/agent/launch.h"
#include "strict_json.h"

namespace cv::agent::catalog::records {

Result<Registry, std::string> read_registry(const strict::Doc& doc, const strict::Node& v);
Result<Package, std::string> read_package(const strict::Doc& doc, const strict::Node& v,
                                          bool with_kind = false);
Result<Binary, std::string> read_binary(const strict::Doc& doc, const strict::Node& v,
                                        bool with_kind = false);

// Members in declaration order; `out` may already hold "kind".
void write_package(const Package& p, nlohmann::ordered_json& out);
void write_binary(const Binary& b, nlohmann::ordered_json& out);
nlohmann::ordered_json registry_json(const Registry& r);
nlohmann::ordered_json env_json(const EnvMap& env);

// Text of a JSON value: UTF-8 unescaped, compact or indented by `indent`.
std::string dump(const nlohmann::ordered_json& v, int indent = -1);

}  // namespace cv::agent::catalog::records
