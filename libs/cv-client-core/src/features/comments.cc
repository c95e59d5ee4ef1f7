#include "cv/core/features/comments.h"

#include <algorithm>

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/core/features/branch_steps.h"
#include "cv/log/id.h"

namespace cv::core::comments {

Threads fold(const log::Stream& stream) {
  Threads out;
  for (const model::Event& e : stream.of_kind(model::KnownKind::Comment)) {
    auto c = lib::decode_held<model::Comment>(stream, e);
    if (!c) continue;
    const std::string& by = e.header().author;
    if (c->op == "add") {
      if (!c->anchor || out.contains(c->comment_id)) continue;
      ThreadState st;
      st.author = by;
      st.body = c->body.value_or("");
      st.anchor = std::move(*c->anchor);
      st.parent = std::move(c->parent);
      st.asked_by = std::move(c->asked_by);
      st.agent = c->agent;
      st.created_ms = e.header().hlc.wall_ms;
      out.emplace(std::move(c->comment_id), std::move(st));
      continue;
    }
    auto it = out.find(c->comment_id);
    if (it == out.end()) continue;
    ThreadState& st = it->second;
    // Only the author changes or removes a comment; an event of anyone else
    // (pulled from another computer, say) leaves it as it is.
    if (c->op == "edit" && by == st.author) {
      st.body = c->body.value_or("");
      st.edited = true;
    } else if (c->op == "delete" && by == st.author) {
      st.deleted = true;
    } else if (c->op == "resolve" || c->op == "reopen") {
      // Anyone resolves a thread; the state lives on its root.
      auto root = out.find(st.parent.value_or(it->first));
      if (root == out.end()) continue;
      if (c->op == "resolve") root->second.resolved_by = by;
      else root->second.resolved_by.reset();
    }
  }
  // A reply shows its root's resolution; a reply whose parent is not a root
  // shows none.
  std::map<std::string_view, const std::optional<std::string>*> roots;
  for (const auto& [cid, st] : out)
    if (!st.parent) roots.emplace(cid, &st.resolved_by);
  for (auto& [cid, st] : out) {
    if (!st.parent) continue;
    auto root = roots.find(*st.parent);
    st.resolved_by = root == roots.end() ? std::nullopt : *root->second;
  }
  return out;
}

Result<Threads, CoreError> threads(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  return fold(*s);
}

std::vector<std::string> streams_to_search(const Engine& engine, std::string_view stream) {
  std::vector<std::string> out{std::string(stream)};
  // Chains know streams by their canonical id text.
  if (auto s = engine.stream(stream)) {
    for (auto& other : branch_steps::other_steps(engine, id::to_text((*s)->id()))) out.push_back(std::move(other));
  }
  return out;
}

Result<std::vector<CommentThread>, CoreError> list_comments(const Engine& engine, std::string_view stream) {
  const std::vector<std::string> search = streams_to_search(engine, stream);
  std::vector<CommentThread> out;
  for (std::size_t i = 0; i < search.size(); ++i) {
    auto folded = threads(engine, search[i]);
    if (!folded) {
      if (i == 0) return err(std::move(folded).error());
      continue;
    }
    for (auto& [cid, st] : *folded) {
      if (st.deleted) continue;
      out.push_back({cid, std::move(st.author), std::move(st.body), std::move(st.anchor), st.created_ms, st.edited,
                     std::move(st.resolved_by), std::move(st.parent), st.agent, std::move(st.asked_by)});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CommentThread& a, const CommentThread& b) { return a.created_ms < b.created_ms; });
  return out;
}

}  // namespace cv::core::comments
