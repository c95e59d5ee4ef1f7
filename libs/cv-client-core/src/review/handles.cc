#include "cv/core/review/handles.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "cv/core/account/account.h"
#include "cv/log/id.h"
#include "cv/sync/wire/read.h"

namespace cv::core::review {

namespace {

constexpr std::string_view kHoldersPrefix = "handles:";
std::string holders_key(std::string_view server) { return std::string(kHoldersPrefix) + std::string(server); }
// Kept as JSON [{"id", "email", "devices": [{"device", "fromMs"}, ...]}, ...], one entry per
// account signed in here (a rebuilt server gives ids again: the id and the
// email together name the account).
std::string devices_key(std::string_view server) { return "devices:" + std::string(server); }

Result<nlohmann::json, CoreError> read_devices(const store::Store& store, std::string_view server) {
  auto stored = store.meta_get(devices_key(server));
  if (!stored) return err(CoreError(std::move(stored).error()));
  if (!*stored) return nlohmann::json::array();
  auto j = nlohmann::json::parse(**stored, nullptr, false);
  return j.is_array() ? j : nlohmann::json::array();
}

bool entry_of(const nlohmann::json& entry, const sync::AccountView& a) {
  return entry.is_object() && entry.value("id", nlohmann::json()) == a.id &&
         entry.value("email", nlohmann::json()).is_string() &&
         account::ascii_fold_equal(entry["email"].get<std::string>(), a.email);
}

// The account the store keeps (also after a sign-out); none when missing or unreadable.
Result<std::optional<sync::AccountView>, CoreError> stored_account(const store::Store& store) {
  auto stored = store.meta_get("account");
  if (!stored) return err(CoreError(std::move(stored).error()));
  if (!*stored) return std::optional<sync::AccountView>();
  auto account = sync::wire::read_text<sync::AccountView>(**stored);
  if (!account) return std::optional<sync::AccountView>();
  return std::optional<sync::AccountView>(std::move(*account));
}

// The account the store keeps, with the devices it is known to use; none
// when signed out, unless `even_signed_out` (the account signed in here last).
Result<std::optional<SignedIn>, CoreError> signed_in(const store::Store& store, std::string_view server,
                                                     bool even_signed_out = false) {
  auto signed_out = store.meta_get("account_signed_out");
  if (!signed_out) return err(CoreError(std::move(signed_out).error()));
  if (*signed_out && !even_signed_out) return std::optional<SignedIn>();
  CV_TRY_ASSIGN(auto account, stored_account(store));
  if (!account) return std::optional<SignedIn>();
  SignedIn me{std::move(*account), {}};
  me.device = id::to_text(store.device());
  CV_TRY_ASSIGN(const nlohmann::json kept, read_devices(store, server));
  for (const auto& entry : kept) {
    if (!entry.is_object() || !entry.value("devices", nlohmann::json()).is_array()) continue;
    const bool mine = entry_of(entry, me.account);
    for (const auto& d : entry["devices"]) {
      if (!d.is_object() || !d.value("device", nlohmann::json()).is_string()) continue;
      const auto from = d.value("fromMs", std::uint64_t{0});
      if (mine) me.devices[d["device"].get<std::string>()] = from;
      // The account's own device list already says its own part.
      else if (d["device"] == me.device && entry.value("id", nlohmann::json()).is_string() &&
          entry.value("email", nlohmann::json()).is_string())
        me.here.push_back({entry["id"].get<std::string>(), entry["email"].get<std::string>(), "", from});
    }
  }
  me.devices[me.device] = 0;
  return std::optional<SignedIn>(std::move(me));
}

using HandleHolders = Holders;

HandleHolders parse_holders(std::string_view text) {
  HandleHolders out;
  auto j = nlohmann::json::parse(text, nullptr, false);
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

Result<HandleHolders, CoreError> read_holders(const store::Store& store, std::string_view server) {
  auto stored = store.meta_get(holders_key(server));
  if (!stored) return err(CoreError(std::move(stored).error()));
  if (!*stored) return HandleHolders{};
  return parse_holders(**stored);
}

Result<void, CoreError> write_holders(store::Store& store, std::string_view server, const HandleHolders& reg) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [handle, worn] : reg) {
    auto& list = j[handle] = nlohmann::ordered_json::array();
    for (const auto& h : worn) list.push_back({{"id", h.id}, {"email", h.email}, {"name", h.name}, {"fromMs", h.from_ms}});
  }
  const std::string text = j.dump();
  if (auto w = store.meta_set(holders_key(server), std::string_view(text)); !w) return err(CoreError(std::move(w).error()));
  return Ok{};
}

// Which of a handle's holders wore it at `at_ms`: the last seen by then, or
// the first known for a time before any was seen.
std::size_t worn_then(const std::vector<Holder>& worn, std::uint64_t at_ms) {
  std::size_t then = 0;
  for (std::size_t i = 1; i < worn.size(); ++i)
    if (worn[i].from_ms <= at_ms) then = i;
  return then;
}

// The same account: its id, email and name as seen before (a rebuilt server
// gives ids again, and anyone may sign up first under an email it never
// checked, so neither says it alone).
bool same_holder(const Holder& h, const sync::AccountView& a) {
  return h.id == a.id && account::ascii_fold_equal(h.email, a.email) && (h.name.empty() || h.name == a.name);
}

}  // namespace

Result<void, CoreError> note_holders(store::Store& store, std::string_view server,
                                     const std::vector<sync::AccountView>& accounts, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(HandleHolders reg, read_holders(store, server));
  // A handle and an email are one account's each: a list that gives either
  // to two (a broken or hostile server) is read by the first that has it,
  // else the two would take turns as holder at every look-up, each turn
  // noted for good.
  std::vector<sync::AccountView> one_each;
  for (const auto& a : accounts)
    if (std::none_of(one_each.begin(), one_each.end(), [&](const sync::AccountView& b) {
          return b.handle == a.handle || account::ascii_fold_equal(b.email, a.email);
        }))
      one_each.push_back(a);
  bool changed = false;
  for (const auto& a : one_each) {
    auto& worn = reg[a.handle];
    if (!worn.empty() && same_holder(worn.back(), a)) continue;
    worn.push_back({a.id, a.email, a.name, now_ms});
    changed = true;
  }
  // An email is one account's: one seen under a new handle no longer wears
  // its old one, whoever does now (a holder with no id).
  for (const auto& a : one_each)
    for (auto& [handle, worn] : reg) {
      const Holder& last = worn.back();
      if (handle == a.handle || last.id.empty() || !account::ascii_fold_equal(last.email, a.email)) continue;
      worn.push_back({"", "", "", now_ms});
      changed = true;
    }
  if (!changed) return Ok{};
  return write_holders(store, server, reg);
}

Result<std::set<std::string>, CoreError> last_holders(const store::Store& store, std::string_view server) {
  CV_TRY_ASSIGN(const HandleHolders reg, read_holders(store, server));
  std::set<std::string> out;
  for (const auto& [handle, worn] : reg)
    if (!worn.empty() && !worn.back().id.empty()) out.insert(worn.back().id);
  return out;
}

Result<void, CoreError> note_gone(store::Store& store, std::string_view server, const std::set<std::string>& gone,
                                  std::uint64_t now_ms) {
  CV_TRY_ASSIGN(HandleHolders reg, read_holders(store, server));
  bool changed = false;
  for (auto& [handle, worn] : reg)
    if (!worn.empty() && !worn.back().id.empty() && gone.count(worn.back().id)) {
      worn.push_back({"", "", "", now_ms});
      changed = true;
    }
  if (!changed) return Ok{};
  return write_holders(store, server, reg);
}

std::optional<WornBefore> HandleHistory::written_as(std::string_view handle, std::uint64_t at_ms) const {
  auto it = holders.find(handle);
  if (it == holders.end() || it->second.size() < 2) return std::nullopt;
  const auto& worn = it->second;
  const std::size_t then = worn_then(worn, at_ms);
  // Work of whoever wears it now, or of an unknown holder, says nothing.
  if (then + 1 == worn.size() || worn[then].id.empty()) return std::nullopt;
  WornBefore out{worn[then], worn.back()};
  // Once this computer saw the holder's id worn with another email, the
  // account was gone from the server: work sealed since under the handle is
  // someone else's, whoever it was.
  for (const auto& [other, list] : holders)
    for (const auto& h : list)
      if (h.id == out.then.id && h.from_ms <= at_ms && !account::ascii_fold_equal(h.email, out.then.email))
        out.then = Holder{};
  return out;
}

std::optional<Holder> HandleHistory::worn_before(const sync::AccountView& a) const {
  auto it = holders.find(a.handle);
  if (it == holders.end()) return std::nullopt;
  // Before the account's own last wearing of it, or before now when this
  // computer has not seen it wear the handle yet.
  const auto& worn = it->second;
  auto from = std::find_if(worn.rbegin(), worn.rend(), [&](const Holder& h) { return same_holder(h, a); });
  if (from == worn.rend()) from = worn.rbegin();
  // An email is one person's: the account itself under an id a server
  // started again gave it anew wore it, not someone else.
  for (auto h = from; h != worn.rend(); ++h)
    if (!h->id.empty() && !same_holder(*h, a) && !account::ascii_fold_equal(h->email, a.email)) return *h;
  return std::nullopt;
}

std::optional<std::string> HandleHistory::handle_left(const sync::AccountView& a) const {
  std::optional<std::string> left;
  std::uint64_t latest = 0;
  for (const auto& [handle, worn] : holders) {
    // A handle the account still wears is not one it left.
    if (worn.empty() || handle == a.handle || account::ascii_fold_equal(worn.back().email, a.email)) continue;
    for (const auto& h : worn)
      if (!h.id.empty() && account::ascii_fold_equal(h.email, a.email) && (!left || h.from_ms >= latest)) {
        left = handle;
        latest = h.from_ms;
      }
  }
  return left;
}

std::string worn_name(std::string_view handle, const WornBefore& w) {
  std::string who = w.mine ? "you" : !w.then.name.empty() ? w.then.name : w.then.email;
  return std::string(handle) + " (" + (who.empty() ? "someone else" : who) + " then)";
}

namespace {

// `written_by` as the account `me` (its handle and devices) tells it.
std::optional<WornBefore> worn_by(const HandleHistory& h, const SignedIn* me, std::string_view handle,
                                  std::string_view device, std::uint64_t at_ms) {
  auto was = h.written_as(handle, at_ms);
  if (!me) return was;
  const bool my_device = me->uses(device, at_ms);
  if (was) {
    // An email is one person's: a holder then with the signed-in account's
    // email did not seal this anywhere but on the account's devices. This
    // computer knows since when it saw each holder, not since when each had
    // the handle, so work from another device is someone else's.
    const bool my_person = !was->then.id.empty() && account::ascii_fold_equal(was->then.email, me->account.email);
    if (my_person && !my_device) was->then = Holder{};
    was->mine = my_device && my_person;
    return was;
  }
  if (handle != me->account.handle || my_device) return std::nullopt;
  const auto& a = me->account;
  return WornBefore{Holder{}, Holder{a.id, a.email, a.name, 0}};
}

}  // namespace

std::optional<WornBefore> HandleHistory::written_by(std::string_view handle, std::string_view device,
                                                   std::uint64_t at_ms) const {
  // Signed out, the account signed in here last still says whose work is hers.
  const SignedIn* who = me ? &*me : signed_out ? &*signed_out : nullptr;
  auto was = worn_by(*this, who, handle, device, at_ms);
  if (!was || was->mine || !who || device != who->device || was->then.id.empty()) return was;
  // Only for reading: what the account may change stays its own handle's.
  const auto& a = who->account;
  const bool worn_now = was->now.id == a.id && account::ascii_fold_equal(was->now.email, a.email);
  was->mine = !worn_now && std::any_of(who->here.begin(), who->here.end(), [&](const Holder& h) {
    return h.id == was->then.id && account::ascii_fold_equal(h.email, was->then.email) && h.from_ms <= at_ms;
  });
  return was;
}

std::optional<WornBefore> HandleHistory::verdict_by(std::string_view handle, std::string_view device,
                                                   std::uint64_t at_ms) const {
  auto was = written_by(handle, device, at_ms);
  if (was || !me || handle == me->account.handle || !me->uses(device, at_ms)) return was;
  auto worn = [&](const Holders& h) { return h.find(handle) != h.end(); };
  if (worn(holders) || std::any_of(elsewhere.begin(), elsewhere.end(), [&](const auto& e) { return worn(e.second); }))
    return was;
  const auto& a = me->account;
  return WornBefore{Holder{a.id, a.email, a.name, 0}, Holder{}, true};
}

Writer HandleHistory::writer(std::string_view handle, std::string_view device, std::uint64_t at_ms) const {
  Writer w{std::string(handle)};
  // Whose it is for the rights to it (editing a comment, owning a stream):
  // the signed-in account only, as the program writes under no other.
  if (auto was = worn_by(*this, me ? &*me : nullptr, handle, device, at_ms)) {
    w.mine = was->mine;
    if (!was->then.id.empty()) w.account = was->then;
    return w;
  }
  if (me && handle == me->account.handle) {
    w.mine = true;
    w.account = Holder{me->account.id, me->account.email, me->account.name, 0};
  } else if (auto it = holders.find(handle); it != holders.end() && !it->second.empty()) {
    // Work from while nobody known wore it is nobody's known, not the
    // holder's who came after.
    const Holder& then = it->second[worn_then(it->second, at_ms)];
    if (!then.id.empty()) w.account = then;
  }
  return w;
}

bool HandleHistory::same_writer(const Writer& a, std::string_view a_device, const Writer& b,
                                std::string_view b_device) const {
  if (a.mine || b.mine) return a.mine && b.mine;
  if (a_device != b_device) return false;
  auto key = [](const Writer& w) { return w.account ? w.account->id + "\n" + w.account->email : std::string(); };
  if (a.handle == b.handle) return key(a) == key(b);
  return a.account && b.account && !a.account->email.empty() &&
         account::ascii_fold_equal(a.account->email, b.account->email);
}

bool SignedIn::uses(std::string_view device, std::uint64_t at_ms) const {
  auto it = devices.find(device);
  return it != devices.end() && at_ms >= it->second;
}

Result<void, CoreError> note_signed_in(store::Store& store, std::string_view server,
                                       const std::vector<ListedDevice>& devices, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const auto me, signed_in(store, server));
  if (!me) return Ok{};
  const sync::AccountView& account = me->account;
  CV_TRY(note_holders(store, server, {account}, now_ms));
  CV_TRY_ASSIGN(nlohmann::json kept, read_devices(store, server));
  auto entry = std::find_if(kept.begin(), kept.end(), [&](const nlohmann::json& e) { return entry_of(e, account); });
  if (entry == kept.end()) {
    kept.push_back({{"id", account.id}, {"email", account.email}, {"devices", nlohmann::json::array()}});
    entry = kept.end() - 1;
  }
  auto& list = (*entry)["devices"];
  if (!list.is_array()) list = nlohmann::json::array();
  bool changed = false;
  for (const auto& d : devices) {
    const std::uint64_t from = d.signed_in_ms.value_or(0);
    auto held = std::find_if(list.begin(), list.end(),
                             [&](const nlohmann::json& e) { return e.is_object() && e.value("device", "") == d.device; });
    if (held == list.end()) {
      list.push_back({{"device", d.device}, {"fromMs", from}});
      changed = true;
    } else if (from < held->value("fromMs", std::uint64_t{0})) {
      (*held)["fromMs"] = from;
      changed = true;
    }
  }
  if (!changed) return Ok{};
  const std::string text = kept.dump();
  if (auto w = store.meta_set(devices_key(server), std::string_view(text)); !w) return err(CoreError(std::move(w).error()));
  return Ok{};
}

const Holder* worn_at(const Holders& holders, std::string_view id, std::uint64_t at_ms) {
  const Holder* last = nullptr;
  for (const auto& [handle, list] : holders)
    for (const auto& h : list)
      if (h.id == id && h.from_ms <= at_ms && (last == nullptr || h.from_ms > last->from_ms)) last = &h;
  return last;
}

std::optional<bool> wore_email(const Holders& holders, std::string_view id, std::uint64_t at_ms,
                               std::string_view email) {
  const Holder* worn = worn_at(holders, id, at_ms);
  if (worn == nullptr) return std::nullopt;
  return account::ascii_fold_equal(worn->email, email);
}

Result<std::map<std::string, Holders, std::less<>>, CoreError> holders_by_address(const store::Store& store) {
  auto rows = store.meta_range(kHoldersPrefix);
  if (!rows) return err(CoreError(std::move(rows).error()));
  std::map<std::string, Holders, std::less<>> out;
  for (const auto& [address, text] : *rows) out[address] = parse_holders(text);
  return out;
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
  CV_TRY_ASSIGN(auto everywhere, holders_by_address(store));
  HandleHolders reg;
  if (auto here = everywhere.find(**server); here != everywhere.end()) {
    reg = std::move(here->second);
    everywhere.erase(here);
  }
  CV_TRY_ASSIGN(auto me, signed_in(store, **server));
  std::optional<SignedIn> was;
  if (!me) {
    CV_TRY_ASSIGN(auto out, store.meta_get("account_signed_out"));
    if (out) {
      CV_TRY_ASSIGN(was, signed_in(store, **server, true));
    }
  }
  return HandleHistory{std::move(reg), std::move(me), std::move(everywhere), std::move(was)};
}

Result<std::optional<WornBefore>, CoreError> written_as(const store::Store& store, std::string_view handle,
                                                        std::uint64_t at_ms) {
  CV_TRY_ASSIGN(const HandleHistory history, handle_history(store));
  return history.written_as(handle, at_ms);
}

}  // namespace cv::core::review
