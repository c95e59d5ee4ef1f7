#include "frame/startup.h"

#if CV_DESKTOP_WITH_STORE
#include "frame/store_open.h"
#endif
#if CV_DESKTOP_WITH_ENGINE
#include "frame/agent_sink.h"
#include "commands/agents.h"
#include "commands/streams.h"
#include "frame/engine_hold.h"
#include "cv/agent/catalog/plugin.h"
#include "cv/core/background/summarizer.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/projects/projects.h"
#include "cv/core/tracking/checkout_work.h"
#include "workers/agent_resume.h"
#include "workers/checks.h"
#include "workers/land.h"
#include "workers/search_index.h"
#include "workers/queue.h"
#include "workers/sync.h"
#include "workers/watch.h"
#endif
#if CV_DESKTOP_WITH_CATALOG
#include "commands/catalog.h"
#include "cv/agent/catalog/icons.h"
#endif

#include <charconv>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "cv/git/fetch_within.h"
#include "cv/platform/process.h"

#include "commands/app.h"
#include "frame/app_context.h"
#include "frame/assets.h"
#include "frame/bridge_path.h"
#include "frame/crash_log.h"
#include "cv/platform/thread.h"
#include "frame/data_dir.h"
#include "frame/folder_lock.h"
#if CV_DESKTOP_WITH_ENGINE
#include "workers/relayed.h"
#endif
#if CV_DESKTOP_WITH_READINGS
#include "cv/core/readings/readings.h"
#endif
#include "workers/notices.h"
#if CV_DESKTOP_WITH_ENGINE
#include "workers/notice_source.h"
#endif
#include "frame/restart.h"
#include "frame/settings.h"
#include "frame/shell.h"
#include "frame/start_progress.h"
#include "frame/ui_server.h"
#include "frame/window.h"

namespace fs = std::filesystem;

namespace cv::desktop {
namespace {

constexpr std::size_t kContextStackBytes = 8388608;

void say(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
}

[[noreturn]] void stop_program(const std::string& message, int status) {
  PanicInfo info = panic_info(nullptr);
  info.message = message;
  info.stop = true;
  report_panic(info);
  platform::end_children_with_program();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// The application context is built on a thread with a large stack, as the
// window framework wants, and handed back to the main thread.
AppContext build_context_on_big_stack() {
  struct Job {
    std::optional<AppContext> context;
    bool panicked = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->context = build_app_context(AssetTable::embedded().script_hashes());
        } catch (...) {
          j->panicked = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop_program("unable to create thread with 8MiB stack", 101);
  pthread_join(thread, nullptr);
  if (job.panicked || !job.context) {
    say("building the application context failed");
    std::_Exit(101);
  }
  return std::move(*job.context);
}

// Another program on the same folder would write with the folder's one
// device id and a sequence of its own: a start that finds the folder held
// says where the running program is and ends before it opens anything.
// False where the folder takes no locks and the program runs on unguarded.
bool hold_data_folder(const fs::path& dir) {
  auto held = lock_data_folder(dir);
  if (!held && held.error().no_locks) {
    // Corvane ran on such a folder before it had a lock: it runs on there,
    // unguarded, rather than not at all.
    say(fmt::format("{}; another Corvane started on it would not be stopped", held.error().text));
    return false;
  }
  // A lock file that cannot be had would let a second program in.
  if (!held) stop_program(fmt::format("Corvane failed to start: {}", held.error().text), 1);
  if (!*held) return true;
  const FolderHolder& holder = **held;
  say(folder_held_message(dir, holder, ask_window_forward(dir, holder)));
  std::fflush(stderr);
  std::_Exit(kFolderHeldStatus);
}

// A folder that another start or a bridge makes between the lock and the
// move takes the name over; three rounds are more than that needs.
constexpr int kSettleRounds = 3;

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == flag) return true;
  }
  return false;
}

}  // namespace

std::optional<fs::path> settle_data_folder(const std::function<void()>& move_legacy) {
  for (int round = 0; round < kSettleRounds; ++round) {
    // Held before the former folder is moved over, as a program running
    // there holds it: the lock goes with the folder.
    auto dir = data_dir();
    bool guarded = false;
    if (dir) {
      (void)create_private_dir(*dir);
      guarded = hold_data_folder(*dir);
    }
    move_legacy();
    auto now = data_dir();
    if (!guarded || !now || holds_data_folder(*now)) return now;
  }
  stop_program(fmt::format("Corvane failed to start: the data folder {} changed each time it was locked",
                           data_dir().value_or(fs::path()).string()),
               1);
}

Result<std::uint16_t, std::string> ui_port() {
  auto v = env_var("UI_PORT");
  if (!v) return kDefaultUiPort;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
  if (ec != std::errc() || end != v->data() + v->size() || port > 65535) {
    return err(fmt::format("CORVANE_UI_PORT is not a port number: {}", *v));
  }
  return static_cast<std::uint16_t>(port);
}

Result<void, std::string> copy_legacy_store(const fs::path& data_dir) {
  fs::path store = data_dir / kStoreFile;
  std::error_code ec;
  // The lock of the folder makes an empty store file where there was none:
  // that is no store yet, and is copied into in place, keeping its lock.
  struct stat st {};
  if (::stat(store.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && st.st_size == 0)) return Ok{};
  std::optional<fs::path> legacy;
  for (const fs::path& p : {data_dir / "morrowfell.sqlite3",
                            data_dir.parent_path() / "com.ferrulo.morrowfell" / "morrowfell.sqlite3"}) {
    if (fs::is_regular_file(p, ec)) {
      legacy = p;
      break;
    }
  }
  if (!legacy) return Ok{};
  auto copy = [&](const fs::path& from, const fs::path& to) -> Result<void, std::string> {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return err(fmt::format("cannot copy the database from before: {}", ec.message()));
    // The store holds the user's work: it is the user's alone.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec);
    return Ok{};
  };
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path side = *legacy;
    side += suffix;
    fs::path target = store;
    target += suffix;
    if (fs::is_regular_file(side, ec)) CV_TRY(copy(side, target));
  }
  CV_TRY(copy(*legacy, store));
  say(fmt::format("copied the streams from {} to {}", legacy->string(), store.string()));
  return Ok{};
}

void register_commands(Dispatcher& dispatcher, const AppContext& context) {
  register_app_commands(dispatcher, context);
#if CV_DESKTOP_WITH_CATALOG
  register_catalog_commands(dispatcher);
#endif
#if CV_DESKTOP_WITH_ENGINE
  register_stream_commands(dispatcher);
  register_agent_commands(dispatcher);
#endif
}

Result<std::shared_ptr<AppState>, std::string> setup_app(std::shared_ptr<AppHandle> app,
                                                         Dispatcher& dispatcher, StartProgress& progress,
                                                         const std::optional<fs::path>& dir) {
  // The agents' environment is prepared by the agent client when it is part
  // of the program; nothing to prime before that.
  // The folder the start holds, not the name read again.
  if (!dir) return err(std::string("no home folder for the app's data"));
  CV_TRY(create_private_dir(*dir));
  set_bridge_path(find_bridge_program(*dir, executable_dir()));
  CV_TRY(copy_legacy_store(*dir));
  std::shared_ptr<StoreHold> store;
  std::shared_ptr<EngineHold> engine;
  std::vector<std::string> start_notices;
#if CV_DESKTOP_WITH_ENGINE
  CV_TRY_ASSIGN(store::Store opened, open_store_file(*dir / kStoreFile, &start_notices));
  CV_TRY_ASSIGN(engine, open_engine(std::move(opened), *dir / kStoreFile, *dir,
                                    [&progress](std::size_t done, std::size_t total) {
                                      progress.streams_read(done, total);
                                    }));
  core::install_project_services(*engine->engine);
  if (auto linked = core::projects::restore(*engine->engine, wall_now_ms()); !linked) {
    return err(fmt::format("cannot link streams to projects: {}", linked.error().text()));
  }
#elif CV_DESKTOP_WITH_STORE
  CV_TRY_ASSIGN(store, open_store(*dir / kStoreFile));
#endif

  auto events = std::make_shared<AppEvents>(app);
  auto [notice_sender, notice_receiver] = make_channel<std::string>();
  events->notices.set(std::move(notice_sender));
  // Notices are worked out from the engine's streams; a program without the
  // engine raises none.
  NoticeSource notice_source;
#if CV_DESKTOP_WITH_ENGINE
  notice_source = engine_notice_source(engine);
#endif
  try {
    platform::start_thread("notices", [app, source = std::move(notice_source),
                                       rx = std::make_shared<Receiver<std::string>>(
                                           std::move(notice_receiver))]() mutable {
      notices_loop(app, std::move(source), std::move(*rx));
    }).detach();
  } catch (const std::system_error& e) {
    return err(e.code().message());
  }

  std::shared_ptr<core::agent::AgentEngine> agents;
#if CV_DESKTOP_WITH_ENGINE
  // A program of this user that crashed or was killed left its summarizers'
  // folders behind.
  core::summarizer::remove_stale_folders(core::summarizer::temp_folder());
  // The sync thread first: the agent engine's reports already wake it.
  CV_TRY(start_sync(engine, events));
  auto launcher = std::make_shared<core::agent::CatalogLauncher>();
  agents = start_agent_engine(engine, events, use_fake_agent(), summaries_on(), launcher);
#endif
  // The sync, watch, checks, queue and land workers fill their cells of
  // `events` when they are part of the program.
#if CV_DESKTOP_WITH_ENGINE
  // The tool server comes up after the agent engine; sessions get its entry
  // once both are connected. Without it the program runs on, its agents
  // without tools.
  if (auto endpoint = core::mcp::Endpoint::start(engine->engine, engine->lock); endpoint) {
    auto plugin = agent::catalog::write_agent_plugin(*dir);
    std::optional<std::filesystem::path> folder;
    if (plugin) folder = *plugin;
    agents->connect(*endpoint, folder);
    // The agents' merge_queue tool takes the queue's steps as the commands
    // do, and wakes the queue's worker after them.
    std::weak_ptr<AppEvents> weak = events;
    (*endpoint)->set_queue(queue_services(engine, events), [weak] {
      if (auto e = weak.lock()) AppEvents::wake(e->queue);
    });
    if (auto relay = start_relay(agents, engine, *endpoint, *dir); !relay)
      say("other editors' agents cannot reach Corvane: " + relay.error());
  } else {
    say("Corvane's agent tools are off: " + endpoint.error());
  }
#else
  say("Corvane's agent tools are off: the agent tool server is not part of this build");
#endif
#if CV_DESKTOP_WITH_ENGINE
  CV_TRY(start_agent_resume(agents));
  CV_TRY(start_search_index(engine));
  CV_TRY(start_watch(engine, events));
  // Every page hears of the program's own git work in a checkout as it
  // starts and ends.
  core::track::checkout_work(*engine->engine, *engine->lock)
      .listen([weak = std::weak_ptr<AppEvents>(events)](const std::string& workspace,
                                                          const core::track::WorkUnderWay& work, bool running) {
        if (auto e = weak.lock()) e->checkout_work(workspace, work.stream, running ? work.what : "");
      });
  CV_TRY(start_checks(engine, agents, events));
  CV_TRY(start_land(engine, agents, events));
  CV_TRY(start_queue(engine, events));
  launcher->set_catalog(*dir);
#endif

  auto state = std::make_shared<AppState>(
      AppState{*dir, events, std::move(store), std::move(engine), std::move(agents), std::move(start_notices)});
  dispatcher.set_state(state);
  progress.started();
  return state;
}

namespace {
// Serve mode ends on SIGINT or SIGTERM, taken by the main thread with
// sigwait once it serves: they are blocked in the threads it starts. A thread
// a library started before them still takes one that comes while the program
// starts; started with them ignored (as a shell starts a job in the
// background), that thread would drop it and the program would go on
// serving. With their default action it ends the program instead.
void block_stop_signals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}
}  // namespace

int run_app(int argc, char** argv) {
  // Before any thread of the program's own starts, so that each inherits the mask.
  if (has_flag(argc, argv, "--serve")) block_stop_signals();
  // Before anything could send it: a serve-mode program, or a window not
  // yet shown, would end by it.
  ignore_folder_forward_signal();
  remember_arguments(argc, argv);
  cv::git::set_quiet_limit(git_stall_limit());
  const std::optional<fs::path> dir = settle_data_folder(move_legacy_data);
  if (dir) {
#if CV_DESKTOP_WITH_READINGS
    // A cache that cannot open only costs speed: the readings compute what
    // they do not find, so its failure text is dropped.
    (void)core::readings::open((*dir / core::readings::kFileName).string());
#endif
    panic_hook::install(*dir);
  }

  bool serve = has_flag(argc, argv, "--serve") || !window::init(kAppIdentifier);
  // Without a window the program serves instead: block them before any
  // thread of its own starts.
  if (serve) block_stop_signals();
  watch_folder_lock();

  std::string token = take_restart_token().value_or(make_ui_token());
  auto shell = std::make_shared<Shell>(token);
  auto* runtime = new Runtime();  // lives until the process ends
  auto* dispatcher = new Dispatcher(*runtime, shell);
  AppContext context = build_context_on_big_stack();
  register_commands(*dispatcher, context);

  auto progress = std::make_shared<StartProgress>(shell);
  register_start_progress(*dispatcher, progress);
  dispatcher->hold_until_state();
  register_command_listing(*dispatcher);
  auto port = ui_port();
  if (!port) stop_program(fmt::format("Corvane failed to start: {}", port.error()), 1);

  UiServer::Options options;
  options.port = *port;
  options.token = token;
  options.assets = &AssetTable::embedded();
  options.policy = [context](std::uint16_t p) { return content_security_policy(context, p); };
#if CV_DESKTOP_WITH_CATALOG
  if (dir) options.files = [folder = *dir](std::string_view path) -> std::optional<UiServer::Options::File> {
    auto kept = cv::agent::catalog::read_kept_icon(folder, path);
    if (!kept) return std::nullopt;
    return UiServer::Options::File{std::move(kept->body), std::string(kept->content_type)};
  };
#endif
  auto server = UiServer::start(std::move(options), shell_calls(*dispatcher, shell));
  if (!server) stop_program(fmt::format("Corvane failed to start: {}", server.error()), 1);
  shell->set_server(server->get());
  std::string origin = fmt::format("http://127.0.0.1:{}", (*server)->port());

  // The page loads and the commands that need nothing of the state answer
  // while the store is read; the others wait for the state.
  try {
    platform::start_thread("start-up", [shell, dispatcher, progress, dir] {
      std::string failure;
      try {
        auto state = setup_app(shell, *dispatcher, *progress, dir);
        if (state) return;
        failure = state.error();
      } catch (const std::exception& e) {
        // Without its state the program could answer nothing more.
        failure = e.what();
      }
      stop_program(fmt::format("Corvane failed to start: {}", failure), 1);
    }).detach();
  } catch (const std::system_error& e) {
    stop_program(fmt::format("Corvane failed to start: {}", e.code().message()), 1);
  }

  int status = 0;
  if (serve) {
    if (dir) record_folder_holder(*dir, origin + "/", false);
    std::printf("Corvane is serving its interface at %s/#token=%s\n", origin.c_str(), token.c_str());
    std::fflush(stdout);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    int sig = 0;
    sigwait(&stop, &sig);
  } else {
    if (dir) {
      window::present_on_signal(folder_forward_signal());
      record_folder_holder(*dir, origin + "/", true);
    }
    status = window::run(window::Options{origin, token, context.window, context.window_icon, dir});
  }
  if (dir) forget_folder_holder(*dir);
#if CV_DESKTOP_WITH_ENGINE
  remove_relay_file();
  // What the agents streamed in turns still open would end with the process.
  if (auto state = dispatcher->state(); state && state->agents) state->agents->keep_streamed();
#endif
#if CV_DESKTOP_WITH_READINGS
  // The facts a reading worked out are stored behind its answer: a stop
  // right after one waits for them, for a while at most.
  constexpr std::chrono::milliseconds kStoresAtStopMs{10000};
  (void)core::readings::finish_stores(kStoresAtStopMs);
#endif
  // Ending the process ends its workers and, through their process groups'
  // watchdogs, the agents; nothing waits for a body still running. A git
  // child (a push whose remote hook hangs) is ended with all it started.
  platform::end_children_with_program();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace cv::desktop
