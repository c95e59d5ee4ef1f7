// The program's own git work that changes a checkout (a landing, a rebase,
// the merge queue's step) while it runs: one at a time in a checkout, known
// to every caller, and told to a listener as it starts and ends so that
// every page can show it. Any thread; its own lock.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/platform/named_mutex.h"
#include "cv/platform/result.h"

namespace cv::core::track {

struct WorkUnderWay {
  std::string stream;
  // What runs, as a phrase that starts a sentence in lower case:
  // "the landing of feature/x".
  std::string what;
};

class CheckoutWork {
 public:
  // Hears a checkout's work start (`running`) and end; called outside the
  // registry's lock.
  using Listener = std::function<void(const std::string& workspace, const WorkUnderWay& work, bool running)>;

  // Ends the work when it goes out of scope.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept : owner_(o.owner_), workspace_(std::move(o.workspace_)) { o.owner_ = nullptr; }
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    ~Hold() { release(); }
    // Ends the work now.
    void release();

   private:
    friend class CheckoutWork;
    Hold(CheckoutWork* owner, std::string workspace) : owner_(owner), workspace_(std::move(workspace)) {}
    CheckoutWork* owner_ = nullptr;
    std::string workspace_;
  };

  // Starts `work` in the checkout; refused with busy_text while other work
  // runs there. Work the same thread already runs there goes on as part of
  // it (the queue's step lands through the landing's own steps).
  Result<Hold, CoreError> begin(std::string_view workspace, WorkUnderWay work);
  std::optional<WorkUnderWay> under_way(std::string_view workspace) const;
  void listen(Listener listener);

 private:
  void end(const std::string& key);
  struct Running {
    WorkUnderWay work;
    std::thread::id by;
    int depth = 1;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Running> running_;
  Listener listener_;
};

// The refusal of a command that would change a checkout while `work` runs.
std::string busy_text(const WorkUnderWay& work);

// The engine's registry; the engine lock is taken only to find it.
CheckoutWork& checkout_work(Engine& engine, platform::NamedMutex& lock);

// Refuses, with busy_text, while work runs in the checkout.
Result<void, CoreError> refuse_while_busy(Engine& engine, platform::NamedMutex& lock, std::string_view workspace);

}  // namespace cv::core::track
