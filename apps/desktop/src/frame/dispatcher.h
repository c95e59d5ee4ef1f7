// The command dispatcher: the one handler through which every command of the
// interface is reached by its exact name, with its arguments as a JSON object
// and exactly one reply (a JSON value, raw bytes or an error text). Command
// modules register their commands here once, before the interface connects:
//   dispatcher.add_sync("name", fn)      runs inside the dispatch call
//   dispatcher.add_async("name", fn)     a future on the runtime's core pool
//   dispatcher.add_future("name", fn)    the same, for a body that returns its reply
//   dispatcher.add_blocking("name", fn)  a body on the blocking pool
//   dispatcher.add_blocking_bytes(...)  the same, for a body whose reply is raw bytes
// Once hold_until_state() is called, a call made before start-up has
// registered the AppState waits for it and runs then, unless its command was
// registered to answer while starting (Starting::Answers: its body needs
// nothing of the state). Without it such a call runs at once and its command
// refuses it.
// invoke() is safe from any thread once registration is over.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/app_handle.h"
#include "frame/app_state.h"
#include "frame/args.h"
#include "frame/runtime.h"

namespace cv::desktop {

// One reply: a JSON value (already written), raw bytes, or an error text.
struct Reply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string body;
  static Reply json(const Json& value);  // a writer failure becomes its error text
  static Reply bytes(std::string data) { return {Kind::Bytes, std::move(data)}; }
  static Reply error(std::string text) { return {Kind::Error, std::move(text)}; }
};

// The reply handle of one call. Copies share one slot: the first reply goes
// out, later ones are dropped, and a call whose every copy is gone without a
// reply answers "the command ended without an answer".
class Responder {
 public:
  using Send = std::function<void(Reply)>;
  explicit Responder(Send send);
  void send(Reply reply) const;
  void ok(const Json& value) const { send(Reply::json(value)); }
  void error(std::string text) const { send(Reply::error(std::move(text))); }
  void reply(const Result<Json, std::string>& result) const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

// The text the interface gets for a name that is no command.
std::string unknown_command_text(std::string_view name);

// What a command reaches besides its arguments.
struct CommandContext {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<const AppState> state;  // null until start-up registered it
  Runtime* runtime = nullptr;
  // The registered AppState, or the refusal of a call made before.
  Result<const AppState*, std::string> require_state(const Args& args) const;
};

class Dispatcher {
 public:
  using SyncCommand = std::function<Result<Json, std::string>(const CommandContext&, const Args&)>;
  using AsyncCommand = std::function<void(const CommandContext&, const Args&, Responder)>;
  using BytesCommand = std::function<Result<std::string, std::string>(const CommandContext&, const Args&)>;

  Dispatcher(Runtime& runtime, std::shared_ptr<AppHandle> app);

  enum class Starting { Waits, Answers };
  void add_sync(std::string name, SyncCommand command, Starting starting = Starting::Waits);
  void add_async(std::string name, AsyncCommand command, Starting starting = Starting::Waits);
  void add_future(std::string name, SyncCommand body);
  void add_blocking(std::string name, SyncCommand body);
  void add_blocking_bytes(std::string name, BytesCommand body);

  // Calls that need the state wait for it from now on.
  void hold_until_state() { holding_.store(true); }
  // Registers the state every command receives (start-up's last step) and
  // runs the calls that waited for it, in the order they came.
  void set_state(std::shared_ptr<const AppState> state);
  // None until start-up has set it.
  std::shared_ptr<const AppState> state() const { return state_.load(); }

  // True when `name` is a command: its reply then comes from the command.
  // False for any other name; the call is dropped and the caller answers
  // with unknown_command_text.
  bool invoke(const std::string& name, Json args, Responder reply) const;

  std::vector<std::string> names() const;

  // How a command runs: inside the dispatch call, as a future on the core
  // pool, or on the blocking pool. None for a name that is no command.
  enum class Kind { Sync, Async, Blocking };
  std::optional<Kind> kind_of(const std::string& name) const;

 private:
  struct Entry {
    Kind kind;
    SyncCommand sync;
    AsyncCommand async;
    BytesCommand bytes;
    Starting starting = Starting::Waits;
  };
  struct Waiting {
    const Entry* entry;
    Args args;
    Responder reply;
  };
  void add(std::string name, Entry entry);
  bool run(const std::string& name, Args args, Responder reply) const;
  void run_entry(const Entry& entry, Args args, Responder reply) const;
  CommandContext context() const;

  Runtime& runtime_;
  std::shared_ptr<AppHandle> app_;
  std::atomic<std::shared_ptr<const AppState>> state_;
  std::unordered_map<std::string, Entry> table_;
  std::atomic<bool> holding_{false};
  mutable std::mutex waiting_lock_;
  mutable std::vector<Waiting> waiting_;
};

}  // namespace cv::desktop
