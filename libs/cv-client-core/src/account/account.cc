#include "cv/core/account/account.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "cv/core/id_text.h"
#include "cv/core/review/access.h"
#include "cv/core/review/handles.h"
#include "cv/core/wall_clock.h"
#include "cv/log/id.h"
#include "cv/model/stream_records.h"
#include "cv/sync/secret.h"
#include "cv/sync/verifier.h"

namespace cv::core::account {

bool ascii_fold_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

namespace {

using sync::SyncError;

constexpr const char* kUrl = "server_url";
constexpr const char* kToken = "server_token";
constexpr const char* kAccount = "account";
constexpr const char* kVerifier = "account_verifier";
constexpr const char* kSignedOut = "account_signed_out";
constexpr const char* kWrongLogin = "wrong email, handle or password";

std::string trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::optional<sync::AccountView> read_account(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto read = sync::wire::read_text<sync::AccountView>(*text);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

Result<sync::TeamClient, SyncError> client_of(AccountAccess access) {
  std::optional<sync::TeamServer> server;
  {
    auto guard = platform::lock_named(access.lock);
    CV_TRY_ASSIGN(server, team_server(access.engine));
  }
  if (!server) return cv::err(SyncError::not_set_up());
  return sync::TeamClient::make(std::move(*server));
}

Result<SignedIn, SyncError> offline_sign_in(AccountAccess access, const std::string& base, const std::string& login,
                                            std::string_view password, SyncError unreachable) {
  auto guard = platform::lock_named(access.lock);
  Engine& engine = access.engine;
  auto stored = engine.store.meta_get(kAccount);
  if (!stored) return cv::err(from_core(CoreError(stored.error())));
  auto verifier = engine.store.meta_get(kVerifier);
  if (!verifier) return cv::err(from_core(CoreError(verifier.error())));
  auto url = engine.store.meta_get(kUrl);
  if (!url) return cv::err(from_core(CoreError(url.error())));
  auto account = read_account(*stored);
  if (!account || !*verifier) return cv::err(std::move(unreachable));
  // Signed in without an answer, the sync resumes to the server kept here:
  // only right when that is the server asked for. Another team's work must
  // never go to it. (The address kept is not shown: an older build may have
  // kept one with a password in it.)
  if (!*url || !sync::same_server(**url, base))
    return cv::err(SyncError::unreachable(fmt::format(
        "{} does not answer, so you cannot sign in there now: without an answer this computer signs in only to "
        "the server it last signed in to. Try again once it answers",
        base)));
  if (!ascii_fold_equal(login, account->email) && !ascii_fold_equal(login, account->handle))
    return cv::err(SyncError::refused(kWrongLogin));
  if (!sync::password_matches(**verifier, password)) return cv::err(SyncError::refused(kWrongLogin));
  if (auto r = engine.store.meta_set(kSignedOut, std::nullopt); !r) return cv::err(from_core(CoreError(r.error())));
  engine.author = account->handle;
  engine.account = account->id;
  return SignedIn{std::move(*account), true};
}

// A refusal's words without the status code before them, which tells the
// user nothing.
std::string_view without_status(std::string_view said) {
  const auto colon = said.find(": ");
  if (colon != std::string_view::npos && colon > 0 &&
      std::all_of(said.begin(), said.begin() + colon, [](char c) { return c >= '0' && c <= '9'; }))
    said.remove_prefix(colon + 2);
  return said;
}

// A server that refuses the login and password this computer last signed
// in to it with has changed the password or no longer has the account: a
// server started again without its data has no accounts, and gives their
// handles to whoever signs up first. Said after the server's refusal, which
// alone reads as a typing mistake; any other refusal is passed on as it is.
SyncError refused_sign_in(AccountAccess access, const std::string& base, const std::string& login,
                          std::string_view password, SyncError refused) {
  if (refused.kind != SyncError::Kind::Refused || refused.text.find(kWrongLogin) == std::string::npos) return refused;
  std::optional<sync::AccountView> account;
  std::optional<std::string> verifier, url;
  bool email_elsewhere = false;
  {
    auto guard = platform::lock_named(access.lock);
    Engine& engine = access.engine;
    auto stored = engine.store.meta_get(kAccount);
    auto kept = engine.store.meta_get(kVerifier);
    auto at = engine.store.meta_get(kUrl);
    if (!stored || !kept || !at) return refused;
    account = read_account(*stored);
    verifier = *kept;
    url = *at;
    // Whether a listing this computer read gives the account's email to an
    // account under another handle: only then is signing in by email worth
    // naming. A server started again may have given it to someone else.
    if (account && url)
      if (auto everywhere = review::holders_by_address(engine.store); everywhere)
        if (auto here = everywhere->find(*url); here != everywhere->end())
          for (const auto& [handle, worn] : here->second)
            if (!worn.empty() && !ascii_fold_equal(handle, account->handle) && !worn.back().id.empty() &&
                ascii_fold_equal(worn.back().email, account->email))
              email_elsewhere = true;
  }
  if (!account || !verifier || !url || sync::cut_url(*url) != base) return refused;
  if (!ascii_fold_equal(login, account->email) && !ascii_fold_equal(login, account->handle)) return refused;
  if (!sync::password_matches(*verifier, password)) return refused;
  // The guidance is read as words: the server's status code before them
  // tells the user nothing. Signed in by handle, the account may be there
  // again under the same email and another handle (its handle taken by
  // someone who signed up first), which signing in by email finds: named
  // only where the team's listing showed it so.
  const std::string by_email =
      ascii_fold_equal(login, account->email) || !email_elsewhere
          ? ""
          : fmt::format("sign in with the email {} instead, which finds it if it was made again under another "
                        "handle; if that is refused too, ",
                        account->email);
  // Only the status code goes: what else the server said with it is its own
  // (how many tries are left, say).
  std::string_view said = without_status(refused.text);
  while (!said.empty() && (said.back() == '.' || said.back() == ' ')) said.remove_suffix(1);
  // On a server that started again empty, someone may have signed up with
  // this email as well as this handle: neither is promised free.
  refused.text = fmt::format(
      "{}. This computer last signed in to this server as {} with this password: either the password was changed or "
      "reset since, or the server no longer has the account, as when it starts again without its data. In that case "
      "{}make the account again with Create account; the handle {}, and your email, may be someone else's there by "
      "now",
      said, account->email, by_email, account->handle);
  return refused;
}

// Where a forwarded path may go: the prefix must end at a segment boundary.
bool under(std::string_view path, std::string_view prefix, bool open_end) {
  if (path.rfind(prefix, 0) != 0) return false;
  if (!open_end) return true;
  if (path.size() == prefix.size()) return true;
  char next = path[prefix.size()];
  return next == '/' || next == '?';
}

}  // namespace

SyncError from_core(const CoreError& e) { return SyncError::core(e.text()); }

Result<std::optional<sync::TeamServer>, SyncError> team_server(Engine& engine) {
  using Out = std::optional<sync::TeamServer>;
  auto signed_out = engine.store.meta_get(kSignedOut);
  if (!signed_out) return cv::err(from_core(CoreError(signed_out.error())));
  if (*signed_out) return Out{};
  auto url = engine.store.meta_get(kUrl);
  if (!url) return cv::err(from_core(CoreError(url.error())));
  auto token = engine.store.meta_get(kToken);
  if (!token) return cv::err(from_core(CoreError(token.error())));
  if (!*url || !*token) return Out{};
  std::string plain;
  if (auto vault = sync::token_vault()) {
    auto opened = vault->open(**token);
    if (!opened) return cv::err(SyncError::core(opened.error()));
    plain = std::move(opened).value();
  } else if ((*token)->rfind("sealed:", 0) == 0 || (*token)->rfind("keyring:", 0) == 0) {
    return cv::err(SyncError::core("cannot read the team server's token: this program keeps no key for it"));
  } else {
    plain = **token;
  }
  return Out{sync::TeamServer{**url, std::move(plain)}};
}

Result<std::optional<sync::AccountView>, CoreError> current_account(Engine& engine) {
  CV_TRY_ASSIGN(auto stored, engine.store.meta_get(kAccount));
  return read_account(stored);
}

Result<std::optional<SignedOutAccount>, CoreError> signed_out_account(Engine& engine) {
  using Out = std::optional<SignedOutAccount>;
  auto signed_out = engine.store.meta_get(kSignedOut);
  if (!signed_out) return cv::err(CoreError(signed_out.error()));
  if (!*signed_out) return Out{};
  auto url = engine.store.meta_get(kUrl);
  if (!url) return cv::err(CoreError(url.error()));
  CV_TRY_ASSIGN(auto account, current_account(engine));
  if (!*url || !account) return Out{};
  return Out{SignedOutAccount{std::move(**url), std::move(*account)}};
}

std::string device_label() {
  std::optional<std::string> host;
  if (const char* v = std::getenv("COMPUTERNAME")) {
    host = v;
  } else if (const char* h = std::getenv("HOSTNAME")) {
    host = h;
  } else {
    std::ifstream in("/etc/hostname");
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      host = ss.str();
    }
  }
  std::string name = host ? trim(*host) : "";
  return name.empty() ? "Linux" : name + " \xC2\xB7 Linux";
}

// A stream's latest readable meta names no owner, or one `from` hands over.
bool claimable(const log::Stream& stream, const HandOver& from) {
  auto meta = lib::latest_meta(stream);
  if (!meta) return false;
  if (!meta->owner || meta->owner == from.before) return true;
  if (*meta->owner == from.account) return false;
  const auto authors = lib::authors_metas(stream, {});
  if (authors.empty()) return false;
  const std::uint64_t named = lib::owner_named_ms(authors);
  return std::any_of(from.seen.begin(), from.seen.end(), [&](const review::Holders& holders) {
    return review::wore_email(holders, *meta->owner, named, from.email).value_or(false);
  });
}

Result<sync::AccountView, SyncError> sign_up(std::string_view url, const sync::SignUpRequest& account) {
  std::string base = sync::cut_url(url);
  CV_TRY(sync::check_url(base));
  auto transport = sync::http_agent();
  sync::HttpRequest r;
  r.method = "POST";
  r.url = base + "/v1/accounts";
  r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  r.body = sync::body_text(account);
  auto made = sync::decode_call<sync::AccountView>(sync::TeamClient{{base, ""}, transport}, std::move(r));
  // An email or handle someone has already is the server's words alone:
  // they say which one to change.
  if (!made && made.error().kind == SyncError::Kind::Refused && made.error().text.rfind("409: ", 0) == 0)
    return cv::err(SyncError::refused(std::string(without_status(made.error().text))));
  return made;
}

Result<SignedIn, SyncError> sign_in(AccountAccess access, std::string_view url, std::string_view login,
                                    std::string_view password) {
  std::string base = sync::cut_url(url);
  CV_TRY(sync::check_url(base));
  sync::SignInRequest request;
  {
    auto guard = platform::lock_named(access.lock);
    request.device = access.engine.store.device().to_text();
    request.local_name = access.engine.author;
  }
  request.login = trim(login);
  request.password = std::string(password);
  request.label = device_label();
  sync::HttpRequest r;
  r.method = "POST";
  r.url = base + "/v1/sessions";
  r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  r.body = sync::body_text(request);
  auto reply = sync::decode_call<sync::SignInResponse>(sync::TeamClient{{base, ""}, sync::http_agent()}, std::move(r));
  if (!reply) {
    if (reply.error().kind == SyncError::Kind::Unreachable)
      return offline_sign_in(access, base, request.login, password, std::move(reply).error());
    return cv::err(refused_sign_in(access, base, request.login, password, std::move(reply).error()));
  }
  CV_TRY_ASSIGN(std::string verifier, sync::password_verifier(password));
  auto guard = platform::lock_named(access.lock);
  Engine& engine = access.engine;
  // The same person back on this server under another id (it lost its
  // accounts and she made hers again with her email): the streams this
  // computer drives that named her old id are hers again, or the server
  // would keep them from her as another account's.
  // So are those named for an id this computer saw wear her email on this
  // server, whichever account signed in here last (another person sharing
  // the computer), and under whichever way its address is written (a
  // trailing slash, the case, its default port). Another host or port may be another
  // team's server, which a private stream must not reach.
  HandOver from;
  from.account = reply->account.id;
  from.email = reply->account.email;
  {
    auto before = current_account(engine);
    auto at = engine.store.meta_get(kUrl);
    if (before && *before && at && *at && sync::same_server(**at, base) && (*before)->id != reply->account.id &&
        ascii_fold_equal((*before)->email, reply->account.email))
      from.before = (*before)->id;
    auto kept = review::holders_by_address(engine.store);
    if (!kept) return cv::err(from_core(kept.error()));
    for (auto& [address, holders] : *kept)
      if (sync::same_server(address, base)) from.seen.push_back(std::move(holders));
  }
  auto vault = sync::token_vault();
  if (!vault) return cv::err(SyncError::core("cannot keep the team server's token: no key store"));
  auto sealed = vault->seal(reply->token);
  if (!sealed) return cv::err(SyncError::core("cannot keep the team server's token: " + sealed.error()));
  // One transaction: a new url never sits beside an old token.
  {
    auto txn = engine.store.begin();
    if (!txn) return cv::err(from_core(CoreError(txn.error())));
    auto old_token = engine.store.meta_get(kToken);
    for (auto [key, value] : std::initializer_list<std::pair<const char*, std::optional<std::string_view>>>{
             {kUrl, base}, {kToken, *sealed}, {kAccount, std::string_view()}, {kVerifier, verifier},
             {kSignedOut, std::nullopt}}) {
      std::string account_text;
      if (std::string_view(key) == kAccount) {
        account_text = sync::account_text(reply->account);
        value = account_text;
      }
      if (auto w = engine.store.meta_set(key, value); !w) return cv::err(from_core(CoreError(w.error())));
    }
    // The handle this account wears now, noted at once: the work this
    // computer sealed under one it wore before reads as its own from the
    // first read after the sign-in, not only once a pass asked the server.
    if (auto noted = review::note_holders(engine.store, base, {reply->account}, wall_now_ms()); !noted)
      return cv::err(from_core(noted.error()));
    if (auto c = txn->commit(); !c) return cv::err(from_core(CoreError(c.error())));
    if (old_token && *old_token && **old_token != *sealed) vault->forget(**old_token);
  }
  engine.author = reply->account.handle;
  engine.account = reply->account.id;
  if (auto claimed = claim_streams(engine, wall_now_ms(), from); !claimed)
    return cv::err(from_core(claimed.error()));
  return SignedIn{std::move(reply->account), false, std::move(base)};
}

Result<void, CoreError> sign_out(AccountAccess access, std::string_view local_user) {
  auto guard = platform::lock_named(access.lock);
  CV_TRY(access.engine.store.meta_set(kSignedOut, std::string_view("1")));
  access.engine.author = std::string(local_user);
  access.engine.account.reset();
  return {};
}

std::vector<std::string> claimable_streams(const std::map<model::StreamId, log::Stream>& streams,
                                           const model::DeviceId& device, const HandOver& from) {
  std::vector<std::string> picked;
  for (const auto& [id, stream] : streams) {
    const auto* first = stream.nth_of_kind(model::KnownKind::StreamMeta, 0);
    if (first == nullptr || first->device() != device) continue;
    if (claimable(stream, from)) picked.push_back(id.to_text());
  }
  return picked;
}

Result<void, CoreError> claim_streams(Engine& engine, std::uint64_t now, const HandOver& from) {
  if (!engine.account) return {};
  // Chosen whole before the first seal, so the claim's own events change nothing.
  const std::vector<std::string> picked = claimable_streams(engine.streams, engine.store.device(), from);
  for (const auto& id : picked) {
    CV_TRY_ASSIGN(auto meta, engine.stream_meta(id));
    meta.owner = *engine.account;
    CV_TRY(engine.set_meta(id, meta, id::new_txn(), now));
  }
  return {};
}

std::string team_path(const TeamQuery& q) {
  std::string ids;
  for (std::size_t i = 0; i < q.ids.size(); ++i) ids += (i ? "," : "") + q.ids[i];
  std::string path = "/v1/team?q=" + sync::percent_encode(q.query) + "&ids=" + sync::percent_encode(ids) +
                     "&offset=" + std::to_string(q.offset);
  if (q.admins) path += "&admins=true";
  if (q.limit) path += "&limit=" + std::to_string(*q.limit);
  return path;
}

Result<sync::Team, SyncError> team_accounts(AccountAccess access, const TeamQuery& query) {
  CV_TRY_ASSIGN(auto client, client_of(access));
  return sync::get_json<sync::Team>(client, team_path(query));
}

Result<std::vector<HandlesBefore>, CoreError> handles_worn_before(AccountAccess access,
                                                                  const std::vector<sync::AccountView>& accounts) {
  auto guard = platform::lock_named(access.lock);
  CV_TRY_ASSIGN(const review::HandleHistory history, review::handle_history(access.engine.store));
  std::vector<HandlesBefore> out;
  out.reserve(accounts.size());
  for (const auto& a : accounts) out.push_back({history.worn_before(a), history.handle_left(a)});
  return out;
}

bool account_path(std::string_view path) {
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '#' || c == '\\') return false;
  std::string_view route = path.substr(0, path.find('?'));
  if (route.find("//") != std::string_view::npos) return false;
  for (std::size_t i = 0; i + 2 < route.size(); ++i)
    if (route[i] == '%' && route[i + 1] == '2' && (route[i + 2] == 'e' || route[i + 2] == 'E' ||
                                                    route[i + 2] == 'f' || route[i + 2] == 'F'))
      return false;
  std::size_t start = 0;
  while (start <= route.size()) {
    std::size_t end = route.find('/', start);
    std::string_view segment = route.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return under(path, "/v1/me/", false) || under(path, "/v1/admin/", false) || under(path, "/v1/groups", true);
}

Result<nlohmann::json, SyncError> team_call(AccountAccess access, std::string_view method, std::string_view path,
                                            const std::optional<nlohmann::json>& body) {
  if (!account_path(path)) return cv::err(SyncError::refused(std::string(path) + " is not an account request"));
  CV_TRY_ASSIGN(auto client, client_of(access));
  CV_TRY_ASSIGN(auto reply, sync::call_json(client, method, path, body));
  if (path == "/v1/me/profile") {
    if (auto account = sync::account_from_json(reply)) {
      auto guard = platform::lock_named(access.lock);
      if (auto w = access.engine.store.meta_set(kAccount, sync::account_text(*account)); !w)
        return cv::err(from_core(CoreError(w.error())));
    }
  }
  return reply;
}

Result<std::uint64_t, SyncError> change_password(AccountAccess access, std::string_view current,
                                                 std::string_view next, bool sign_out_others) {
  nlohmann::json body = {{"current", std::string(current)}, {"new", std::string(next)}, {"signOutOthers", sign_out_others}};
  CV_TRY_ASSIGN(auto reply, team_call(access, "POST", "/v1/me/password", body));
  CV_TRY_ASSIGN(std::string verifier, sync::password_verifier(next));
  {
    auto guard = platform::lock_named(access.lock);
    if (auto w = access.engine.store.meta_set(kVerifier, verifier); !w) return cv::err(from_core(CoreError(w.error())));
  }
  if (reply.is_object()) {
    auto it = reply.find("signedOut");
    if (it != reply.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
  }
  return std::uint64_t{0};
}

Result<sync::DownloadsView, SyncError> team_downloads(AccountAccess access) {
  CV_TRY_ASSIGN(auto client, client_of(access));
  return sync::get_json<sync::DownloadsView>(client, "/v1/downloads");
}

Result<void, SyncError> set_access(AccountAccess access, std::string_view stream, const AccessChange& change) {
  CV_TRY_ASSIGN(auto client, client_of(access));
  CV_TRY(post_access(client, stream, change));
  // Whose each invited id is, kept with it at once: an invitation given
  // back goes only to the same id, handle and email, and a server lost
  // before the next listing would otherwise find the record unable to tell.
  std::vector<sync::AccountView> invited;
  if (!change.invite.empty()) {
    TeamQuery query;
    query.ids = change.invite;
    query.limit = change.invite.size();
    if (auto team = sync::get_json<sync::Team>(client, team_path(query))) invited = std::move(team->accounts);
  }
  // Kept, so that a server that loses the stream gets its sharing back; the
  // author chose again, so what was lost is told no more.
  auto id = parse_stream_id(stream);
  if (!id) return {};
  const std::string text = id->to_text();
  auto guard = platform::lock_named(access.lock);
  auto held = access.engine.streams.find(*id);
  // Only the author's computer gives the invitations back (a second one of
  // the account would keep what the first has withdrawn since).
  if (held == access.engine.streams.end() || !lib::authored_by(held->second, access.engine.store, std::nullopt))
    return {};
  store::Store& store = access.engine.store;
  const std::string& server = client.server.url;
  if (auto kept = review::note_access_change(store, text, server, change.invite, change.uninvite, invited);
      !kept)
    return cv::err(from_core(kept.error()));
  if (auto told = review::set_lost_access(store, text, server, std::nullopt); !told)
    return cv::err(from_core(told.error()));
  return {};
}

Result<void, SyncError> post_access(const sync::TeamClient& client, std::string_view stream,
                                    const AccessChange& change) {
  nlohmann::ordered_json body;
  body["visibility"] = change.visibility ? nlohmann::ordered_json(*change.visibility) : nlohmann::ordered_json(nullptr);
  body["invite"] = change.invite;
  body["uninvite"] = change.uninvite;
  // The id comes from the interface: it stays one segment of the path.
  auto request = sync::team_request(client, "POST", "/v1/streams/" + sync::percent_encode(stream) + "/access",
                                    body.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  CV_TRY(sync::check_url(client.server.url));
  auto outcome = sync::call(
      *client.client, request,
      [](std::string_view text) -> std::optional<std::string> {
        strict::Reader r(text);
        if (!r.skip() || !r.end()) return r.error();
        return std::nullopt;
      },
      true);
  if (!outcome) return cv::err(std::move(outcome).error());
  return {};
}

}  // namespace cv::core::account
