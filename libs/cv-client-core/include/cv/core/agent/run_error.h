// AgentRunError: the one error of every agent-engine operation. It carries a
// sentence of its own or the text of a neighbour's error, shown unchanged.
// Commands hand text() to the interface. A plain value, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cv/agent/error.h"
#include "cv/git/git_error.h"

namespace cv::core::agent {

class AgentRunError {
 public:
  enum class Kind {
    Core, NoRepository, Busy, SubagentsWorking, EmptyPrompt, Git, Agent, Workspace, Attachment,
    UnknownSetting, StepMoved, NotSetUp, SetupFailed, CannotRun, NoHistory, RequestGone, Edit, CannotStart,
    SummarizerCannotStart, Landed, OffBranch, AgentElsewhere, AgentMidOperation
  };
  // Core and Edit keep the wrapped error's text until those errors exist here.
  static AgentRunError core(std::string text) { return {Kind::Core, std::move(text)}; }
  static AgentRunError git(const cv::git::GitError& e);
  static AgentRunError agent(const cv::agent::AgentError& e) { return {Kind::Agent, e.text()}; }
  static AgentRunError workspace(std::string system_text) { return {Kind::Workspace, std::move(system_text)}; }
  static AgentRunError attachment(std::string t) { return {Kind::Attachment, std::move(t)}; }
  static AgentRunError unknown_setting(std::string t) { return {Kind::UnknownSetting, std::move(t)}; }
  static AgentRunError step_moved(std::string title) { return {Kind::StepMoved, std::move(title)}; }
  static AgentRunError not_set_up(std::string id) { return {Kind::NotSetUp, std::move(id)}; }
  static AgentRunError setup_failed(std::string t) { return {Kind::SetupFailed, std::move(t)}; }
  static AgentRunError cannot_run(std::string name, std::string reason) {
    AgentRunError e{Kind::CannotRun, std::move(name)};
    e.second_ = std::move(reason);
    return e;
  }
  // The stream's agent (by its name) was started but did not come up: what
  // went wrong in words, the lines of its error output that report errors
  // (not its debug and progress lines), and what to do. `output` is its
  // error output, oldest line first; an exit brings its own. `node_lack`
  // is what this computer is known to lack of the Node.js the agent needs
  // ("Node.js 22 or newer; this computer has 20.20.2"): it leads then,
  // whatever the agent said.
  static AgentRunError cannot_start(std::string name, const cv::agent::AgentError& why,
                                    std::vector<std::string> output = {},
                                    std::optional<std::string> node_lack = std::nullopt);
  // The same for the agent that writes lessons and summaries, which the user
  // does not choose.
  static AgentRunError summarizer_cannot_start(const cv::agent::AgentError& why,
                                               std::vector<std::string> output = {},
                                               std::optional<std::string> node_lack = std::nullopt);
  static AgentRunError subagents_working(std::size_t n) {
    AgentRunError e{Kind::SubagentsWorking, {}};
    e.count_ = n;
    return e;
  }
  static AgentRunError edit(std::string t) { return {Kind::Edit, std::move(t)}; }
  // A change of the stream's checkout refused because the stream landed:
  // `why` says what the change would do to the landed work.
  static AgentRunError landed(std::string why) { return {Kind::Landed, std::move(why)}; }
  // Refused because the checkout is not on the stream's `branch`; `doing`
  // names what the switch back would allow ("edit the stream's files").
  static AgentRunError off_branch(std::string branch, std::string doing) {
    AgentRunError e{Kind::OffBranch, std::move(branch)};
    e.second_ = std::move(doing);
    return e;
  }
  // A prompt refused because the agent would work in a checkout that stands
  // on `current` (none: a detached HEAD), not on the stream's `branch`.
  static AgentRunError agent_elsewhere(std::optional<std::string> current, std::string branch) {
    AgentRunError e{Kind::AgentElsewhere, current.value_or("a detached HEAD")};
    e.second_ = std::move(branch);
    return e;
  }
  // The same while a rebase, merge, cherry-pick, revert, git am or bisect
  // holds the checkout: a switch would break it, so the way on is to end it
  // (`way`), then switch unless it ends on `branch` by itself (`back`).
  // `place` is where the checkout stands (a rebase's branch, though git
  // stands on none), `doing` the operation as the branch bar words it
  // ("rebasing onto main"), `middle` what it is in the middle of ("a rebase
  // onto main").
  struct MidOperation {
    std::string place, doing, way, middle;
    bool back = false;
  };
  static AgentRunError agent_mid_operation(MidOperation op, std::string branch) {
    AgentRunError e{Kind::AgentMidOperation, std::move(op.place)};
    e.second_ = std::move(branch);
    e.third_ = std::move(op.doing);
    e.way_ = std::move(op.way);
    e.middle_ = std::move(op.middle);
    e.same_ = op.back;
    return e;
  }
  static AgentRunError plain(Kind k) { return {k, {}}; }

  Kind kind() const { return kind_; }
  std::string text() const;
  // AgentElsewhere and AgentMidOperation: where the checkout stands, in words
  // for someone who is not at it ("on main", "in the middle of a rebase").
  std::string checkout_place() const;

 private:
  AgentRunError(Kind k, std::string t) : kind_(k), first_(std::move(t)) {}
  std::string quoted_text() const;
  Kind kind_;
  std::string first_;
  std::string second_;
  std::string third_;
  std::string way_;
  std::string middle_;
  bool same_ = false;
  std::vector<std::string> lines_;
  std::size_t count_ = 0;
};

}  // namespace cv::core::agent
