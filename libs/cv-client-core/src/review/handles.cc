#include "cv/core/review/handles.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "cv/core/account/account.h"

namespace cv::core::review {

namespace {

std::string holders_key(std::string_view server) { return "handles:" + std::string(server); }

using HandleHolders = std::map<std::string, std::vector<Holder>, std::less<>>;

Result<HandleHolders, CoreError> read_holders(const store::Store& store, std::string_view server) {
  auto stored = store.meta_get(holders_key(server));
  if (!stored) return err(CoreError(std::move(stored).error()));
  HandleHolders out;
  if (!*stored) return out;
  auto j = nlohmann::json::parse(**stored, nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& [handle, list] : j.items()) {
    if (!list.is_array()) continue;
    for (const auto& h : list) {
      if (!h.is_object() || !h.value("id", nlohmann::json()).is_string()) continue;
      out[handle].push_back({h["id"].get<std::string>(), h.value("email", ""), h.value("name", ""),
                             h.value("fromMs", std::uint64_t{0})});
    }
  }
  return out;
}

// The same account: its id and email as seen before (a rebuilt server gives
// ids again, so the id alone does not say it).
bool same_holder(const Holder& h, const sync::AccountView& a) {
  return h.id == a.id && account::ascii_fold_equal(h.email, a.email);
}

}  // namespace

Result<void, CoreError> note_holders(store::Store& store, std::string_view server,
                                     const std::vector<sync::AccountView>& accounts, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(HandleHolders reg, read_holders(store, server));
  bool changed = false;
  for (const auto& a : accounts) {
    auto& worn = reg[a.handle];
    if (!worn.empty() && same_holder(worn.back(), a)) continue;
    worn.push_back({a.id, a.email, a.name, now_ms});
    changed = true;
  }
  // An email is one account's: one seen under a new handle no longer wears
  // its old one, whoever does now (a holder with no id).
  for (const auto& a : accounts)
    for (auto& [handle, worn] : reg) {
      const Holder& last = worn.back();
      if (handle == a.handle || last.id.empty() || !account::ascii_fold_equal(last.email, a.email)) continue;
      worn.push_back({"", "", "", now_ms});
      changed = true;
    }
  if (!changed) return Ok{};
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [handle, worn] : reg) {
    auto& list = j[handle] = nlohmann::ordered_json::array();
    for (const auto& h : worn) list.push_back({{"id", h.id}, {"email", h.email}, {"name", h.name}, {"fromMs", h.from_ms}});
  }
  const std::string text = j.dump();
  if (auto w = store.meta_set(holders_key(server), std::string_view(text)); !w) return err(CoreError(std::move(w).error()));
  return Ok{};
}

std::optional<WornBefore> HandleHistory::written_as(std::string_view handle, std::uint64_t at_ms) const {
  auto it = holders.find(handle);
  if (it == holders.end() || it->second.size() < 2) return std::nullopt;
  const auto& worn = it->second;
  std::size_t then = 0;
  for (std::size_t i = 1; i < worn.size(); ++i)
    if (worn[i].from_ms <= at_ms) then = i;
  // Work of whoever wears it now, or of an unknown holder, says nothing.
  if (then + 1 == worn.size() || worn[then].id.empty()) return std::nullopt;
  return WornBefore{worn[then], worn.back()};
}

std::optional<Holder> HandleHistory::worn_before(const sync::AccountView& a) const {
  auto it = holders.find(a.handle);
  if (it == holders.end()) return std::nullopt;
  // Before the account's own last wearing of it, or before now when this
  // computer has not seen it wear the handle yet.
  const auto& worn = it->second;
  auto from = std::find_if(worn.rbegin(), worn.rend(), [&](const Holder& h) { return same_holder(h, a); });
  if (from == worn.rend()) from = worn.rbegin();
  for (auto h = from; h != worn.rend(); ++h)
    if (!h->id.empty() && !same_holder(*h, a)) return *h;
  return std::nullopt;
}

Result<std::optional<WornBefore>, CoreError> written_as(const store::Store& store, std::string_view server,
                                                        std::string_view handle, std::uint64_t at_ms) {
  CV_TRY_ASSIGN(HandleHolders reg, read_holders(store, server));
  return HandleHistory{std::move(reg)}.written_as(handle, at_ms);
}

Result<HandleHistory, CoreError> handle_history(const store::Store& store) {
  auto server = store.meta_get("server_url");
  if (!server) return err(CoreError(std::move(server).error()));
  if (!*server) return HandleHistory{};
  CV_TRY_ASSIGN(HandleHolders reg, read_holders(store, **server));
  return HandleHistory{std::move(reg)};
}

Result<std::optional<WornBefore>, CoreError> written_as(const store::Store& store, std::string_view handle,
                                                        std::uint64_t at_ms) {
  CV_TRY_ASSIGN(const HandleHistory history, handle_history(store));
  return history.written_as(handle, at_ms);
}

}  // namespace cv::core::review
