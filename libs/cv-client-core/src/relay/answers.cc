// The answers to the bridge's asks: the tool server entry and, for Claude,
// the system prompt and plugin folder of a session; the instructions and
// the stream's news before a prompt. They look the stream up, never make it.
#include <filesystem>

#include "cv/core/mcp/endpoint.h"
#include "cv/core/relay/relayed.h"
#include "cv/core/tracking/branch_following.h"
#include "cv/core/tracking/branch_start.h"

namespace cv::core::relayed {

namespace {

std::string joined(const std::vector<std::string>& paragraphs) {
  std::string out;
  for (const auto& p : paragraphs) {
    if (!out.empty()) out += " ";
    out += p;
  }
  return out;
}

}  // namespace

// Finds the stream for the folder's checkout, or nothing when it is no repository, has no identity
// or has no stream. The engine lock is taken only once the repository is identified and is
// released on return, before instructions() takes it.
std::optional<std::string> folder_stream(Relayed& r, const std::string& folder) {
  auto repo = git::Repo::open(folder);
  if (!repo) return std::nullopt;
  auto identity = repo->identity();
  if (!identity) return std::nullopt;
  auto g = platform::lock_named(*r.engine_lock);
  auto branch = repo->current_branch();
  if (!branch) return std::nullopt;
  // The outer value says whether the branch could be read, the inner one whether there is a
  // branch. Without one, a stream still pending for this working folder is used.
  if (*branch) return track::stream_on_branch(*r.engine, identity->id, repo->root.string(), **branch);
  auto waiting = track::pending_workspace_stream(*r.engine, repo->root.string());
  if (!waiting) return std::nullopt;
  return *waiting;
}

// Builds the text one paragraph per entry, for the callers to join. With for_session set, the
// paragraph about the guide tool is left out.
std::vector<std::string> instructions(Relayed& r, const std::optional<std::string>& stream,
                                      const std::optional<std::string>& client, bool for_session) {
  std::vector<std::string> out;
  out.push_back("You are working in " + client.value_or("another editor") +
                ". Corvane records this session: each prompt goes to the Corvane stream of the branch the "
                "checkout has checked out, where teammates can follow and review the work.");
  if (stream) {
    // The summary is moved out under the lock, so the sentences are put together without holding
    // it. A stream id that is not in the list adds no sentence.
    std::optional<StreamSummary> found;
    {
      auto g = platform::lock_named(*r.engine_lock);
      for (auto& s : r.engine->list_streams())
        if (s.id == *stream) found = std::move(s);
    }
    if (found && found->branch && found->target)
      out.push_back("Now that is stream " + *stream + ", on branch " + *found->branch + ", which lands on " +
                    *found->target + ".");
    else if (found)
      out.push_back("Now that is stream " + *stream + ".");
  }
  out.push_back(
      "Commits on the branch are linked to its stream automatically: write ordinary commit messages without "
      "stream ids.");
  // The tools are described only when there is an endpoint to serve them.
  if (r.agents->endpoint()) {
    out.push_back(
        "The corvane MCP server tells you about the stream (stream_info) and where its review stands "
        "(review_status), reads and searches the project's other streams (list_streams, read_stream, "
        "search_streams), tells which stream made some lines of a file and why (why), and shows or changes the "
        "merge queue when asked (merge_queue).");
    if (!for_session)
      out.push_back(
          "Its guide tool holds Corvane's instructions: read guide(commit-message) before writing a commit "
          "message, guide(corvane-help) when asked how Corvane works, and guide(corvane-policy) before writing a "
          "review policy, the repository's or the author's own.");
  }
  return out;
}

relay::SessionAddOns answer_session(Relayed& r, const relay::SessionAsk& ask) {
  // answer_prompt() builds the same key, so relay r1 in /w/app is r1:/w/app in both, and a later
  // prompt updates the stream behind the entry handed out here.
  const std::string key = ask.relay + ":" + ask.cwd;
  auto stream = folder_stream(r, ask.cwd);
  relay::SessionAddOns out;
  if (auto endpoint = r.agents->endpoint()) {
    // The server entry is handed out even without a stream; a prompt can set one later under the
    // same key.
    if (stream) endpoint->set_relayed(key, *stream);
    out.mcp_servers.push_back(endpoint->relay_server_entry(key));
  }
  if (ask.claude) {
    // Stays an empty object when there is no plugin folder. keep_own() looks for claudeCode,
    // options, plugins and path by these names, so a change of shape here must be made there too.
    nlohmann::json code = nlohmann::json::object();
    if (auto folder = r.agents->plugin_folder())
      code["options"] = {{"plugins", nlohmann::json::array({{{"type", "local"}, {"path", folder->string()}}})}};
    out.meta = nlohmann::json{{"systemPrompt", {{"append", joined(instructions(r, stream, ask.client, true))}}},
                              {"claudeCode", std::move(code)}};
  }
  return out;
}

relay::PromptAddOns answer_prompt(Relayed& r, const relay::PromptAsk& ask) {
  const std::string key = ask.relay + ":" + ask.cwd;
  auto stream = folder_stream(r, ask.cwd);
  auto endpoint = r.agents->endpoint();
  // Set again at each prompt, because the checkout may have moved to another branch since the
  // session began.
  if (stream && endpoint) endpoint->set_relayed(key, *stream);
  relay::PromptAddOns out;
  // Claude gets its instructions through the system prompt in answer_session(), so only other
  // clients get them as a block, and only with the first prompt.
  if (ask.first && !ask.claude) out.blocks.push_back(joined(instructions(r, stream, ask.client, false)));
  if (stream) {
    if (auto source = r.agents->context_source()) {
      auto context = source->stream_context(*stream, session_key(ask.session));
      // A source with nothing to say for this session adds no block.
      if (context && context->text) out.blocks.push_back(*context->text);
    }
  }
  return out;
}

}  // namespace cv::core::relayed
