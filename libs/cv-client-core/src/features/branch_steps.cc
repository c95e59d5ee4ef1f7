#include "cv/core/features/branch_steps.h"

#include <cstdint>
#include <map>
#include <utility>

#include "cv/core/engine.h"
#include "cv/log/id.h"

namespace cv::core::branch_steps {

namespace {

struct StepFacts {
  std::optional<std::string> continues;
  std::optional<std::string> project;
  std::optional<std::string> branch;
  std::uint64_t took_or_created = 0;
  std::uint64_t created = 0;
};

// Valid while the number of streams and the total of their events stay the
// same: any sealed StreamMeta raises the total.
struct StepFactsMemo {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> key;
  std::map<std::string, StepFacts> facts;
};

const std::map<std::string, StepFacts>& step_facts(const Engine& engine) {
  std::uint64_t events = 0;
  for (const auto& entry : engine.streams) events += entry.second.size();
  const std::pair<std::uint64_t, std::uint64_t> key{engine.streams.size(), events};
  auto& memo = engine.memo<StepFactsMemo>();
  if (memo.key == key) return memo.facts;
  memo.facts.clear();
  for (const auto& [sid, s] : engine.streams) {
    auto meta = lib::latest_meta(s);
    if (!meta) continue;
    const std::uint64_t created = s.first() ? s.first()->header().hlc.wall_ms : 0;
    memo.facts.emplace(id::to_text(sid),
                       StepFacts{meta->continues, meta->project, meta->branch, meta->took_branch_ms.value_or(created),
                                 created});
  }
  memo.key = key;
  return memo.facts;
}

}  // namespace

std::optional<Chain> chain_of(const Engine& engine, std::string_view id) {
  const auto& facts = step_facts(engine);
  auto asked = facts.find(std::string(id));
  if (asked == facts.end() || !asked->second.branch) return std::nullopt;

  std::vector<std::pair<const std::string*, const StepFacts*>> members{{&asked->first, &asked->second}};
  // The list grows while it is walked: each new member brings its own links.
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto [c_id, c] = members[i];
    for (const auto& [e_id, e] : facts) {
      if (e.project != c->project || e.branch != c->branch) continue;
      if (c->continues != e_id && e.continues != *c_id) continue;
      bool known = false;
      for (const auto& m : members) known = known || *m.first == e_id;
      if (!known) members.emplace_back(&e_id, &e);
    }
  }
  if (members.size() < 2) return std::nullopt;

  Chain chain;
  const StepFacts* best = nullptr;
  for (const auto& [m_id, m] : members) {
    chain.members.push_back(*m_id);
    // An equal pair replaces the one kept.
    if (!best || std::pair{m->took_or_created, m->created} >= std::pair{best->took_or_created, best->created}) {
      best = m;
      chain.holder = *m_id;
    }
  }
  return chain;
}

std::optional<std::string> branch_taken_by(const Engine& engine, std::string_view id) {
  auto chain = chain_of(engine, id);
  if (!chain || chain->holder == id) return std::nullopt;
  return std::move(chain->holder);
}

std::vector<std::string> other_steps(const Engine& engine, std::string_view id) {
  auto chain = chain_of(engine, id);
  if (!chain || chain->holder != id) return {};
  std::vector<std::string> out;
  for (auto& m : chain->members)
    if (m != id) out.push_back(std::move(m));
  return out;
}

}  // namespace cv::core::branch_steps
