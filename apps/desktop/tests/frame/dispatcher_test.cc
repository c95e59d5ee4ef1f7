// The dispatcher: exact names, argument taking and its refusals, and one reply
// for every call whatever happens to the command.
#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "frame/app_context.h"
#include "frame/bridge_path.h"
#include "frame/dispatcher.h"
#include "frame/named_mutex.h"
#include "frame/start_progress.h"
#include "frame/startup.h"
#include "support/fake_app.h"

namespace cv::desktop {
namespace {

// Tests the dispatcher from the caller's side: commands are registered, invoked by name, and
// judged by the Reply that reaches their Responder. call() turns that callback into a plain wait,
// while the tests of calls held during start-up invoke directly, because they must look at futures
// that are not ready yet. Most tests register small commands of their own; the last one and the
// one on the bridge path load the program's real set. The fixture's members are declared so that
// the app and the runtime exist before the dispatcher built on them and outlive it.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : runtime_(Runtime::Options{2, 16, 1000}), dispatcher_(runtime_, app_) {
    set_panic_hook({});
  }

  // Invokes and waits for the one reply; none when the name is unknown.
  std::optional<Reply> call(const std::string& name, Json args = Json::object()) {
    // Shared with the callback, which may run on another thread and still be finishing when this
    // function has already returned.
    auto answer = std::make_shared<std::promise<Reply>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    Responder r([answer, count](Reply reply) {
      // Only the first reply reaches the promise; setting its value a second time would throw
      // inside the callback.
      if ((*count)++ == 0) answer->set_value(std::move(reply));
    });
    auto future = answer->get_future();
    // An unknown name ends here, without waiting on the future.
    if (!dispatcher_.invoke(name, std::move(args), std::move(r))) return std::nullopt;
    return future.get();
  }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  Runtime runtime_;
  Dispatcher dispatcher_;
};

TEST_F(DispatcherTest, OnlyTheExactWholeNameIsACommand) {
  dispatcher_.add_sync("list_streams", [](const CommandContext&, const Args&) -> Result<Json, std::string> {
    return Json::array();
  });
  EXPECT_EQ(call("list_streams")->body, "[]");
  // The near misses are a different case, a trailing space, a missing last letter, the empty name
  // and a leading space: names are neither trimmed, nor folded, nor matched by prefix.
  for (const char* name : {"List_streams", "list_streams ", "list_stream", "", " list_streams"}) {
    EXPECT_FALSE(call(name)) << name;
  }
  EXPECT_EQ(unknown_command_text("nope"), "command nope not found");
  EXPECT_EQ(dispatcher_.names(), std::vector<std::string>{"list_streams"});
}

TEST_F(DispatcherTest, ArgumentsAreTakenByKeyInOrderAndRefusedWithTheirTexts) {
  // Each CV_TRY_ASSIGN leaves the command with the error when its argument is refused, so the
  // order of these lines decides which bad key the caller hears about.
  dispatcher_.add_sync("stream_page", [](const CommandContext&, const Args& a) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(std::string stream, a.get<std::string>("stream"));
    // A missing key and an explicit null both give no value; a value of the wrong type is still
    // refused.
    CV_TRY_ASSIGN(std::optional<std::uint32_t> limit, a.get_optional<std::uint32_t>("limit"));
    CV_TRY_ASSIGN(std::vector<std::string> except, a.get<std::vector<std::string>>("except"));
    return Json{{"stream", stream}, {"limit", limit ? Json(*limit) : Json(nullptr)}, {"except", except}};
  });
  // The first case also passes a title that the command never reads, and it changes nothing. The
  // refusals lean on the order of reading: with limit -1 and no except at all, the error names
  // limit, since except is not reached.
  struct Case {
    Json args;
    Reply::Kind kind;
    std::string body;
  } cases[] = {
      {{{"stream", "s"}, {"except", Json::array()}, {"title", 1}}, Reply::Kind::Json,
       R"({"stream":"s","limit":null,"except":[]})"},
      {{{"stream", "s"}, {"limit", nullptr}, {"except", {"a"}}}, Reply::Kind::Json,
       R"({"stream":"s","limit":null,"except":["a"]})"},
      {{{"stream", "s"}, {"limit", 7}, {"except", Json::array()}}, Reply::Kind::Json,
       R"({"stream":"s","limit":7,"except":[]})"},
      {Json::object(), Reply::Kind::Error,
       "invalid args `stream` for command `stream_page`: command stream_page missing required key stream"},
      // Only the first key that fails is named.
      {{{"stream", 1}, {"limit", "x"}}, Reply::Kind::Error,
       "invalid args `stream` for command `stream_page`: invalid type: integer `1`, expected a string"},
      {{{"stream", "s"}, {"limit", -1}}, Reply::Kind::Error,
       "invalid args `limit` for command `stream_page`: invalid value: integer `-1`, expected u32"},
      {{{"stream", "s"}, {"limit", 1.5}}, Reply::Kind::Error,
       "invalid args `limit` for command `stream_page`: invalid type: floating point `1.5`, expected u32"},
      {{{"stream", "s"}, {"except", {1}}}, Reply::Kind::Error,
       "invalid args `except` for command `stream_page`: invalid type: integer `1`, expected a string"},
      {{{"stream", "s"}, {"except", Json::object()}}, Reply::Kind::Error,
       "invalid args `except` for command `stream_page`: invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = call("stream_page", c.args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, c.kind) << c.args.dump();
    EXPECT_EQ(r->body, c.body) << c.args.dump();
  }
}

// The three ways to register a command are each tried with a lock that can no longer be taken. A
// panic in the command must turn into an error reply, because a caller left without one would wait
// forever.
TEST_F(DispatcherTest, EveryCallIsAnsweredOnceAlsoAfterAPoisonedLock) {
  auto engine = std::make_shared<NamedMutex<int>>("engine lock", 0);
  // Panics while the guard is held, so the unwinding releases the lock in a failed state, and
  // later attempts to take it panic with the mutex's name. The exception is swallowed here, as
  // only the state it leaves behind matters.
  auto poison = [engine] {
    try {
      auto g = engine->lock();
      panic("a holder failed");
    } catch (const Panic&) {
    }
  };
  poison();
  auto with_engine = [engine](const CommandContext&, const Args&) -> Result<Json, std::string> {
    return Json(*engine->lock());
  };
  dispatcher_.add_sync("queue_help", with_engine);
  dispatcher_.add_blocking("stream_diff", with_engine);
  // The panic comes before reply.ok is reached, while the handler itself owns the responder, and
  // the caller must still get the error.
  dispatcher_.add_async("list_projects", [engine](const CommandContext&, const Args&, Responder reply) {
    reply.ok(Json(*engine->lock()));
  });
  // Returns and drops its responder unused; the caller must then get a stock error text instead of
  // silence.
  dispatcher_.add_async("forgets_to_answer", [](const CommandContext&, const Args&, Responder) {});
  for (const char* name : {"queue_help", "stream_diff", "list_projects"}) {
    auto r = call(name);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, Reply::Kind::Error);
    // Only the beginning and the end of the text are fixed here; what stands between them is left
    // open.
    EXPECT_TRUE(r->body.starts_with("task ")) << r->body;
    EXPECT_TRUE(r->body.ends_with(" panicked with message \"engine lock\"")) << r->body;
  }
  auto r = call("forgets_to_answer");
  EXPECT_EQ(r->body, "the command ended without an answer");
}

TEST_F(DispatcherTest, CallsMadeWhileStartingWaitForTheStateUnlessTheirCommandAnswersAtOnce) {
  // Answers with the state's data folder, or with the refusal of require_state while no state is
  // set, so the body shows whether a command ran with the state.
  auto state_text = [](const CommandContext& ctx, const Args& a) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(const AppState* state, ctx.require_state(a));
    return Json(state->data_dir.string());
  };
  dispatcher_.add_sync("queue_help", state_text);
  dispatcher_.add_blocking("stream_diff", state_text);
  dispatcher_.add_async("list_projects", [state_text](const CommandContext& ctx, const Args& a, Responder reply) {
    reply.reply(state_text(ctx, a));
  });
  // The extra argument exempts this command from waiting: it has to answer while the program is
  // still starting, and it reads no state.
  dispatcher_.add_sync(
      "startup_progress", [](const CommandContext&, const Args&) -> Result<Json, std::string> { return Json("early"); },
      Dispatcher::Starting::Answers);
  // As the tests' own dispatchers do, without holding: refused at once.
  EXPECT_EQ(call("queue_help")->body,
            "invalid args `state` for command `queue_help`: the program has not finished starting");

  // From here until set_state, calls are kept back instead of refused.
  dispatcher_.hold_until_state();
  // The callbacks below refer to these two locals, so the test must collect every waiting reply
  // before it returns.
  std::vector<std::string> order;
  std::mutex order_lock;
  std::vector<std::future<Reply>> waiting;
  // One command of each kind, then queue_help again, so two quick calls wait among the others.
  for (const char* name : {"queue_help", "stream_diff", "list_projects", "queue_help"}) {
    auto answer = std::make_shared<std::promise<Reply>>();
    waiting.push_back(answer->get_future());
    ASSERT_TRUE(dispatcher_.invoke(name, Json::object(), Responder([answer, name, &order, &order_lock](Reply r) {
      std::lock_guard hold(order_lock);
      // Recorded before the promise is set: once all the futures below have been read, every name
      // is in the list, and it can be read without the lock.
      order.push_back(name);
      answer->set_value(std::move(r));
    })));
  }
  // Answered while the four earlier calls are still waiting, so it passes them.
  EXPECT_EQ(call("startup_progress")->body, "\"early\"");
  // Each future is given 100 ms, so a call that slipped through has about 400 ms in all to show
  // itself.
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  // Setting the state releases the calls held so far; the replies below carry its folder, so they
  // ran with it.
  dispatcher_.set_state(std::make_shared<AppState>(AppState{"/data", nullptr}));
  for (auto& w : waiting) EXPECT_EQ(w.get().body, "\"/data\"");
  // The quick ones ran in the order they came, on the registering thread.
  EXPECT_EQ(order.front(), "queue_help");
  // With the state set, a new call is answered without being held.
  EXPECT_EQ(call("queue_help")->body, "\"/data\"");
}

// The bridge program's path is one of start-up's findings: asked while the
// program starts, it is answered once start-up is done, never with the none
// of a start that has not looked yet.
TEST_F(DispatcherTest, TheBridgePathAskedWhileStartingWaitsForTheStart) {
  register_commands(dispatcher_, build_app_context({}));
  dispatcher_.hold_until_state();
  auto answer = std::make_shared<std::promise<Reply>>();
  auto got = answer->get_future();
  ASSERT_TRUE(dispatcher_.invoke("relay_path_of", Json::object(),
                                 Responder([answer](Reply r) { answer->set_value(std::move(r)); })));
  EXPECT_EQ(got.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Set before the state on purpose: set_state lets the waiting call run, and it must find the
  // path by then. The path is set for the whole process, so it stays set after this test.
  set_bridge_path(std::filesystem::path("/opt/corvane/corvane-acp"));
  ASSERT_TRUE(bridge_path());
  dispatcher_.set_state(std::make_shared<AppState>(AppState{"/data", nullptr}));
  // The expected text is built from bridge_path() and written as JSON, because the reply carries
  // the path as a quoted JSON string.
  EXPECT_EQ(got.get().body, Json(bridge_path()->string()).dump());
}

TEST(Reply, AResultTheWriterCannotWriteBecomesItsErrorText) {
  // The single byte 0xff is never valid UTF-8. The value can be built, but writing it out fails,
  // and that failure has to end up in the reply rather than leave as an exception.
  Reply r = Reply::json(Json("\xff"));
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_TRUE(r.body.starts_with("JSON error: ")) << r.body;
  EXPECT_NE(r.body.find("invalid UTF-8"), std::string::npos) << r.body;
}

// Every command the program registers runs the way the command table says:
// only the quick ones on the interface's thread, the long ones never there.
TEST_F(DispatcherTest, EveryCommandRunsWhereTheCommandTableSays) {
  using Kind = Dispatcher::Kind;
  // Built by a lambda that is called on the spot, so the finished map can be const. A name entered
  // in two lists would keep only the later kind.
  const std::map<std::string, Kind> table = [] {
    std::map<std::string, Kind> t;
    for (const char* n : {"added_agents", "agent_downloads", "app_version", "architecture_progress", "prefill_architecture",
                          "relay_path_of", "restart_app", "start_notices", "startup_progress", "updated_by"})
      t[n] = Kind::Sync;
    // Quick, but they wait for the engine lock: never on the page server's
    // thread, where a long holder would stall every page.
    for (const char* n : {"personal_policy", "queue_help", "remove_personal_policy", "set_queue_help"})
      t[n] = Kind::Async;
    // The long ones: they run away from the interface's thread, so they may take their time there.
    for (const char* n :
         {"add_agent", "add_own_agent", "agent_registry", "answer_questions", "browse_streams", "compress_stream",
          "explain_change", "follow_up", "new_stream_from", "remote_streams", "remove_agent", "remove_stream",
          "set_agent", "sign_in_agent", "start_stream", "start_stream_in_folder", "stream_agents", "try_agent",
          "add_ignores", "branch_commits", "disk_file", "file_bytes", "file_change", "file_hunks", "file_text",
          "get_project", "git_action", "git_change", "git_check", "git_commit_repos", "git_commit_view",
          "git_last_commit", "git_other_branch", "git_push_repos", "git_rebase", "git_update_submodules",
          "history_page", "ignore_preview", "new_files", "save_edits", "start_project", "stream_diff",
          "stream_submodule_branches", "use_checkout", "uses_outside", "why_line", "workspace_diff",
          "workspace_state", "workspace_status", "change_password", "check_command", "checkout_architecture",
          "checkout_architecture_code", "checkout_architecture_crap", "checkout_architecture_file",
          "checkout_architecture_inside", "download_installer", "enqueue_stream", "fold_turns",
          "install_language_pack", "join_steps", "land_by_hand", "land_plan", "land_stream", "land_when_ready", "language_packs",
          "languages", "latest_release", "leave_queue", "next_step", "queue_listing", "rebase_stream",
          "redo_detour", "set_reviewers", "sign_in", "sign_up", "start_landing", "stream_architecture",
          "stream_architecture_code", "stream_architecture_crap", "stream_architecture_file",
          "stream_architecture_inside", "stream_commits", "stream_steps", "take_branch", "team_accounts",
          "team_call", "team_downloads"})
      t[n] = Kind::Blocking;
    for (const char* n :
         {"agent_activity", "agent_session", "answer_permission", "cancel_turn", "clear_notices", "create_stream",
          "decline_request", "drop_queued", "follow_stream", "list_streams", "move_stream", "pending_permissions", "post_chat",
          "post_request", "prompt_agent", "prompt_refusal", "queued_messages", "rename_stream", "send_request", "session_preview",
          "set_agent_option", "set_hidden", "share_preview", "show_notice", "can_show_notices", "start_stream_in_checkout",
          "stream_busy", "stream_events", "stream_page", "stream_removal", "undo_turn", "undoable_turn",
          "checkout_place", "clipboard_files", "forget_project", "forget_workspace", "git_amend", "git_commit",
          "git_squash", "git_undo_amend", "list_projects", "open_url", "open_workspace", "project_source",
          "set_projects_dir", "add_comment", "ask_about_comment", "current_account", "delete_comment",
          "edit_comment", "list_comments", "local_user_name", "relabel_detour", "reply_comment",
          "resolve_comment", "resolve_conflicts", "review_status", "review_stream", "run_check", "sign_out",
          "signed_out_account", "sync_status", "unfold_detour"})
      t[n] = Kind::Async;
    return t;
  }();
  // 10 Sync, 4 and 63 Async and 88 Blocking names make 165. A name entered twice would collapse
  // into one key and leave the count short, so this also catches repeats. Adding a command means
  // changing both a list and this number.
  ASSERT_EQ(table.size(), 165u);
  register_commands(dispatcher_, build_app_context({}));
  // startup_progress is registered apart from the others, so this call is needed for the full
  // table to be present.
  register_start_progress(dispatcher_, std::make_shared<StartProgress>(app_));
  const auto names = dispatcher_.names();
  for (const std::string& name : names) {
    auto it = table.find(name);
    // Stops the test at a command missing from the table, since the next line reads through the
    // iterator. This direction holds in every build, so a build with fewer commands passes as long
    // as those it has are listed.
    ASSERT_NE(it, table.end()) << name << " is no command of the table";
    EXPECT_EQ(dispatcher_.kind_of(name), it->second) << name;
  }
#if CV_DESKTOP_WITH_ENGINE && CV_DESKTOP_WITH_CATALOG
  // A build with the engine serves the whole table: the page's list of
  // commands names them all.
  for (const auto& [name, kind] : table)
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), name)) << name << " is not registered";
#endif
  // An unknown name has no kind, and here too a different case makes it unknown.
  EXPECT_EQ(dispatcher_.kind_of("List_streams"), std::nullopt);
}

}  // namespace
}  // namespace cv::desktop
