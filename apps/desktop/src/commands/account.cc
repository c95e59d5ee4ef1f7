/*
 * Turns page calls about accounts, teams, installers and releases into calls of the account and
 * release services, and their results into JSON. A handler reads its arguments first and leaves at
 * the first one that fails, so nothing has been sent or changed by then. The services get the
 * engine together with its lock instead of an engine already locked. After signing in or out, or a
 * team call, the handler first tells the open pages about the account and then wakes the sync
 * worker, so pages don't wait for a sync pass to see the change.
 */
#include "commands/account.h"

#include "commands/command_frame.h"
#include "cv/core/account/account.h"
#include "cv/sync/release.h"
#include "cv/sync/wire/downloads.h"
#include "frame/settings.h"
#include "records/account.h"

namespace cv::desktop {
namespace {

namespace account = core::account;

// Pairs references to the engine and its lock without taking the lock. The hold has to outlive the
// returned access.
account::AccountAccess account_access(EngineHold& hold) { return {*hold.engine, *hold.lock}; }

// The forwarded account requests show a refusal as its own text.
std::string forwarded_text(const sync::SyncError& e) {
  // A refusal carries wording that can be shown as it is, while other kinds go through to_string.
  // Only team_call and change_password use this; the other handlers here convert their errors
  // directly.
  return e.kind == sync::SyncError::Kind::Refused ? e.text : e.to_string();
}

// The account sits in its own object beside the offline flag, so a page can tell a sign-in without
// a server answer from a full one.
Json signed_in_json(const account::SignedIn& s) {
  Json j;
  j["account"] = sync::to_json(s.account);
  j["offline"] = s.offline;
  return j;
}

// The account signed in on this computer, null when none.
Result<Json, std::string> account_json(EngineHold& hold) {
  // The lock is held until the JSON is built. Callers therefore pass the hold and don't need to
  // lock the engine first.
  auto engine = hold.locked();
  // An engine without an account part answers null, the same as one where nobody is signed in, and
  // not an error.
  if (!engine->account) return Json(nullptr);
  auto current = account::current_account(*engine);
  if (!current) return err(current.error().text());
  if (!*current) return Json(nullptr);
  // The first star opens the result, the second the optional inside it; both were checked above.
  return sync::to_json(**current);
}

// Tells every open page the account as it now stands, when it is not `before`.
void report_account(const CommandContext& ctx, EngineHold& hold, const std::optional<Json>& before = std::nullopt) {
  // With no state or event sink there is nobody to tell, so the account isn't read at all. Passing
  // no `before` reports unconditionally, as sign_in and sign_out do.
  if (!ctx.state || !ctx.state->events) return;
  auto now = account_json(hold);
  // A failed read is dropped silently: the command that caused the report still gives its own
  // answer.
  if (now && (!before || *before != *now)) ctx.state->events->account_changed(*now);
}

}  // namespace

void register_account_commands(Dispatcher& d) {
  // Needs no engine, because it only sends the request to the given server. It stores no account
  // here and reports none, so current_account doesn't change through this handler.
  d.add_blocking("sign_up", [](const CommandContext&, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string url, args.get<std::string>("url"));
    sync::SignUpRequest r;
    CV_TRY_ASSIGN(r.email, args.get<std::string>("email"));
    CV_TRY_ASSIGN(r.handle, args.get<std::string>("handle"));
    CV_TRY_ASSIGN(r.name, args.get<std::string>("name"));
    CV_TRY_ASSIGN(r.password, args.get<std::string>("password"));
    CV_TRY_ASSIGN(r.invite, args.get<std::string>("invite"));
    auto made = account::sign_up(url, r);
    if (!made) return err(made.error().to_string());
    return sync::to_json(*made);
  });

  d.add_blocking("sign_in", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string url, args.get<std::string>("url"));
    CV_TRY_ASSIGN(std::string login, args.get<std::string>("login"));
    CV_TRY_ASSIGN(std::string password, args.get<std::string>("password"));
    auto signed_in = account::sign_in(account_access(*hold), url, login, password);
    if (!signed_in) return err(signed_in.error().to_string());
    report_account(ctx, *hold);
    // The server has just answered, or did not: the status says so now, not
    // only once the next pass has.
    if (ctx.state && ctx.state->events) {
      // The status is copied into a local because `online` points into it and is still read when
      // the new status is built.
      const SyncStatus was = ctx.state->events->status();
      const auto* online = std::get_if<sync_state::Online>(&was);
      // Offline uses the address as typed, shortened by cut_url, while online uses the server
      // named in the sign-in result. The stream count survives only on the same server: 12 streams
      // there stay 12, but a sign-in to another server starts at 0.
      if (signed_in->offline)
        ctx.state->events->sync_status(sync_state::Offline{sync::cut_url(url), {}});
      else
        ctx.state->events->sync_status(sync_state::Online{
            signed_in->server, online && online->server == signed_in->server ? online->streams : 0, {}, false});
    }
    // Waking comes after the status is set, so the worker's later reports replace this provisional
    // status and not the other way round.
    wake_worker(ctx, &AppEvents::sync);
    return signed_in_json(*signed_in);
  });

  d.add_future("sign_out", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    // A failed sign-out returns here, before pages or status are touched, so they keep showing the
    // account that is still signed in.
    if (auto out = account::sign_out(account_access(*hold), core::local_user_name()); !out) return err(out.error().text());
    report_account(ctx, *hold);
    // Signed out, nothing syncs: the status says so at once.
    if (ctx.state && ctx.state->events) ctx.state->events->sync_status(sync_state::Local{});
    wake_worker(ctx, &AppEvents::sync);
    return Json(nullptr);
  });

  d.add_future("current_account", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    return account_json(*hold);
  });

  // Answers null when no signed-out account is kept. Otherwise the server travels with the
  // account, since the account's own JSON is placed beside it rather than merged.
  d.add_future("signed_out_account", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    auto engine = hold->locked();
    auto kept = account::signed_out_account(*engine);
    if (!kept) return err(kept.error().text());
    if (!*kept) return Json(nullptr);
    return Json{{"server", (*kept)->server}, {"account", sync::to_json((*kept)->account)}};
  });

  d.add_blocking("team_accounts", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(account::TeamQuery query, args.get<account::TeamQuery>("query"));
    auto team = account::team_accounts(account_access(*hold), query);
    if (!team) return err(team.error().to_string());
    Json out = sync::to_json(*team);
    // The result is matched to the team's accounts by position, so entry i has to belong to
    // out["accounts"][i]. Sorting or filtering either list between here and the loop would attach
    // earlier handles to the wrong people.
    auto before = account::handles_worn_before(account_access(*hold), team->accounts);
    if (!before) return err(before.error().text());
    for (std::size_t i = 0; i < before->size(); ++i) {
      const auto& [was, own] = (*before)[i];
      // Both keys are optional and independent: an account with neither value gets no extra key,
      // not a null one.
      if (was) out["accounts"][i]["handleWas"] = Json{{"name", was->name}, {"email", was->email}};
      if (own) out["accounts"][i]["handleBefore"] = *own;
    }
    return out;
  });

  d.add_blocking("team_call", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string method, args.get<std::string>("method"));
    CV_TRY_ASSIGN(std::string path, args.get<std::string>("path"));
    CV_TRY_ASSIGN(std::optional<Json> body, args.get_optional<Json>("body"));
    std::optional<nlohmann::json> plain;
    // The body passes through text because the service takes a plain nlohmann::json rather than
    // this program's Json type. The reply goes back the same way below. A missing body stays
    // absent and doesn't become null.
    if (body) plain = nlohmann::json::parse(body->dump());
    // A profile change replaces the stored account.
    auto before = account_json(*hold);
    // The account is read before and after this call, and pages hear of it only if the two differ.
    // The comparison also runs when the call fails, since the error is returned only after the
    // report and the wake-up. If the first read failed, there is nothing to compare with and no
    // report is made.
    auto reply = account::team_call(account_access(*hold), method, path, plain);
    if (before) report_account(ctx, *hold, *before);
    wake_worker(ctx, &AppEvents::sync);
    if (!reply) return err(forwarded_text(reply.error()));
    return Json::parse(reply->dump());
  });

  d.add_blocking("change_password", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string current, args.get<std::string>("current"));
    CV_TRY_ASSIGN(std::string next, args.get<std::string>("new"));
    CV_TRY_ASSIGN(bool others, args.get<bool>("signOutOthers"));
    auto n = account::change_password(account_access(*hold), current, next, others);
    if (!n) return err(forwarded_text(n.error()));
    // The service's result is passed on as the bare JSON value, not wrapped in an object.
    return Json(*n);
  });

  d.add_blocking("download_installer", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string name, args.get<std::string>("name"));
    // The folder is settled before any download starts, so a computer without a known downloads
    // folder is refused without network use.
    auto folder = account::downloads_folder();
    if (!folder) return err(std::string("unknown path"));
    auto saved = account::download_installer(account_access(*hold), name, *folder, release_key());
    if (!saved) return err(saved.error().to_string());
    Json j;
    j["path"] = saved->path;
    j["checked"] = saved->checked;
    // The key is present in every answer and null when there is no signed version, so a page can
    // read it without testing for its existence.
    j["signedVersion"] = saved->signed_version ? Json(*saved->signed_version) : Json(nullptr);
    return j;
  });

  d.add_blocking("latest_release", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    auto set = env_var("UPDATE_URL");
    // A variable holding only spaces, tabs or line ends counts as unset, so UPDATE_URL set to two
    // spaces still uses the built-in endpoint. Any other value is passed on untrimmed.
    bool blank = !set || set->find_first_not_of(" \t\r\n") == std::string::npos;
    std::string url = blank ? std::string(release::kMakerEndpoint) : *set;
    auto transport = sync::http_agent();
    // The store and its lock are handed over separately and nothing is locked here. Whether checks
    // are enabled is passed along too, so that decision is left to latest_release.
    auto latest = release::latest_release(hold->engine->store, *hold->lock, wall_now_ms(), checks_enabled(), url,
                                          *transport);
    if (!latest) return err(latest.error().text());
    return *latest ? Json(**latest) : Json(nullptr);
  });

  d.add_blocking("team_downloads", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    auto view = account::team_downloads(account_access(*hold));
    if (!view) return err(view.error().to_string());
    return sync::to_json(*view);
  });
}

}  // namespace cv::desktop
