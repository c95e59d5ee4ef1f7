/*
 * Keeps the sharing state of a stream in the store's metadata: who may see it, whom a server is
 * recorded as having invited, a resend mark, a sentence about lost access, and whether refused
 * server events were already told. Each record has its own key prefix followed by the stream name,
 * and all but the last are JSON text. Readers pass store errors on but treat missing or malformed
 * JSON as no record. A stream has one slot for each sort of record, so writing one for a second
 * server replaces the first server's.
 */
#include "cv/core/review/access.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace cv::core::review {

namespace {

// For a stream "s1" the key is "access:s1". The prefixes further down differ from this one before
// the colon, so the records cannot collide.
std::string access_key(std::string_view stream) { return "access:" + std::string(stream); }

std::string access_text(const StreamAccess& a) {
  // An ordered_json keeps its keys in the order given here, so equal access always gives the same
  // text.
  nlohmann::ordered_json j{{"visibility", a.visibility}, {"members", a.members}};
  if (!a.server.empty()) j["server"] = a.server;
  return j.dump();
}

// The JSON object stored under `key`; none when nothing is, or what is
// there is not an object.
Result<std::optional<nlohmann::json>, CoreError> stored_object(const store::Store& store, const std::string& key) {
  auto stored = store.meta_get(key);
  if (!stored) return err(CoreError(std::move(stored).error()));
  if (!*stored) return std::optional<nlohmann::json>();
  // The last two arguments mean no callback and no exceptions: broken text gives a discarded
  // value, which is not an object and so reads as none.
  auto j = nlohmann::json::parse(**stored, nullptr, false);
  if (!j.is_object()) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(std::move(j));
}

}  // namespace

// With "team" visibility every handle passes and the member list is not looked at. With any other
// value only an exact, case-sensitive match in `members` passes.
bool StreamAccess::shares_with(std::string_view handle) const {
  return visibility == "team" || std::find(members.begin(), members.end(), handle) != members.end();
}

Result<std::optional<StreamAccess>, CoreError> stream_access(const store::Store& store, std::string_view stream) {
  CV_TRY_ASSIGN(auto found, stored_object(store, access_key(stream)));
  if (!found) return std::optional<StreamAccess>();
  nlohmann::json& j = *found;
  // Both keys are needed. A record lacking either reads as none, so the next set_stream_access
  // writes over it.
  if (!j.contains("visibility") || !j["visibility"].is_string() || !j.contains("members") ||
      !j["members"].is_array())
    return std::optional<StreamAccess>();
  StreamAccess a{j["visibility"].get<std::string>(), {}};
  // An entry that is not a string is skipped and the others are kept.
  for (const auto& m : j["members"])
    if (m.is_string()) a.members.push_back(m.get<std::string>());
  if (j.contains("server") && j["server"].is_string()) a.server = j["server"].get<std::string>();
  return std::optional<StreamAccess>(std::move(a));
}

Result<void, CoreError> set_stream_access(store::Store& store, std::string_view stream, const StreamAccess& access) {
  CV_TRY_ASSIGN(auto now, stream_access(store, stream));
  // An absent record never equals `access`, so a first write goes through, while an identical one
  // stops here without touching the store.
  if (now == access) return Ok{};
  const std::string text = access_text(access);
  if (auto r = store.meta_set(access_key(stream), std::string_view(text)); !r) return err(CoreError(std::move(r).error()));
  return Ok{};
}

namespace {

std::string shared_key(std::string_view stream) { return "access.shared:" + std::string(stream); }
std::string resend_key(std::string_view stream) { return "access.resend:" + std::string(stream); }
std::string lost_key(std::string_view stream) { return "access.lost:" + std::string(stream); }

// Hands meta_set a view into `text`, which lives until the call returns. An absent text goes on as
// nullopt, which is not the same as an empty string.
Result<void, CoreError> put(store::Store& store, const std::string& key, std::optional<std::string> text) {
  if (auto r = store.meta_set(key, text ? std::optional<std::string_view>(*text) : std::nullopt); !r)
    return err(CoreError(std::move(r).error()));
  return Ok{};
}

// The stored JSON object under `key`, when it names `server`.
Result<std::optional<nlohmann::json>, CoreError> for_server(const store::Store& store, const std::string& key,
                                                            std::string_view server) {
  CV_TRY_ASSIGN(auto j, stored_object(store, key));
  // A record that names another server reads as none, so one server's data is never taken for
  // another's.
  if (!j || !j->contains("server") || !(*j)["server"].is_string() || (*j)["server"].get<std::string>() != server)
    return std::optional<nlohmann::json>();
  return j;
}

}  // namespace

Result<std::optional<SharedAccess>, CoreError> shared_access(const store::Store& store, std::string_view stream,
                                                             std::string_view server) {
  CV_TRY_ASSIGN(auto j, for_server(store, shared_key(stream), server));
  if (!j) return std::optional<SharedAccess>();
  SharedAccess a{std::string(server), {}};
  if (j->contains("invited") && (*j)["invited"].is_array())
    for (const auto& m : (*j)["invited"]) {
      // An invited account is known by its id, so an entry without one is dropped. Handle, email
      // and name are optional, and the nulls that set_shared_access writes for the first two fail
      // the is_string tests and stay unset.
      if (!m.is_object() || !m.contains("id") || !m["id"].is_string()) continue;
      Invited one{m["id"].get<std::string>(), std::nullopt, std::nullopt};
      if (m.contains("handle") && m["handle"].is_string()) one.handle = m["handle"].get<std::string>();
      if (m.contains("email") && m["email"].is_string()) one.email = m["email"].get<std::string>();
      if (m.contains("name") && m["name"].is_string()) one.name = m["name"].get<std::string>();
      a.invited.push_back(std::move(one));
    }
  return std::optional<SharedAccess>(std::move(a));
}

Result<void, CoreError> set_shared_access(store::Store& store, std::string_view stream, const SharedAccess& access) {
  // Reads under the same server as `access`, so a record of another server compares as absent and
  // is replaced as a whole.
  CV_TRY_ASSIGN(auto now, shared_access(store, stream, access.server));
  if (now == access) return Ok{};
  nlohmann::ordered_json invited = nlohmann::ordered_json::array();
  for (const auto& m : access.invited) {
    nlohmann::ordered_json one{{"id", m.id},
                               {"handle", m.handle ? nlohmann::ordered_json(*m.handle) : nullptr},
                               {"email", m.email ? nlohmann::ordered_json(*m.email) : nullptr}};
    if (m.name) one["name"] = *m.name;
    invited.push_back(std::move(one));
  }
  nlohmann::ordered_json j{{"server", access.server}, {"invited", std::move(invited)}};
  return put(store, shared_key(stream), j.dump());
}

// Applies a change of invitations to the recorded list without asking the server. Starting from no
// record it still writes one, even with an empty list, and from then on shared_access reports a
// known list.
Result<void, CoreError> note_access_change(store::Store& store, std::string_view stream, std::string_view server,
                                           const std::vector<std::string>& invite,
                                           const std::vector<std::string>& uninvite,
                                           const std::vector<sync::AccountView>& accounts) {
  CV_TRY_ASSIGN(auto now, shared_access(store, stream, server));
  SharedAccess a = now ? std::move(*now) : SharedAccess{std::string(server), {}};
  for (const auto& id : invite) {
    // An id already on the list is updated in place, so inviting twice adds no duplicate.
    auto held = std::find_if(a.invited.begin(), a.invited.end(), [&](const Invited& m) { return m.id == id; });
    // The push may move the vector's storage, so `held` is taken anew from what insert returns.
    if (held == a.invited.end()) held = a.invited.insert(a.invited.end(), Invited{id, std::nullopt, std::nullopt});
    // Details come from `accounts` when it has the id. Otherwise a known account keeps its old
    // details and a new one has only its id.
    for (const auto& account : accounts)
      if (account.id == id) {
        held->handle = account.handle;
        held->email = account.email;
        held->name = account.name;
      }
  }
  // Removal comes after the additions, so an id in both `invite` and `uninvite` ends up off the
  // list.
  std::erase_if(a.invited, [&](const Invited& m) {
    return std::find(uninvite.begin(), uninvite.end(), m.id) != uninvite.end();
  });
  return set_shared_access(store, stream, a);
}

Result<void, CoreError> mark_for_resend(store::Store& store, std::string_view stream, std::string_view server) {
  return put(store, resend_key(stream), nlohmann::json{{"server", server}}.dump());
}

// The mark counts only for the server it was made for: one set for server A reads as false when
// asked about B.
Result<bool, CoreError> marked_for_resend(const store::Store& store, std::string_view stream, std::string_view server) {
  CV_TRY_ASSIGN(auto j, for_server(store, resend_key(stream), server));
  return j.has_value();
}

// Takes no server, so it clears the mark whichever server it names.
Result<void, CoreError> clear_resend(store::Store& store, std::string_view stream) {
  return put(store, resend_key(stream), std::nullopt);
}

Result<std::optional<LostAccess>, CoreError> lost_access(const store::Store& store, std::string_view stream) {
  CV_TRY_ASSIGN(auto found, stored_object(store, lost_key(stream)));
  if (!found) return std::optional<LostAccess>();
  nlohmann::json& j = *found;
  if (!j.contains("server") || !j["server"].is_string() || !j.contains("text") ||
      !j["text"].is_string())
    return std::optional<LostAccess>();
  LostAccess lost{j["server"].get<std::string>(), j["text"].get<std::string>(), {}, j.value("rest", "")};
  if (j.contains("unknown") && j["unknown"].is_array())
    for (const auto& m : j["unknown"]) {
      // A missing id falls back to JSON null and fails is_string just like an id of the wrong
      // type. The is_object test comes first because value() throws on anything but an object.
      if (!m.is_object() || !m.value("id", nlohmann::json()).is_string()) continue;
      Invited one{m["id"].get<std::string>(), std::nullopt, std::nullopt};
      if (m.value("handle", nlohmann::json()).is_string()) one.handle = m["handle"].get<std::string>();
      if (m.value("email", nlohmann::json()).is_string()) one.email = m["email"].get<std::string>();
      if (m.value("name", nlohmann::json()).is_string()) one.name = m["name"].get<std::string>();
      lost.unknown.push_back(std::move(one));
    }
  return std::optional<LostAccess>(std::move(lost));
}

Result<void, CoreError> set_lost_access(store::Store& store, std::string_view stream, std::string_view server,
                                        const std::optional<std::string>& text, const std::vector<Invited>& unknown,
                                        std::string_view rest) {
  // A new text replaces whatever is held, even another server's sentence. Only the clearing path
  // below compares servers.
  if (text) {
    nlohmann::json j{{"server", server}, {"text", *text}};
    if (!unknown.empty()) {
      auto& list = j["unknown"] = nlohmann::json::array();
      for (const auto& m : unknown) {
        nlohmann::json one{{"id", m.id}};
        if (m.handle) one["handle"] = *m.handle;
        if (m.email) one["email"] = *m.email;
        if (m.name) one["name"] = *m.name;
        list.push_back(std::move(one));
      }
      // `rest` is stored only along with unknown accounts. When there are none it is dropped, and
      // lost_access gives back an empty string.
      j["rest"] = rest;
    }
    return put(store, lost_key(stream), j.dump());
  }
  // Only that server's sentence goes; another's is not this one's to drop.
  CV_TRY_ASSIGN(auto held, lost_access(store, stream));
  if (!held || held->server != server) return Ok{};
  return put(store, lost_key(stream), std::nullopt);
}

namespace {
std::string server_refused_key(std::string_view stream) { return "server.refused:" + std::string(stream); }
}  // namespace

Result<std::optional<std::string>, CoreError> server_events_refused(const store::Store& store, std::string_view stream) {
  // This record is plain text and not JSON, so it is read directly and not through stored_object.
  auto told = store.meta_get(server_refused_key(stream));
  if (!told) return err(CoreError(std::move(told).error()));
  return std::move(told).value();
}

// Returns true only for the call that stores the notice. Later calls find it and return false, so
// a caller can use the result to tell the user once.
Result<bool, CoreError> tell_server_events_refused(store::Store& store, std::string_view stream) {
  CV_TRY_ASSIGN(auto told, server_events_refused(store, stream));
  if (told) return false;
  CV_TRY(put(store, server_refused_key(stream), std::string(kServerEventsRefused)));
  return true;
}

}  // namespace cv::core::review
