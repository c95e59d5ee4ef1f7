/*
 * Turns event payload structs into JSON through one to_json overload per record, without shared
 * state. Optional strings go through opt, so an absent value still leaves its key in place as
 * null. The sync status is a variant: its state key names the alternative held, and that decides
 * which other keys follow.
 */
#include "records/event_payloads.h"

namespace cv::desktop {
namespace {

// An optional holding an empty string stays "", and only one without a value becomes null.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Gathers the call operators of several lambdas into one visitor. std::visit then picks by the
// alternative's type, and an alternative without a matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Json to_json(const AgentDelta& d) {
  return Json{{"stream", d.stream},
              {"turn", d.turn},
              {"block", d.block},
              {"kind", d.kind == DeltaKind::Message ? "message" : "thought"},
              {"text", d.text}};
}

Json to_json(const PermissionView& p) {
  Json options = Json::array();
  for (const auto& o : p.options) {
    options.push_back(Json{{"optionId", o.option_id}, {"name", o.name}, {"kind", o.kind}});
  }
  return Json{{"id", p.id},         {"stream", p.stream},          {"turn", p.turn},
              {"callId", p.call_id}, {"title", p.title},           {"toolKind", opt(p.tool_kind)},
              {"options", options},  {"plan", opt(p.plan)}};
}

Json to_json(const TurnOutcome& t) {
  return Json{{"stream", t.stream},
              {"turn", t.turn},
              {"stopReason", opt(t.stop_reason)},
              {"error", opt(t.error)},
              {"changedFiles", t.changed_files},
              {"skipped", t.skipped}};
}

Json to_json(const WorkspaceState& w) {
  return Json{{"workspace", w.workspace}, {"branch", opt(w.branch)},
              {"target", opt(w.target)},  {"stream", opt(w.stream)},
              {"branchTaken", w.branch_taken}, {"digest", w.digest}};
}

Json to_json(const Notice& n) {
  return Json{{"stream", n.stream}, {"kind", n.kind}, {"title", n.title}, {"body", n.body}};
}

// An empty vector gives [], never null.
Json to_json(const std::vector<Notice>& notices) {
  Json list = Json::array();
  for (const auto& n : notices) list.push_back(to_json(n));
  return list;
}

Json to_json(const SyncStatus& s) {
  return std::visit(
      Overloaded{
          [](const sync_state::Local&) { return Json{{"state", "local"}}; },
          [](const sync_state::Online& o) {
            Json j{{"state", "online"}, {"server", o.server}, {"streams", o.streams}};
            // Unlike the optionals above, refused and held are left out when empty or false, so a
            // pass with nothing refused carries just state, server and streams.
            if (!o.refused.empty()) j["refused"] = o.refused;
            if (o.held) j["held"] = true;
            return j;
          },
          [](const sync_state::Offline& o) {
            return Json{{"state", "offline"}, {"server", o.server}, {"error", o.error}};
          },
          [](const sync_state::SignedOut& o) {
            return Json{{"state", "signedOut"}, {"server", o.server}, {"error", o.error}};
          },
      },
      s);
}

}  // namespace cv::desktop
