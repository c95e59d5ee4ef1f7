#include "cv/sync/release.h"

#include <nlohmann/json.hpp>

namespace cv::sync {

namespace {
constexpr wire::FieldSpec kFields[] = {
    {"latest", wire::Presence::Optional}, {"checkedMs"}, {"failed", wire::Presence::Defaulted}};
constexpr wire::RecordSpec kRecord{"struct ReleaseCheck", kFields};
constexpr const char* kKey = "release.latest";
}  // namespace

bool ReleaseCheck::due(std::uint64_t now_ms) const {
  if (checked_ms == 0) return true;
  std::uint64_t elapsed = now_ms > checked_ms ? now_ms - checked_ms : 0;
  return elapsed >= (failed ? release::kCheckAfterFailureMs : release::kCheckAfterAnswerMs);
}

std::string ReleaseCheck::to_text() const {
  nlohmann::ordered_json j;
  j["latest"] = latest ? nlohmann::ordered_json(*latest) : nlohmann::ordered_json(nullptr);
  j["checkedMs"] = checked_ms;
  j["failed"] = failed;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool read(Reader& r, ReleaseCheck& c) {
  return r.record(kRecord, [&](Reader& rr, std::size_t i) {
    if (i == 0) return rr.optional_text(c.latest);
    if (i == 1) return rr.u64(c.checked_ms);
    return rr.boolean(c.failed);
  });
}

}  // namespace cv::sync

namespace cv::release {

sync::ReleaseCheck latest(store::Store& store) {
  auto text = store.meta_get(sync::kKey);
  if (!text || !text.value()) return {};
  auto read = sync::wire::read_text<sync::ReleaseCheck>(**text);
  return read ? std::move(read).value() : sync::ReleaseCheck{};
}

Result<void, store::StoreError> set_latest(store::Store& store, const sync::ReleaseCheck& check) {
  return store.meta_set(sync::kKey, check.to_text());
}

}  // namespace cv::release
