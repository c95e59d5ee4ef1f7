/*
 * Converts accounts, teams and the sign-in and sign-up messages to and from JSON. Writing builds
 * an ordered_json, so members keep the order in which they are assigned. Reading goes through a
 * RecordSpec: the reader calls back with a field's position in its table, and the callback stores
 * the value in the matching member.
 */
#include "cv/sync/wire/account.h"

#include "cv/sync/wire/streams.h"

namespace cv::sync {

namespace {

using wire::FieldSpec;
using wire::Presence;
using wire::Reader;
using wire::RecordSpec;

// The positions here are the case numbers in read() for AccountView. A field added or moved must
// change both, and the last one is served by the default branch.
constexpr FieldSpec kAccountFields[] = {{"id"},   {"email"}, {"handle"},
                                        {"name"}, {"admin"}, {"disabled", Presence::Defaulted}};
constexpr RecordSpec kAccount{"struct AccountView", kAccountFields};
constexpr FieldSpec kTeamFields[] = {{"accounts"}, {"total"}};
constexpr RecordSpec kTeam{"struct Team", kTeamFields};
constexpr FieldSpec kSignInFields[] = {{"token"}, {"account"}};
constexpr RecordSpec kSignIn{"struct SignInResponse", kSignInFields};

// The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw. An
// indent of -1 gives one line without added spaces; 2 gives an indented body.
std::string dump(const nlohmann::ordered_json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

nlohmann::ordered_json to_json(const AccountView& a) {
  nlohmann::ordered_json j;
  j["id"] = a.id;
  j["email"] = a.email;
  j["handle"] = a.handle;
  j["name"] = a.name;
  j["admin"] = a.admin;
  j["disabled"] = a.disabled;
  return j;
}

nlohmann::ordered_json to_json(const Team& team) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& a : team.accounts) list.push_back(to_json(a));
  nlohmann::ordered_json j;
  j["accounts"] = std::move(list);
  j["total"] = team.total;
  return j;
}

std::string account_text(const AccountView& account) { return dump(to_json(account), -1); }

std::string body_text(const SignInRequest& r) {
  nlohmann::ordered_json j;
  j["login"] = r.login;
  j["password"] = r.password;
  j["device"] = r.device;
  // An unset local name or label is written as null, so the key is present either way.
  j["localName"] = optional_json(r.local_name);
  j["label"] = optional_json(r.label);
  return dump(j, 2);
}

std::string body_text(const SignUpRequest& r) {
  nlohmann::ordered_json j;
  j["email"] = r.email;
  j["handle"] = r.handle;
  j["name"] = r.name;
  j["password"] = r.password;
  j["invite"] = r.invite;
  return dump(j, 2);
}

// Goes back to text so that a value parsed elsewhere passes the same field checks as account text
// read directly. The reader's message is dropped: a caller sees nullopt for whatever failure.
std::optional<AccountView> account_from_json(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto read = wire::read_text<AccountView>(text);
  if (!read) return std::nullopt;
  return std::move(read).value();
}


bool read(Reader& r, AccountView& a) {
  return r.record(kAccount, [&](Reader& rr, std::size_t i) {
    switch (i) {
      case 0: return rr.text(a.id);
      case 1: return rr.text(a.email);
      case 2: return rr.text(a.handle);
      case 3: return rr.text(a.name);
      case 4: return rr.boolean(a.admin);
      default: return rr.boolean(a.disabled);
    }
  });
}

bool read(Reader& r, Team& t) {
  return r.record(kTeam, [&](Reader& rr, std::size_t i) {
    return i == 0 ? read(rr, t.accounts) : rr.u64(t.total);
  });
}

// The nested account is read by the overload above from the same reader, so a failure inside it
// fails the whole response.
bool read(Reader& r, SignInResponse& s) {
  return r.record(kSignIn, [&](Reader& rr, std::size_t i) {
    return i == 0 ? rr.text(s.token) : read(rr, s.account);
  });
}


}  // namespace cv::sync
