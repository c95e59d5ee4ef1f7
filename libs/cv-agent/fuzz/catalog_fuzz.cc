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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cv::agent;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto doc = registry::read(text)) {
    const std::string written = registry::write(*doc);
    auto again = registry::read(written);
    if (!again || registry::write(*again) != written) __builtin_trap();
  } else if (doc.error().empty()) {
    __builtin_trap();
  }
  if (auto saved = catalog::read_saved(text)) {
    const std::string written = catalog::write_saved(*saved);
    auto again = catalog::read_saved(written);
    if (!again || catalog::write_saved(*again) != written) __builtin_trap();
  } else if (saved.error().empty()) {
    __builtin_trap();
  }
  if (auto agents = catalog::read_agents_file(text)) {
    const std::string written = catalog::write_agents_file(*agents);
    auto again = catalog::read_agents_file(written);
    if (!again || catalog::write_agents_file(*again) != written) __builtin_trap();
  } else if (agents.error().empty()) {
    __builtin_trap();
  }
  auto value = cv::platform::parse_outside_json(text);
  if (!value.value.is_discarded()) {
    auto own = catalog::wire::read_own_agent(value.value);
    if (!own && own.error().empty()) __builtin_trap();
  }
  return 0;
}
