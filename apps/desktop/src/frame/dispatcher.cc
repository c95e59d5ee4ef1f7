/*
 * Looks up commands by name and runs them in the caller, as a runtime task or as blocking work,
 * with one answer for each call. Calls that need the state and come too early are parked in
 * waiting_ until set_state runs them. Every path hands its result to a Responder, whose copies
 * share one slot, so the first answer wins and a call dropped unanswered still sends an error.
 */
#include "frame/dispatcher.h"

#include <malloc.h>

#include <algorithm>

#include <fmt/format.h>

#include "frame/panic.h"

namespace cv::desktop {

Reply Reply::json(const Json& value) {
  try {
    return {Kind::Json, value.dump()};
  } catch (const std::exception& e) {
    return error(std::string("JSON error: ") + e.what());
  }
}

// Shared by all copies of a Responder. When the last copy goes and nothing was sent, the
// destructor sends the fallback; it swallows exceptions because one leaving a destructor would end
// the program.
struct Responder::Slot {
  Send send;
  std::atomic<bool> sent{false};
  ~Slot() {
    if (!sent.exchange(true) && send) {
      try {
        send(Reply::error("the command ended without an answer"));
      } catch (...) {
      }
    }
  }
};

Responder::Responder(Send send) : slot_(std::make_shared<Slot>()) { slot_->send = std::move(send); }

namespace {

// An answer this large was built from as many copies of what it shows (a
// stream's comments folded, listed and written as JSON), most of them in
// blocks below the size the system hands out by itself. Freed, they stay
// in the allocator's heaps, scattered between live blocks, for as long as
// the program runs unless they are handed back.
constexpr std::size_t kLargeAnswerBytes = 1 << 20;

}  // namespace

void Responder::send(Reply reply) const {
  if (slot_->sent.exchange(true)) return;
  // The size is read before the move empties the reply, and the trim waits until send has
  // returned. A body of 1048576 bytes already counts as large.
  const bool large = reply.body.size() >= kLargeAnswerBytes;
  slot_->send(std::move(reply));
  if (large) malloc_trim(0);
}

void Responder::reply(const Result<Json, std::string>& result) const {
  if (result) {
    ok(result.value());
  } else {
    error(result.error());
  }
}

std::string unknown_command_text(std::string_view name) {
  return fmt::format("command {} not found", name);
}

// The pointer is borrowed from the context's share of the state, so it must not be kept longer
// than the context.
Result<const AppState*, std::string> CommandContext::require_state(const Args& args) const {
  if (!state) return err(args.refusal("state", "the program has not finished starting"));
  return state.get();
}

Dispatcher::Dispatcher(Runtime& runtime, std::shared_ptr<AppHandle> app)
    : runtime_(runtime), app_(std::move(app)) {}

void Dispatcher::add(std::string name, Entry entry) {
  if (!table_.emplace(name, std::move(entry)).second) {
    panic(fmt::format("command {} is registered twice", name));
  }
}

void Dispatcher::add_sync(std::string name, SyncCommand command, Starting starting) {
  add(std::move(name), Entry{Kind::Sync, std::move(command), {}, {}, starting});
}

void Dispatcher::add_async(std::string name, AsyncCommand command, Starting starting) {
  add(std::move(name), Entry{Kind::Async, {}, std::move(command), {}, starting});
}

void Dispatcher::add_future(std::string name, SyncCommand body) {
  // The body runs as a runtime task and its result is sent when it returns; an exception from it
  // takes the task's failure path in run_entry.
  add_async(std::move(name), [body = std::move(body)](const CommandContext& ctx, const Args& args, Responder reply) {
    reply.reply(body(ctx, args));
  });
}

void Dispatcher::add_blocking(std::string name, SyncCommand body) {
  add(std::move(name), Entry{Kind::Blocking, std::move(body), {}, {}});
}

void Dispatcher::add_blocking_bytes(std::string name, BytesCommand body) {
  add(std::move(name), Entry{Kind::Blocking, {}, {}, std::move(body)});
}

void Dispatcher::set_state(std::shared_ptr<const AppState> state) {
  state_.store(std::move(state));
  // A call that looked before the store waits in the list; one after finds
  // the state itself.
  std::vector<Waiting> held;
  {
    std::lock_guard hold(waiting_lock_);
    // The list is swapped out so that the calls run without the lock; a held command that itself
    // invokes another could otherwise block on it. They run in order of arrival, quick ones on
    // this thread.
    held.swap(waiting_);
  }
  for (Waiting& w : held) run_entry(*w.entry, std::move(w.args), std::move(w.reply));
}

CommandContext Dispatcher::context() const { return CommandContext{app_, state_.load(), &runtime_}; }

bool Dispatcher::invoke(const std::string& name, Json args, Responder reply) const {
  return run(name, Args(name, std::move(args)), std::move(reply));
}

// False means the name is unknown. The responder is then dropped unsent, so a caller that wants to
// give its own text must keep a copy.
bool Dispatcher::run(const std::string& name, Args args, Responder reply) const {
  auto it = table_.find(name);
  if (it == table_.end()) return false;
  const Entry& entry = it->second;
  if (entry.starting == Starting::Waits && holding_.load() && !state_.load()) {
    std::unique_lock hold(waiting_lock_);
    // The second look under the lock closes a gap: set_state may have stored the state and emptied
    // the list since the first look, and a call added now would wait for good.
    if (!state_.load()) {
      // Only a pointer to the entry is kept, so the entry must stay in place until the list is
      // run.
      waiting_.push_back(Waiting{&entry, std::move(args), std::move(reply)});
      return true;
    }
  }
  run_entry(entry, std::move(args), std::move(reply));
  return true;
}

void Dispatcher::run_entry(const Entry& entry, Args args, Responder reply) const {
  switch (entry.kind) {
    case Kind::Sync: {
      try {
        reply.reply(entry.sync(context(), args));
      } catch (...) {
        // A broken lock or another panic in a quick command still answers.
        std::exception_ptr e = std::current_exception();
        report_panic(panic_info(e));
        // The panic is reported first, then the caller gets a text with a task number of its own,
        // as a failed task would.
        reply.error(task_panic_text(runtime_.new_task_number(), e));
      }
      break;
    }
    case Kind::Async: {
      // The task takes copies of the command, context and responder, since it may run after this
      // call has returned. Both callbacks share one slot, so a failure after an answer sends
      // nothing more.
      auto command = entry.async;
      runtime_.spawn(
          [command, ctx = context(), a = std::move(args), reply] { command(ctx, a, reply); },
          [reply](std::string text) { reply.error(std::move(text)); });
      break;
    }
    case Kind::Blocking: {
      // add_blocking_bytes fills only this field and leaves sync empty, so it must be tested
      // before sync is used.
      if (entry.bytes) {
        auto bytes = entry.bytes;
        runtime_.spawn_blocking<std::string>(
            [bytes, ctx = context(), a = std::move(args)] { return bytes(ctx, a); },
            [reply](Result<std::string, std::string> r) {
              reply.send(r ? Reply::bytes(std::move(r).value()) : Reply::error(std::move(r).error()));
            });
        break;
      }
      auto body = entry.sync;
      runtime_.spawn_blocking<Json>(
          [body, ctx = context(), a = std::move(args)] { return body(ctx, a); },
          [reply](Result<Json, std::string> r) { reply.reply(r); });
      break;
    }
  }
}

std::optional<Dispatcher::Kind> Dispatcher::kind_of(const std::string& name) const {
  auto it = table_.find(name);
  if (it == table_.end()) return std::nullopt;
  return it->second.kind;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : table_) out.push_back(name);
  // Sorted so that the result does not depend on the table's own order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace cv::desktop
