/*
 * Puts questions to an agent that runs in a private temporary folder, with no file access granted
 * through its handler, and returns the collected reply. ask() holds one lock for the whole
 * question: it starts a client if none is held, sets model and thought level, then sends the
 * prompt while a watchdog thread enforces the time limit. The client is kept for later questions
 * until its quota is used up or its connection drops. The folder outlives single clients and is
 * marked in use by a file lock, by which remove_stale_folders tells abandoned folders from live
 * ones.
 */
#include "cv/core/background/summarizer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "cv/agent/builtin.h"
#include "cv/agent/fake/start.h"
#include "cv/platform/thread.h"

namespace cv::core::summarizer {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoFiles = "the summarizer has no file access";
constexpr std::string_view kFolderPrefix = "corvane-summarizer-";
constexpr const char* kInUseFile = ".in-use";
// A folder without its lock file may have just been made by a program that
// has not taken the lock yet.
constexpr std::chrono::seconds kLocklessGrace{60};

// True when the program that made the folder no longer holds its lock. A missing lock file is
// judged by the folder's age, and any other failure counts as not stale, so that in doubt the
// folder stays.
bool stale(const fs::path& folder) {
  int fd = ::open((folder / kInUseFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat st {};
    if (errno != ENOENT || ::lstat(folder.c_str(), &st) != 0) return false;
    return std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime) > kLocklessGrace;
  }
  // The lock of a living program is held; a dead one's is free.
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// After these two kinds of error the client cannot take another question, so ask() drops it.
bool dropped_connection(const agent::AgentError& e) {
  return e.kind() == agent::AgentError::Kind::Closed || e.kind() == agent::AgentError::Kind::Exited;
}

SummarizerError agent_error(agent::AgentError e) { return SummarizerError{std::move(e), {}}; }
SummarizerError plain_error(std::string text) { return SummarizerError{std::nullopt, std::move(text)}; }

// Waits for the question to finish; when the limit runs out first it marks
// the question as timed out and ends the agent, which fails the prompt.
struct Watchdog {
  std::mutex lock;
  std::condition_variable done_cv;
  // Read and written under lock; the wait tests it, so an answer that arrives before the watcher
  // starts waiting is not missed.
  bool done = false;
  std::atomic<bool> timed_out{false};
};

const agent::ConfigKind::Select* select_of(const agent::ConfigOption& o) {
  return std::get_if<agent::ConfigKind::Select>(&o.kind.kind);
}

}  // namespace

// The reply arrives in pieces, which are joined here in order of arrival; other kinds of update
// are ignored.
void SummarizerHandler::on_update(const std::string&, agent::SessionUpdate update) {
  if (auto* chunk = std::get_if<agent::SessionUpdate::AgentMessageChunk>(&update.value)) {
    std::lock_guard<std::mutex> guard(reply_lock_);
    reply_ += chunk->text;
  }
}

Result<std::string, std::string> SummarizerHandler::read_text_file(const agent::ReadTextFile&) {
  return err(std::string(kNoFiles));
}

Result<void, std::string> SummarizerHandler::write_text_file(const agent::WriteTextFile&) {
  return err(std::string(kNoFiles));
}

// Picks the first option whose kind begins with "reject", such as "reject_once", so that no
// request is granted. Without such an option there is no choice to return.
std::optional<std::string> SummarizerHandler::request_permission(const agent::PermissionRequest& request) {
  for (const auto& o : request.options)
    if (o.kind.rfind("reject", 0) == 0) return o.option_id;
  return std::nullopt;
}

void SummarizerHandler::clear_reply() {
  std::lock_guard<std::mutex> guard(reply_lock_);
  reply_.clear();
}

// Leaves the buffer empty, so a reply is handed out once.
std::string SummarizerHandler::take_reply() {
  std::lock_guard<std::mutex> guard(reply_lock_);
  return std::exchange(reply_, std::string());
}

AgentStarter default_starter(bool fake) {
  if (fake)
    return [](std::shared_ptr<agent::ClientHandler> handler, const std::string&) {
      return agent::fake::start_fake(std::move(handler));
    };
  return [](std::shared_ptr<agent::ClientHandler> handler, const std::string& folder) {
    return agent::AgentClient::start(agent::client::claude_launch(folder), std::move(handler));
  };
}

// Rates a model name by its words: 0 for small, 2 for large, 1 when nothing is recognised. Words
// are compared by their beginning, so "improve" does not match "pro" although it contains it,
// while "Maximum" does match "max".
std::uint8_t model_tier(std::string_view name) {
  static constexpr std::string_view kSmall[] = {"haiku", "mini", "nano", "flash", "lite", "small", "fast"};
  static constexpr std::string_view kLarge[] = {"opus", "pro", "max", "ultra", "large", "fable"};
  std::vector<std::string> words(1);
  for (char c : name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      words.emplace_back();
      continue;
    }
    words.back().push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  auto any_begins = [&](const auto& prefixes) {
    for (const auto& w : words)
      for (auto p : prefixes)
        if (w.rfind(p, 0) == 0) return true;
    return false;
  };
  // Small is tested first and wins when both kinds occur: "Pro Lite" gives 0.
  if (any_begins(kSmall)) return 0;
  if (any_begins(kLarge)) return 2;
  return 1;
}

Summarizer::Summarizer(std::chrono::milliseconds limit, AgentStarter starter)
    : limit_(limit), starter_(std::move(starter)) {}

fs::path temp_folder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  // The call fails if the configured temporary folder does not exist or is not a directory.
  return ec ? fs::path("/tmp") : tmp;
}

// Deletes folders that earlier runs left behind. A folder goes only if its name has the prefix
// plus six characters, it is a real directory owned by this user, and stale() finds it abandoned.
// If temp cannot be opened the loop has nothing to visit, and a failed removal does not stop the
// sweep.
void remove_stale_folders(const fs::path& temp) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kFolderPrefix) || name.size() != kFolderPrefix.size() + 6) continue;
    struct stat st {};
    // lstat does not follow links, so a link with a fitting name is passed over.
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (!stale(entry.path())) continue;
    std::error_code gone;
    fs::remove_all(entry.path(), gone);
  }
}

Summarizer::~Summarizer() {
  // The order matters: the client is let go before its folder is removed, and the lock is closed
  // last so that another program's sweep keeps off the folder during the removal.
  held_.reset();
  if (folder_) {
    std::error_code ec;
    fs::remove_all(*folder_, ec);
  }
  if (in_use_fd_ >= 0) ::close(in_use_fd_);
}

std::optional<std::string> Summarizer::folder() const {
  // ask() holds this lock for a whole question, so a call made meanwhile waits until that question
  // is over.
  std::lock_guard<std::mutex> guard(lock_);
  return folder_;
}

// Expects lock_ to be held. held_ is set only after both the client and its session exist, so a
// failure leaves it empty and the next question tries again from the start.
Result<void, SummarizerError> Summarizer::start_client() {
  if (!folder_) {
    // A folder of the user's own: a fixed name in the shared temporary
    // folder could be made first, or linked elsewhere, by another user.
    fs::path tmp = temp_folder();
    std::string pattern = (tmp / "corvane-summarizer-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      return err(plain_error(fmt::format("cannot create the summarizer's folder in {}: {}", tmp.string(),
                                         std::generic_category().message(errno))));
    // Set before the lock file is made, so the destructor removes the folder even if that step
    // fails. Until the lock is taken, kLocklessGrace keeps other sweeps away.
    folder_ = pattern;
    // Held while this program lives, so that another's sweep leaves it.
    in_use_fd_ = ::open((fs::path(pattern) / kInUseFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
    if (in_use_fd_ >= 0) (void)::flock(in_use_fd_, LOCK_EX | LOCK_NB);
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(*folder_, ec);
  // The session gets the path with links resolved, or the path as made if resolving fails.
  std::string cwd = ec ? *folder_ : canonical.string();
  auto client = starter_(handler_, *folder_);
  if (!client.ok()) {
    auto e = agent_error(std::move(client).error());
    // Marks an error that came before any question was asked.
    e.starting = true;
    return err(std::move(e));
  }
  auto session = client.value()->new_bare_session(cwd);
  if (!session.ok()) {
    auto e = agent_error(std::move(session).error());
    e.starting = true;
    // Why it refused is often only on its error output: give it a moment.
    e.output = client.value()->last_error_lines(agent::StderrTail::kMaxLines, std::chrono::milliseconds(300));
    return err(std::move(e));
  }
  held_ = Held{std::move(client).value(), session.value().session_id, session.value().config_options};
  asked_ = 0;
  return Ok{};
}

// Needs a held client. Sets the model and thought level for this kind of question and returns the
// display name of the chosen model, or nullopt if no model choice matches. Options that are not a
// selection or have no category are left alone.
std::optional<std::string> Summarizer::choose_options(Kind kind, std::uint8_t wanted) {
  std::optional<std::string> model;
  // A copy: a change of one option hands back the new list of all.
  const std::vector<agent::ConfigOption> options = held_->options;
  for (const auto& option : options) {
    const auto* select = select_of(option);
    if (!select || !option.category) continue;
    std::string chosen = select->current;
    auto size_of = [](const agent::SelectChoice& c) { return model_tier(c.value + " " + c.name); };
    if (*option.category == "model") {
      if (kind == Kind::TurnSummary) {
        // The first small model is taken; if there is none, the current one stays.
        for (const auto& c : select->choices)
          if (size_of(c) == 0) {
            chosen = c.value;
            break;
          }
      } else if (kind == Kind::Explanation) {
        // An explanation aims one size below the wanted one: 2 becomes 1, 1 becomes 0, and 0 stays
        // 0, as taking one off would wrap round. The "default" entry is skipped, and without a
        // match the current model stays.
        std::uint8_t want = wanted == 0 ? 0 : static_cast<std::uint8_t>(wanted - 1);
        for (const auto& c : select->choices)
          if (c.value != "default" && size_of(c) == want) {
            chosen = c.value;
            break;
          }
      }
      for (const auto& c : select->choices)
        if (c.value == chosen) {
          model = c.name;
          break;
        }
    } else if (*option.category == "thought_level") {
      if (!select->choices.empty()) chosen = select->choices.front().value;
    }
    if (chosen == select->current) continue;
    // Its failure is ignored: the question is asked all the same. On success
    // the options kept follow the agent's, so that the next question starts
    // from the model really in force.
    auto changed = held_->client->set_config_option(held_->session, option.id, agent::ConfigValue(chosen));
    if (changed.ok()) held_->options = std::move(changed).value();
  }
  return model;
}

Result<Answer, SummarizerError> Summarizer::ask(std::string_view question, Kind kind, std::uint8_t wanted) {
  std::lock_guard<std::mutex> guard(lock_);
  // Counts questions begun, not answered. Starting afresh keeps one session from growing without
  // end.
  if (held_ && asked_ >= kQuestionsPerClient) held_.reset();
  if (!held_) CV_TRY(start_client());
  ++asked_;
  std::optional<std::string> model = choose_options(kind, wanted);
  // Comes after the options are set, so that text sent during those changes does not end up in
  // this answer.
  handler_->clear_reply();

  auto dog = std::make_shared<Watchdog>();
  std::shared_ptr<agent::AgentClient> client = held_->client;
  std::thread watch;
  try {
    // The limit starts to run here, so the time for starting the client and setting its options is
    // not counted.
    watch = platform::start_thread("summary-watch", [dog, client, limit = limit_] {
      std::unique_lock<std::mutex> g(dog->lock);
      if (!dog->done_cv.wait_for(g, limit, [&] { return dog->done; })) {
        dog->timed_out = true;
        client->kill();
      }
    });
  } catch (const std::system_error& e) {
    // Without the watchdog a question could wait for ever: it is not asked.
    return err(plain_error(fmt::format("cannot watch the summarizer's question: {}", e.what())));
  }
  auto outcome = client->prompt_text(held_->session, std::string(question));
  {
    std::lock_guard<std::mutex> g(dog->lock);
    // Set under the lock: otherwise the change could fall between the watcher's test and its
    // sleep, and the wake-up would be lost.
    dog->done = true;
  }
  dog->done_cv.notify_all();
  // After the join timed_out can no longer change, so the checks below see its final value.
  watch.join();

  // A prompt that failed for another reason keeps the client for the next question.
  if (!outcome.ok() && (dog->timed_out || dropped_connection(outcome.error()))) held_.reset();
  // Tested before the outcome, because killing the client also fails the prompt and the caller
  // should hear of the limit instead.
  if (dog->timed_out) {
    // Whole seconds are rounded down, so a limit of 500 ms would read as 0; it is shown as 1.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit_).count();
    return err(plain_error(fmt::format("no answer came within {} seconds", std::max<long long>(seconds, 1))));
  }
  if (!outcome.ok()) return err(agent_error(std::move(outcome).error()));
  return Answer{handler_->take_reply(), std::move(model)};
}

}  // namespace cv::core::summarizer
