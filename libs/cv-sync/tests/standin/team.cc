/*
 * Plays the account side of a team server out of memory: sign-up, sign-in, profiles, signed-in
 * devices, administration, groups and installer downloads. The constructor hangs the routes on a
 * StandIn. Apart from sign-up and sign-in, a request first goes through authorised, which turns
 * its bearer token into a session and then a copy of the member, and only then reaches its
 * handler. One mutex guards the shared state; authorised, add and the public setters take it
 * themselves, so they must be called with it free. Tests arrange or inspect the same state
 * directly through the methods after the constructor.
 */
#include "team.h"

#include <chrono>
#include <random>

#include <nlohmann/json.hpp>

#include "cv/sync/wire/account.h"

namespace cv::sync::standin {

namespace {

using nlohmann::json;

// Taken from the system clock, so sign-in and last-seen times follow any change made to that clock
// and need not always rise.
std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The alphabet must not be empty, since its size is the divisor. A size of zero or less gives an
// empty text.
std::string random_text(std::string_view alphabet, int size) {
  std::random_device rd;
  std::string t;
  for (int i = 0; i < size; ++i) t += alphabet[rd() % alphabet.size()];
  return t;
}

// The alphabet has 64 characters, 6 bits each, so 43 of them carry 258 bits. None needs escaping
// in a header or a query.
std::string url_safe_token() {
  return random_text("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 43);
}

// The part of account ids drawn at each start: a server started again
// empty gives nobody an id it gave someone before.
std::string drawn_id_part() { return random_text("0123456789abcdef", 8); }

// Compares byte by byte, so "Ann" equals "aNN", but texts of different byte length never match.
// The cast to unsigned char is needed because std::tolower is undefined for the negative values a
// plain char can hold.
bool fold_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Parses with exceptions off, so malformed text comes back as nothing instead of throwing. Valid
// JSON that is not an object, such as 3 or [], is still returned; callers that need an object
// check for it themselves.
std::optional<json> body_of(const Request& r) {
  auto j = json::parse(r.body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// A missing key and a value that is not a string both give the empty text, so callers that must
// tell "absent" from "empty" ask contains first, as the profile change does.
std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The handlers keep this pointer, so the Team must stay where it is and outlive any request the
// server may still pass to them.
Team::Team(StandIn& server) : server_(server), ids_(drawn_id_part()) {
  server_.on("POST", "/v1/accounts", [this](const Request& r) {
    // Any Authorization header is refused here, even one with a live token, and before the body is
    // looked at.
    if (r.header("Authorization")) return Reply::error(400, "sign-up carries no token");
    auto b = body_of(r);
    if (!b || !b->is_object()) return Reply::error(400, "not json");
    {
      // The block ends the lock before add is called, because add takes the same mutex; holding it
      // across the call would block the request on itself.
      std::lock_guard lock(mutex_);
      // An empty invite_ means sign-up is closed. It needs its own test: a body without "invite"
      // reads as the empty text and would otherwise match it.
      if (invite_.empty() || text_of(*b, "invite") != invite_) return Reply::error(403, "the invitation is not valid");
      for (const auto& m : members_) {
        if (fold_equal(m.email, text_of(*b, "email"))) return Reply::error(409, "that email is taken");
        if (fold_equal(m.handle, text_of(*b, "handle"))) return Reply::error(409, "that handle is taken");
      }
    }
    auto m = add(text_of(*b, "email"), text_of(*b, "handle"), text_of(*b, "name"), text_of(*b, "password"));
    return Reply::json(201, json_of(m));
  });
  server_.on("POST", "/v1/sessions", [this](const Request& r) {
    if (r.header("Authorization")) return Reply::error(400, "sign-in carries no token");
    auto b = body_of(r);
    if (!b || !b->is_object()) return Reply::error(400, "not json");
    std::string login = text_of(*b, "login");
    std::lock_guard lock(mutex_);
    for (const auto& m : members_) {
      // The login may be either the email or the handle, in any letter case.
      if (!(fold_equal(m.email, login) || fold_equal(m.handle, login))) continue;
      // Leaving the loop leads to the same 403 as an unknown login, so the reply does not tell a
      // wrong password from a deactivated account or a name nobody has.
      if (m.password != text_of(*b, "password") || m.disabled) break;
      // Sessions are added, never replaced: signing in twice from one device leaves two entries
      // with different tokens, both valid.
      Session s{url_safe_token(), m.id, text_of(*b, "device"), text_of(*b, "label"), wall_ms()};
      sessions_.push_back(s);
      // Sign-in does not pass through authorised, which records the time for the other routes, so
      // it is recorded here.
      seen_ms_[m.id] = s.signed_in_ms;
      // json_of already returns JSON text, so the reply is joined as text; passing it through json
      // as a string would quote it a second time. The token goes through dump to gain its quotes.
      return Reply::json(200, "{\"token\": " + json(s.token).dump() + ", \"account\": " + json_of(m) + "}");
    }
    return Reply::error(403, "wrong email, handle or password");
  });
  // Every other route needs a bearer token of a live session.
  auto guarded = [this](auto handler) {
    // The handler is copied into the closure because the route outlives the constructor. It runs
    // with the mutex free and must lock for itself; the Member it gets is a copy, so changes have
    // to be made to the entry in members_ found by id.
    return [this, handler](const Request& r) {
      auto me = authorised(r);
      if (!me) return Reply::error(401, "sign in again");
      return handler(r, *me);
    };
  };
  server_.on("GET", "/v1/team", guarded([this](const Request& r, const Member&) {
    std::string q = r.param("q").value_or("");
    std::string ids = r.param("ids").value_or("");
    std::uint64_t offset = std::stoull(r.param("offset").value_or("0"));
    bool admins = r.param("admins") == std::optional<std::string>("true");
    std::lock_guard lock(mutex_);
    json accounts = json::array();
    std::uint64_t total = 0;
    for (const auto& m : members_) {
      if (admins && (!m.admin || m.disabled)) continue;
      // Commas around both sides make only whole ids match: with ids "a10,b2", the id "a1" is
      // sought as ",a1," and is not found.
      if (!ids.empty() && ("," + ids + ",").find("," + m.id + ",") == std::string::npos) continue;
      if (!q.empty() && m.handle.find(q) == std::string::npos && m.name.find(q) == std::string::npos) continue;
      // total counts each match, also those skipped. With three matches and offset 1 it is
      // compared as 0, 1 and 2, so the second and third are listed and total ends at 3.
      if (total++ >= offset) accounts.push_back(json::parse(json_of(m)));
    }
    return Reply::json(200, json{{"accounts", accounts}, {"total", total}}.dump());
  }));
  server_.on("GET", "/v1/me/profile", guarded([this](const Request&, const Member& me) {
    return Reply::json(200, json_of(me));
  }));
  server_.on("PUT", "/v1/me/profile", guarded([this](const Request& r, const Member& me) {
    auto b = body_of(r);
    std::lock_guard lock(mutex_);
    for (auto& m : members_)
      if (m.id == me.id && b && b->is_object()) {
        // A key left out keeps its old value, while one present with a value that is not a string
        // sets the empty text.
        if (b->contains("name")) m.name = text_of(*b, "name");
        if (b->contains("handle")) m.handle = text_of(*b, "handle");
        return Reply::json(200, json_of(m));
      }
    return Reply::error(400, "bad profile");
  }));
  server_.on("POST", "/v1/me/password", guarded([this](const Request& r, const Member& me) {
    auto b = body_of(r);
    if (!b || !b->is_object()) return Reply::error(400, "not json");
    // authorised has already checked that the header starts with "Bearer ", so cutting its 7
    // characters cannot run past the end.
    std::string token = r.header("Authorization").value_or("").substr(7);
    std::lock_guard lock(mutex_);
    for (auto& m : members_) {
      if (m.id != me.id) continue;
      if (m.password != text_of(*b, "current")) return Reply::error(403, "the current password is wrong");
      m.password = text_of(*b, "new");
      std::uint64_t signed_out = 0;
      if (b->value("signOutOthers", false)) {
        // The caller's own token is spared, so they stay signed in. An account with three sessions
        // gets signedOut 2 and keeps one.
        std::erase_if(sessions_, [&](const Session& s) {
          bool other = s.account == me.id && s.token != token;
          signed_out += other;
          return other;
        });
      }
      return Reply::json(200, json{{"signedOut", signed_out}}.dump());
    }
    return Reply::error(400, "no account");
  }));
  server_.on("GET", "/v1/me/devices", guarded([this](const Request& r, const Member& me) {
    std::string token = r.header("Authorization").value_or("").substr(7);
    std::lock_guard lock(mutex_);
    json devices = json::array();
    for (const auto& s : sessions_)
      if (s.account == me.id)
        devices.push_back({{"device", s.device}, {"label", s.label}, {"current", s.token == token},
                           {"lastUsedMs", nullptr}, {"signedInMs", s.signed_in_ms}});
    return Reply::json(200, devices.dump());
  }));
  server_.on("DELETE", "/v1/me/devices/*", guarded([this](const Request& r, const Member& me) {
    std::string device = r.path.substr(std::string("/v1/me/devices/").size());
    std::lock_guard lock(mutex_);
    // Ends every session the account has under this device, the caller's own included if it
    // matches. Other accounts using the same device name keep theirs, and a device that matches
    // nothing still gets 204.
    std::erase_if(sessions_, [&](const Session& s) { return s.account == me.id && s.device == device; });
    return Reply{204, "", ""};
  }));
  // Administration: members with their counts, changes, reset links,
  // invitations and the team code.
  server_.on("GET", "/v1/admin/members", guarded([this](const Request& r, const Member& me) {
    if (!me.admin) return Reply::error(403, "only an admin can do that");
    std::string q = r.param("q").value_or("");
    std::string filter = r.param("filter").value_or("all");
    std::uint64_t offset = std::stoull(r.param("offset").value_or("0"));
    std::uint64_t limit = std::stoull(r.param("limit").value_or("50"));
    std::lock_guard lock(mutex_);
    json counts = {{"all", 0}, {"active", 0}, {"admins", 0}, {"away", 0}, {"deactivated", 0}};
    json list = json::array();
    std::uint64_t total = 0;
    for (const auto& m : members_) {
      bool match = q.empty() || m.handle.find(q) != std::string::npos || m.name.find(q) != std::string::npos ||
                   m.email.find(q) != std::string::npos;
      if (!match) continue;
      // The counts are taken after the search but before the filter, while total comes after both.
      // If q matches three members, one of them deactivated, the filter "deactivated" gives all 3,
      // active 2, deactivated 1 and total 1.
      counts["all"] = counts["all"].get<int>() + 1;
      if (!m.disabled) counts["active"] = counts["active"].get<int>() + 1;
      if (m.admin && !m.disabled) counts["admins"] = counts["admins"].get<int>() + 1;
      if (m.disabled) counts["deactivated"] = counts["deactivated"].get<int>() + 1;
      bool in = filter == "all" || (filter == "active" && !m.disabled) || (filter == "admins" && m.admin && !m.disabled) ||
                (filter == "deactivated" && m.disabled);
      if (!in) continue;
      std::uint64_t devices = 0;
      // Counts sessions, not distinct device names, so two sign-ins from one device count as 2.
      for (const auto& s : sessions_) devices += s.account == m.id;
      const auto seen = seen_ms_.find(m.id);
      // The limit cuts the list but not total. With five matches, offset 2 and limit 2, the third
      // and fourth are listed and total is 5.
      if (total >= offset && list.size() < limit)
        list.push_back({{"account", json::parse(json_of(m))},
                        {"lastSeenMs", seen == seen_ms_.end() ? json() : json(seen->second)},
                        {"devices", devices}});
      ++total;
    }
    return Reply::json(200, json{{"members", list}, {"total", total}, {"counts", counts}}.dump());
  }));
  server_.on("POST", "/v1/admin/members/*", guarded([this](const Request& r, const Member& me) {
    if (!me.admin) return Reply::error(403, "only an admin can do that");
    std::string rest = r.path.substr(std::string("/v1/admin/members/").size());
    auto b = body_of(r);
    std::lock_guard lock(mutex_);
    // The bulk form must be tested before the rest of the path is read as a member id. It passes
    // over the caller's own account, unknown ids and members already deactivated, so an id given
    // twice is counted once.
    if (rest == "deactivate") {
      std::uint64_t n = 0;
      if (b && b->contains("ids") && (*b)["ids"].is_array())
        for (auto& m : members_)
          for (const auto& id : (*b)["ids"])
            if (id.is_string() && id.get<std::string>() == m.id && !m.disabled && m.id != me.id) {
              m.disabled = true;
              ++n;
            }
      return Reply::json(200, json{{"deactivated", n}}.dump());
    }
    // Splits "<id>/reset" into its id; the suffix is 6 characters, and the size must exceed 6 so
    // that the id is not empty.
    bool reset = rest.size() > 6 && rest.compare(rest.size() - 6, 6, "/reset") == 0;
    std::string id = reset ? rest.substr(0, rest.size() - 6) : rest;
    for (auto& m : members_) {
      if (m.id != id) continue;
      // Covers the reset link as well as the flags, so an admin cannot deactivate or demote
      // themselves here.
      if (m.id == me.id) return Reply::error(403, "not on your own account");
      if (reset) {
        // next_ also numbers accounts and groups, so link numbers may have gaps; the letter in
        // front tells the kinds apart.
        Link link{"l" + std::to_string(next_++), "reset", m.name, 4102444800000};
        links_.push_back(link);
        return Reply::json(200, json{{"token", url_safe_token()}, {"invite", link_json(link)}}.dump());
      }
      // Sessions are left in place when a member is deactivated: authorised refuses them while the
      // flag is set, and they work again once it is cleared. A flag missing from the body stays as
      // it was.
      if (b && b->contains("disabled")) m.disabled = b->value("disabled", m.disabled);
      if (b && b->contains("admin")) m.admin = b->value("admin", m.admin);
      return Reply::json(200, json_of(m));
    }
    return Reply::error(404, "no such member");
  }));
  server_.on("GET", "/v1/admin/invites", guarded([this](const Request&, const Member& me) {
    if (!me.admin) return Reply::error(403, "only an admin can do that");
    std::lock_guard lock(mutex_);
    json list = json::array();
    for (const auto& l : links_) list.push_back(link_json(l));
    return Reply::json(200, list.dump());
  }));
  server_.on("POST", "/v1/admin/invites", guarded([this](const Request& r, const Member& me) {
    if (!me.admin) return Reply::error(403, "only an admin can do that");
    auto b = body_of(r);
    std::lock_guard lock(mutex_);
    Link link{"l" + std::to_string(next_++), "invite", b && b->is_object() ? text_of(*b, "note") : "", 4102444800000};
    links_.push_back(link);
    // The token is made for this reply alone and is not kept with the link, so the listing of
    // invitations cannot show it again.
    return Reply::json(200, json{{"token", url_safe_token()}, {"invite", link_json(link)}}.dump());
  }));
  server_.on("DELETE", "/v1/admin/invites/*", guarded([this](const Request& r, const Member& me) {
    if (!me.admin) return Reply::error(403, "only an admin can do that");
    std::string id = r.path.substr(std::string("/v1/admin/invites/").size());
    std::lock_guard lock(mutex_);
    // An id that matches no link changes nothing and is answered 200 all the same.
    std::erase_if(links_, [&](const Link& l) { return l.id == id; });
    return Reply::json(200, "{}");
  }));
  server_.on("POST", "/v1/admin/invite-code", guarded([this](const Request& r, const Member& me) {
    if (!me.admin) return Reply::error(403, "only an admin can do that");
    auto b = body_of(r);
    std::string action = b && b->is_object() ? text_of(*b, "action") : "";
    std::lock_guard lock(mutex_);
    // Clearing the code closes sign-up, and the code routes then report null. Rotating replaces
    // the old code at once, so the earlier one stops working.
    if (action == "off") invite_.clear();
    else if (action == "rotate") invite_ = "code-" + url_safe_token().substr(0, 8);
    else return Reply::error(400, "no such action");
    return Reply::json(200, json{{"code", invite_.empty() ? json(nullptr) : json(invite_)}}.dump());
  }));
  server_.on("GET", "/v1/groups", guarded([this](const Request& r, const Member&) {
    std::string q = r.param("q").value_or("");
    std::lock_guard lock(mutex_);
    json list = json::array();
    for (const auto& g : groups_)
      if (g.value("name", "").find(q) != std::string::npos) list.push_back(g);
    return Reply::json(200, list.dump());
  }));
  // Builds a whole group from the body, with empty values for what it leaves out. The routes
  // capture it by value because it is local to the constructor.
  auto group_of = [](const json& body, std::string id) {
    json g = {{"id", std::move(id)}, {"name", ""}, {"description", ""}, {"members", json::array()}};
    if (body.is_object()) {
      g["name"] = body.value("name", "");
      g["description"] = body.value("description", "");
      if (body.contains("members") && body["members"].is_array()) g["members"] = body["members"];
    }
    return g;
  };
  server_.on("POST", "/v1/admin/groups", guarded([this, group_of](const Request& r, const Member& me) {
    if (!me.admin) return Reply::error(403, "only an admin can do that");
    auto b = body_of(r);
    std::lock_guard lock(mutex_);
    groups_.push_back(group_of(b ? *b : json(), "g" + std::to_string(next_++)));
    return Reply::json(200, groups_.back().dump());
  }));
  server_.on("PUT", "/v1/admin/groups/*", guarded([this, group_of](const Request& r, const Member& me) {
    if (!me.admin) return Reply::error(403, "only an admin can do that");
    std::string id = r.path.substr(std::string("/v1/admin/groups/").size());
    auto b = body_of(r);
    std::lock_guard lock(mutex_);
    for (auto& g : groups_)
      if (g["id"] == id) {
        // The group is replaced, not merged: a body with only a name also empties the description
        // and the members. The id comes from the path, so one in the body has no effect.
        g = group_of(b ? *b : json(), id);
        return Reply::json(200, g.dump());
      }
    return Reply::error(404, "no such group");
  }));
  server_.on("DELETE", "/v1/admin/groups/*", guarded([this](const Request& r, const Member& me) {
    if (!me.admin) return Reply::error(403, "only an admin can do that");
    std::string id = r.path.substr(std::string("/v1/admin/groups/").size());
    std::lock_guard lock(mutex_);
    std::erase_if(groups_, [&](const json& g) { return g["id"] == id; });
    return Reply{204, "", ""};
  }));
  server_.on("GET", "/v1/admin/invite-code", guarded([this](const Request&, const Member& me) {
    if (!me.admin) return Reply::error(403, "only an admin can do that");
    std::lock_guard lock(mutex_);
    return Reply::json(200, json{{"code", invite_.empty() ? json(nullptr) : json(invite_)}}.dump());
  }));
  server_.on("GET", "/v1/downloads", guarded([this](const Request&, const Member&) {
    std::lock_guard lock(mutex_);
    json files = json::array();
    for (const auto& [name, inst] : installers_)
      files.push_back({{"name", name}, {"size", inst.content.size()}, {"platform", inst.platform}});
    return Reply::json(200, json{{"version", version_ ? json(*version_) : json(nullptr)},
                                 {"files", files},
                                 {"server", "1.0.0"},
                                 {"latest", latest_ ? json(*latest_) : json(nullptr)}}
                                .dump());
  }));
  server_.on("GET", "/downloads/*", guarded([this](const Request& r, const Member&) {
    std::string name = url_decode(r.path.substr(std::string("/downloads/").size()));
    // A name ending in ".sig" asks for the signature of the installer without the suffix:
    // "tool.bin.sig" looks up "tool.bin". An installer offered without a signature answers 404 for
    // it, while its content can still be fetched.
    bool sig = name.size() > 4 && name.compare(name.size() - 4, 4, ".sig") == 0;
    std::lock_guard lock(mutex_);
    auto it = installers_.find(sig ? name.substr(0, name.size() - 4) : name);
    if (it == installers_.end() || (sig && !it->second.signature)) return Reply::error(404, "no such file");
    return Reply{200, sig ? *it->second.signature : it->second.content, "application/octet-stream"};
  }));
}

// Looks up the token, then the member, on each request, so a revoked session, a removed account or
// a deactivation takes effect at the next one. A session whose account is unknown counts as not
// signed in. Although const, it records when the member was last seen.
std::optional<Member> Team::authorised(const Request& r) const {
  auto header = r.header("Authorization");
  if (!header || header->rfind("Bearer ", 0) != 0) return std::nullopt;
  std::string token = header->substr(7);
  std::lock_guard lock(mutex_);
  for (const auto& s : sessions_)
    if (s.token == token)
      for (const auto& m : members_)
        if (m.id == s.account && !m.disabled) {
          seen_ms_[m.id] = wall_ms();
          return m;
        }
  return std::nullopt;
}

nlohmann::json Team::link_json(const Link& l) const {
  return {{"id", l.id}, {"kind", l.kind}, {"note", l.note}, {"expiresMs", l.expires_ms}};
}

// Takes no lock and reads only its argument, so handlers may call it while holding the mutex.
std::string Team::json_of(const Member& m) const {
  return account_text(AccountView{m.id, m.email, m.handle, m.name, m.admin, m.disabled});
}

// The id joins the drawn part and the counter: with part "3fa90c12" and next_ at 1 it is
// "acct-3fa90c12-1". It does not check whether the email or handle is taken; the sign-up route
// does that before calling.
Member Team::add(std::string email, std::string handle, std::string name, std::string password, bool admin) {
  std::lock_guard lock(mutex_);
  Member m{"acct-" + ids_ + "-" + std::to_string(next_++), std::move(email), std::move(handle), std::move(name), admin, false,
           std::move(password)};
  members_.push_back(m);
  return m;
}

// Signs an account in without a password. It neither checks that the account exists nor marks it
// as seen; a token for an unknown account is simply refused by authorised.
std::string Team::session(const std::string& account, std::string device, std::string label) {
  std::lock_guard lock(mutex_);
  Session s{url_safe_token(), account, std::move(device), std::move(label), wall_ms()};
  sessions_.push_back(s);
  return s.token;
}

// Offering a name again replaces the earlier content, signature and platform together.
void Team::offer(std::string name, std::string content, std::optional<std::string> signature, std::string platform) {
  std::lock_guard lock(mutex_);
  installers_[std::move(name)] = {std::move(content), std::move(signature), std::move(platform)};
}

void Team::set_version(std::optional<std::string> version) {
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
}

void Team::set_latest(std::optional<std::string> latest) {
  std::lock_guard lock(mutex_);
  latest_ = std::move(latest);
}

// The empty text closes sign-up, as the "off" action does.
void Team::set_invite(std::string invite) {
  std::lock_guard lock(mutex_);
  invite_ = std::move(invite);
}

std::vector<Session> Team::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

void Team::revoke(const std::string& token) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [&](const Session& s) { return s.token == token; });
}

// The member, their sessions and their last-seen time go under one lock, so no request finds them
// half removed.
void Team::remove(const std::string& account) {
  std::lock_guard lock(mutex_);
  std::erase_if(members_, [&](const Member& m) { return m.id == account; });
  std::erase_if(sessions_, [&](const Session& s) { return s.account == account; });
  seen_ms_.erase(account);
}

// The counter starts at 1 again, so unless a fresh id part is drawn, accounts added afterwards can
// get ids that were given out before. The invitation code, the installers and both version values
// are kept.
void Team::forget_all(Ids ids) {
  std::lock_guard lock(mutex_);
  members_.clear();
  sessions_.clear();
  seen_ms_.clear();
  groups_.clear();
  links_.clear();
  next_ = 1;
  if (ids == Ids::fresh) ids_ = drawn_id_part();
}

// id_part releases the other Team's lock before number_with takes this one's. The two are never
// held together, so two Teams copying from each other cannot deadlock, and passing the Team itself
// is harmless.
void Team::number_like(const Team& other) {
  number_with(other.id_part());
}

std::string Team::id_part() const {
  std::lock_guard lock(mutex_);
  return ids_;
}

void Team::number_with(std::string part) {
  std::lock_guard lock(mutex_);
  ids_ = std::move(part);
}

std::optional<Member> Team::member(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& m : members_)
    if (m.id == id) return m;
  return std::nullopt;
}

// Has the shape of Streams::Who, so it can name the account behind a stream request. Going through
// authorised, such a request also counts as the member being seen.
std::optional<std::string> Team::who(const Request& r) const {
  auto m = authorised(r);
  if (!m) return std::nullopt;
  return m->id;
}

}  // namespace cv::sync::standin
