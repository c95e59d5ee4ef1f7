// Fuzz target for the agent catalog's documents: the registry listing a
// server sends, its saved copy, the user's agents.json and an own agent's
// record. A refusal says why; a document that reads is written in normal
// form, which reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cv/agent/catalog/agents_file.h"
#include "cv/agent/catalog/fetch.h"
#include "cv/agent/catalog/registry_doc.h"
#include "cv/agent/catalog/wire.h"
#include "cv/platform/outside_json.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cv::agent;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  cv::fuzz::round_trip(text, [](std::string_view t) { return registry::read(t); },
                       [](const auto& doc) { return registry::write(doc); });
  cv::fuzz::round_trip(text, catalog::read_saved, catalog::write_saved);
  cv::fuzz::round_trip(text, catalog::read_agents_file, catalog::write_agents_file);
  auto value = cv::platform::parse_outside_json(text);
  if (!value.value.is_discarded()) {
    auto own = catalog::wire::read_own_agent(value.value);
    if (!own && own.error().empty()) __builtin_trap();
  }
  return 0;
}
