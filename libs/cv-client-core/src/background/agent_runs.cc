// The runs of a stream folded from its events. Events from other devices
// may arrive out of order, so every rule decides by stamp (wall clock, then
// device sequence) rather than by the order of folding.
#include "cv/core/background/agent_runs.h"

#include <algorithm>
#include <map>
#include <set>

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/core/utf8_text.h"
#include "cv/log/id.h"
#include "cv/model/payload.h"
#include "cv/model/records.h"
#include "cv/platform/json_null.h"
#include "cv/platform/outside_json.h"

namespace cv::core::agent_runs {

namespace mk = model;
using mk::KnownKind;

namespace {

// A run's earliest output holding this phrase marks a background launch. view_of and followed_runs
// both search for it, so they must go on using the same text.
constexpr std::string_view kLaunchPhrase = "Workflow launched in background. Task ID: ";
constexpr std::size_t kHeadlineChars = 120;
constexpr std::size_t kResultBytes = 4096;

// Member order carries the rule: the defaulted comparison looks at wall first and at seq only on a
// tie, so {5, 9} comes before {6, 1}.
struct Stamp {
  std::uint64_t wall = 0;
  std::uint64_t seq = 0;
  auto operator<=>(const Stamp&) const = default;
};
// Starting value of RecordedRun::started. Every ordinary stamp is below it, so the first event
// folded for a run is taken as its start.
constexpr Stamp kLatest{UINT64_MAX, UINT64_MAX};

template <class T>
struct Stamped {
  T value;
  Stamp at;
};

// Fields fold in two directions. The start, event, turn, tool and first output come from the
// earliest event that gives them, while title, input and result come from the latest, and each
// Stamped value keeps its own stamp.
struct RecordedRun {
  std::string tool;
  std::string event;
  std::string turn;
  Stamp started = kLatest;
  std::optional<Stamped<std::pair<std::string, std::optional<std::string>>>> result;  // status, output
  std::optional<Stamped<std::string>> title;
  std::optional<Stamped<std::string>> input;
  // Two levels of optional: the outer one is empty until a tool result has been folded, the inner
  // one is empty when the earliest result had no output.
  std::optional<Stamped<std::optional<std::string>>> first_output;
  mk::DeviceId first_device;
};

// What the child calls of one parent have shown. It is keyed by the parent's call id and may exist
// before, or without, a recorded run for that parent.
struct RunActivity {
  // A set, so a child call folded twice counts as one step.
  std::set<std::string> steps;
  std::optional<Stamped<std::string>> doing;
  std::uint64_t heard_ms = 0;
};

struct RecordedRuns {
  std::optional<log::Frontier> frontier;
  std::map<std::string, RecordedRun> runs;
  std::map<std::string, RunActivity> activity;
  std::map<std::string, std::pair<std::uint64_t, std::optional<std::string>>> turn_ends;
  std::map<std::string, std::string> turn_prompts;
  std::map<std::string, std::string> turn_sessions;
};

// Keeps the fold of each stream between queries, so a later query only has to fold the events that
// are new since the stored frontier.
struct RunsMemo {
  std::map<mk::StreamId, RecordedRuns> streams;
};

bool is_run_tool(const std::optional<std::string>& name) {
  return name && (*name == "Task" || *name == "Agent" || *name == "Workflow");
}

// A payload that does not decode becomes nullopt, and apply then leaves the fold as it was.
template <class R>
std::optional<R> decode(const mk::Bytes& bytes) {
  auto r = mk::event::decode_payload<R>(bytes);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

std::string trim_ws(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  std::size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  std::size_t b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

// Picks the first line that is not blank, trimmed and shortened. For "\n  Fix tests\nmore" the
// first piece is empty and skipped, and the result is "Fix tests"; text with blank lines only
// gives an empty string.
std::string headline(std::string_view text) {
  while (true) {
    std::size_t nl = text.find('\n');
    std::string piece = trim_ws(text.substr(0, nl));
    if (!piece.empty()) {
      std::string_view head = first_chars(piece, kHeadlineChars);
      return head.size() < piece.size() ? std::string(head) + "\u2026" : piece;
    }
    if (nl == std::string_view::npos) return {};
    text.remove_prefix(nl + 1);
  }
}

// Cut to at most `limit` bytes at a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t limit) {
  // Short text returns here, which also keeps text[end] below in range.
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. If it is a UTF-8 continuation byte the cut would split a
  // character, so end moves back to the lead byte: "abcé" is 5 bytes, and a limit of 4 gives
  // "abc".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Credits a child call to its parent. A tool result passes a null title, so it only moves heard_ms
// forward and adds no step. A call naming itself as parent is ignored.
void touch_activity(RecordedRuns& r, const std::optional<std::string>& parent, const std::string& call,
                    std::uint64_t wall, Stamp at, const std::string* title) {
  if (!parent || *parent == call) return;
  auto& a = r.activity[*parent];
  a.heard_ms = std::max(a.heard_ms, wall);
  if (!title) return;
  a.steps.insert(call);
  // An empty title still counts as a step above but does not wipe the last known activity.
  if (!title->empty() && (!a.doing || a.doing->at <= at)) a.doing = Stamped<std::string>{*title, at};
}

// Both calls and results come through here, so a run exists whichever is folded first. If a result
// stamped 500 is folded and then its call stamped 400, the start moves back to 400 and event, turn
// and tool are replaced by those of the call.
RecordedRun& touch_run(RecordedRuns& r, const std::string& call, Stamp at, const mk::Event& e,
                       const std::string& turn, const std::optional<std::string>& tool) {
  auto& run = r.runs[call];
  if (at < run.started) {
    run.started = at;
    run.event = e.id().to_hex();
    run.turn = turn;
    run.tool = tool.value_or("");
  }
  return run;
}

// Missing and empty values are passed over, so a result without a title or input does not erase
// what the call supplied. On equal stamps the value folded last wins.
void keep_latest(std::optional<Stamped<std::string>>& slot, const std::optional<std::string>& v, Stamp at) {
  if (v && !v->empty() && (!slot || slot->at <= at)) slot = Stamped<std::string>{*v, at};
}

void apply(RecordedRuns& r, const mk::Event& e, const mk::Bytes& bytes) {
  const Stamp at{e.hlc().wall_ms, e.device_seq()};
  if (e.kind() == mk::Kind(KnownKind::TurnStart)) {
    // Only non-empty sessions are stored, so a turn found in turn_sessions has a session that can
    // be used.
    if (auto t = decode<mk::TurnStart>(bytes); t && t->session && !t->session->empty())
      r.turn_sessions[t->turn_id] = *t->session;
  } else if (e.kind() == mk::Kind(KnownKind::TurnEnd)) {
    if (auto t = decode<mk::TurnEnd>(bytes)) r.turn_ends[t->turn_id] = {e.hlc().wall_ms, t->stop_reason};
  } else if (e.kind() == mk::Kind(KnownKind::Prompt)) {
    if (auto p = decode<mk::Prompt>(bytes); p && !r.turn_prompts.count(p->turn_id))
      r.turn_prompts[p->turn_id] = headline(p->text);
  } else if (e.kind() == mk::Kind(KnownKind::ToolCall)) {
    auto c = decode<mk::ToolCall>(bytes);
    if (!c) return;
    // Comes before the tool check because ordinary tools, which are not runs themselves, are the
    // steps of their parent run.
    touch_activity(r, c->parent_call, c->call_id, e.hlc().wall_ms, at, &c->title);
    if (!is_run_tool(c->tool_name)) return;
    auto& run = touch_run(r, c->call_id, at, e, c->turn_id, c->tool_name);
    keep_latest(run.title, c->title, at);
    keep_latest(run.input, c->input, at);
  } else if (e.kind() == mk::Kind(KnownKind::ToolResult)) {
    auto c = decode<mk::ToolResult>(bytes);
    if (!c) return;
    touch_activity(r, c->parent_call, c->call_id, e.hlc().wall_ms, at, nullptr);
    if (!is_run_tool(c->tool_name)) return;
    auto& run = touch_run(r, c->call_id, at, e, c->turn_id, c->tool_name);
    keep_latest(run.title, c->title, at);
    keep_latest(run.input, c->input, at);
    // The earliest output is kept apart from the latest result: a launch message stays available
    // here after a later result with progress has replaced run.result.
    if (!run.first_output || at < run.first_output->at) {
      run.first_output = Stamped<std::optional<std::string>>{c->output, at};
      run.first_device = e.device();
    }
    // The strict comparison keeps the result folded first when two stamps are equal.
    if (!run.result || run.result->at < at) run.result = {{{c->status, c->output}, at}};
  }
}

void catch_up(RecordedRuns& r, const log::Stream& stream) {
  for (const auto& [event, payload] : stream.events_after(r.frontier.value_or(log::Frontier{})))
    if (payload) apply(r, event, *payload);
  // Stored after the loop, since the loop reads the old frontier to know where the last fold
  // stopped.
  r.frontier = stream.frontier();
}

// Brings the stored fold up to date before handing it out. The reference points into a std::map,
// so adding other streams does not move the entry.
RecordedRuns& recorded(const Engine& engine, const log::Stream& stream) {
  auto& entry = engine.memo<RunsMemo>().streams[stream.id()];
  catch_up(entry, stream);
  return entry;
}

std::optional<std::string> field(const std::optional<Stamped<std::string>>& input, std::string_view key) {
  if (!input) return std::nullopt;
  return text_field(input->value, key);
}

std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

// Output may be plain text or a JSON array of blocks. The text blocks are joined by line breaks,
// so [{"text":"a"},{"text":"b"}] becomes "a\nb"; an array without any text block is kept as its
// raw JSON.
std::string result_text(const std::string& output) {
  std::string text = output;
  auto parsed = platform::parse_outside_json(output).value;
  if (!parsed.is_discarded() && parsed.is_array()) {
    std::vector<std::string> parts;
    for (const auto& item : parsed)
      if (item.is_object() && item.contains("text") && item["text"].is_string()) parts.push_back(item["text"]);
    if (!parts.empty()) {
      text.clear();
      for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "\n" : "") + parts[i];
    }
  }
  text = trim_ws(text);
  // Runs after trimming, so outer whitespace does not use up the limit. The ellipsis is added on
  // top: 5000 ASCII characters give 4096 bytes plus the ellipsis.
  if (text.size() > kResultBytes) text = std::string(cut_bytes(text, kResultBytes)) + "\u2026";
  return text;
}

bool runs_in_background(const std::optional<Stamped<std::string>>& input) {
  if (!input) return false;
  auto parsed = platform::parse_outside_json(input->value).value;
  // Input that does not parse, such as JSON cut short, is searched for the exact compact spelling;
  // with a space after the colon it does not match.
  if (parsed.is_discarded()) return input->value.find("\"run_in_background\":true") != std::string::npos;
  return parsed.is_object() && parsed.value("run_in_background", false) == true;
}

// Builds the public view of one run. The state is settled in steps: the latest result first, then
// the end of the run's turn, and last the progress in a workflow's result, which overrides both.
// If none applies, the state stays at RunView's default.
RunView view_of(const RecordedRuns& r, const std::string& call, const RecordedRun& run) {
  const RunActivity* act = nullptr;
  if (auto it = r.activity.find(call); it != r.activity.end()) act = &it->second;
  RunView v;
  const bool workflow = run.tool == "Workflow";
  const std::optional<std::string>* first =
      run.first_output && run.first_output->value ? &run.first_output->value : nullptr;
  const bool launched = workflow && first && (*first)->find(kLaunchPhrase) != std::string::npos;
  std::string summary;
  if (launched)
    if (auto s = workflows::line_value(**first, "Summary:")) summary = std::string(*s);
  // Three signs of a background run: the launch phrase, the flag in the input, or a child heard
  // after the result. With a result at 1000 and a child at 1500, the result cannot have been the
  // end of the work.
  bool background = launched || runs_in_background(run.input) ||
                    (run.result && act && act->heard_ms > run.result->at.wall);
  if (workflow) {
    std::optional<std::string> name;
    if (auto script = field(run.input, "script")) name = workflows::run_name(*script);
    if (!name)
      if (auto path = field(run.input, "scriptPath")) name = workflows::name_from_path(*path);
    if (!name && first)
      if (auto path = workflows::line_value(**first, "Script file:")) name = workflows::name_from_path(*path);
    // The name is tried from the script, then the script path in the input, then the path in the
    // launch text. merge_live recognises this fallback word and replaces it, so the two must stay
    // equal.
    v.name = name.value_or("Workflow");
    v.task = summary;
    v.kind = "workflow";
  } else if (!call.starts_with("agent:")) {
    auto desc = non_empty(field(run.input, "description"));
    v.name = desc ? *desc : run.title ? run.title->value : std::string();
    v.task = field(run.input, "prompt").value_or("");
  } else {
    v.name = run.title ? run.title->value : std::string();
    auto desc = non_empty(field(run.input, "description"));
    v.task = desc ? *desc : field(run.input, "prompt").value_or("");
  }
  if (v.name.empty()) v.name = "Agent";
  const std::uint64_t start = run.started.wall;
  // "completed" on a background run only says that the launch returned, so it does not end the run
  // here. Any other status does, background or not.
  if (run.result && !(background && run.result->value.first == "completed")) {
    v.state = run.result->value.first == "completed" ? "completed" : "failed";
    v.ended_ms = run.result->at.wall;
    if (run.result->value.second) {
      std::string text = result_text(*run.result->value.second);
      if (!text.empty()) v.result = std::move(text);
    }
  } else if (auto end = r.turn_ends.find(run.turn); end != r.turn_ends.end()) {
    // Reached without a result, or with a completed one on a background run. "cancelled" needs
    // both a cancelled turn and no result at all.
    v.state = end->second.second == std::optional<std::string>("cancelled") && !run.result ? "cancelled" : "ended";
    if (background) {
      // A background run can outlive its turn, so the turn's end time is not used: the end is the
      // last sign from a child, or stays unset.
      if (act && act->heard_ms) v.ended_ms = std::max(act->heard_ms, start);
    } else {
      // A run in the foreground falls back to the end of its turn. The max keeps the end from
      // lying before the start: start 5000 with a child last heard at 4000 gives 5000.
      v.ended_ms = std::max(act && act->heard_ms ? act->heard_ms : end->second.first, start);
    }
  }
  std::optional<workflows::WorkflowProgress> progress;
  if (workflow && run.result && run.result->value.second) {
    progress = workflows::progress_text(*run.result->value.second);
    if (progress) {
      v.state = progress->status;
      // With a known duration the end is counted from the start, so 1000 plus 250 gives 1250;
      // otherwise the time of the result stands in.
      v.ended_ms = progress->took_ms ? start + *progress->took_ms : run.result->at.wall;
      v.agents = progress->agents;
      v.agents_done = progress->done;
    }
  }
  v.started_ms = start;
  if (act) {
    if (act->doing) v.doing = act->doing->value;
    v.heard_ms = std::max(act->heard_ms, start);
    // Steps reported by the progress text replace the count of child calls, they are not added to
    // it.
    v.steps = progress ? progress->steps : static_cast<std::uint32_t>(act->steps.size());
  } else {
    v.heard_ms = start;
    v.steps = progress ? progress->steps : 0;
  }
  v.model = progress && progress->model ? progress->model : field(run.input, "model");
  v.progress_unread = launched && !progress && v.state == "running";
  v.call = call;
  v.event = run.event;
  v.turn = non_empty(run.turn);
  if (auto p = r.turn_prompts.find(run.turn); p != r.turn_prompts.end() && !p->second.empty()) v.turn_prompt = p->second;
  return v;
}

// A missing key and a null both give nullopt. A value of the wrong type throws, which from_json
// turns into a failed read.
template <class T>
std::optional<T> opt_read(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

}  // namespace

// Unset optionals are written as null and not left out, so the keys are the same for every run;
// from_json reads those nulls back as unset.
nlohmann::ordered_json RunView::to_json() const {
  nlohmann::ordered_json j;
  j["kind"] = kind;
  j["name"] = name;
  j["task"] = task;
  j["state"] = state;
  j["startedMs"] = started_ms;
  j["endedMs"] = platform::or_null<nlohmann::ordered_json>(ended_ms);
  j["doing"] = platform::or_null<nlohmann::ordered_json>(doing);
  j["steps"] = steps;
  j["heardMs"] = heard_ms;
  j["model"] = platform::or_null<nlohmann::ordered_json>(model);
  j["agents"] = platform::or_null<nlohmann::ordered_json>(agents);
  j["agentsDone"] = platform::or_null<nlohmann::ordered_json>(agents_done);
  j["progressUnread"] = progress_unread;
  j["call"] = platform::or_null<nlohmann::ordered_json>(call);
  j["event"] = platform::or_null<nlohmann::ordered_json>(event);
  j["turn"] = platform::or_null<nlohmann::ordered_json>(turn);
  j["turnPrompt"] = platform::or_null<nlohmann::ordered_json>(turn_prompt);
  j["result"] = platform::or_null<nlohmann::ordered_json>(result);
  return j;
}

// Absent keys take defaults, so {"name":"x"} reads as a running agent. A present value of the
// wrong type rejects the whole object, and so does null for a key read without opt_read.
std::optional<RunView> RunView::from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  try {
    RunView v;
    v.kind = j.value("kind", "agent");
    v.name = j.value("name", "");
    v.task = j.value("task", "");
    v.state = j.value("state", "running");
    v.started_ms = j.value("startedMs", std::uint64_t{0});
    v.ended_ms = opt_read<std::uint64_t>(j, "endedMs");
    v.doing = opt_read<std::string>(j, "doing");
    v.steps = j.value("steps", std::uint32_t{0});
    v.heard_ms = j.value("heardMs", std::uint64_t{0});
    v.model = opt_read<std::string>(j, "model");
    v.agents = opt_read<std::uint32_t>(j, "agents");
    v.agents_done = opt_read<std::uint32_t>(j, "agentsDone");
    v.progress_unread = j.value("progressUnread", false);
    v.call = opt_read<std::string>(j, "call");
    v.event = opt_read<std::string>(j, "event");
    v.turn = opt_read<std::string>(j, "turn");
    v.turn_prompt = opt_read<std::string>(j, "turnPrompt");
    v.result = opt_read<std::string>(j, "result");
    return v;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Running first, then the newest start, then runs without a call id, then by call id. Two runs
// without a call and with the same start compare equal, and the stable sorts keep them in their
// earlier order.
bool run_order(const RunView& a, const RunView& b) {
  bool ra = a.state == "running", rb = b.state == "running";
  if (ra != rb) return ra;
  if (a.started_ms != b.started_ms) return a.started_ms > b.started_ms;
  if (a.call.has_value() != b.call.has_value()) return !a.call.has_value();
  if (a.call && b.call) return *a.call < *b.call;
  return false;
}

Result<std::vector<RunView>, CoreError> stream_runs(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  const RecordedRuns& r = recorded(engine, *s);
  std::vector<RunView> out;
  out.reserve(r.runs.size());
  for (const auto& [call, run] : r.runs) out.push_back(view_of(r, call, run));
  std::stable_sort(out.begin(), out.end(), run_order);
  return out;
}

// Lists the launches this device still has to follow on disk: the earliest output is a launch text
// recorded by this device, and the latest result holds no readable progress yet.
Result<std::vector<workflows::FollowedLaunch>, CoreError> followed_runs(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  const RecordedRuns& r = recorded(engine, *s);
  const auto& device = engine.store.device();
  std::vector<workflows::FollowedLaunch> out;
  for (const auto& [call, run] : r.runs) {
    if (!run.first_output || !run.first_output->value) continue;
    const std::string& text = *run.first_output->value;
    if (text.find(kLaunchPhrase) == std::string::npos) continue;
    // Once progress can be read from the recorded result, view_of takes the state from there and
    // the launch drops out of the list.
    bool readable = run.result && run.result->value.second && workflows::progress_text(*run.result->value.second);
    if (readable || !(run.first_device == device)) continue;
    workflows::FollowedLaunch f;
    f.call = call;
    f.turn = run.turn;
    f.text = text;
    if (auto it = r.turn_sessions.find(run.turn); it != r.turn_sessions.end()) f.session = it->second;
    f.args = launch_args(run.input ? std::string_view(run.input->value) : std::string_view());
    // Time of the first output, not of the call, so it can be later than the started_ms of the
    // same run's view.
    f.launched_ms = run.first_output->at.wall;
    out.push_back(std::move(f));
  }
  // Oldest launch first, the reverse of run_order, with the call id making ties definite.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.launched_ms != b.launched_ms) return a.launched_ms < b.launched_ms;
    return a.call < b.call;
  });
  return out;
}

// Lays live views over recorded ones by call id. State, end and agent counts are taken from the
// live view even when unset, while doing and model replace only when present. A live view without
// a call id has no twin and is appended.
std::vector<RunView> merge_live(std::vector<RunView> recorded, const std::vector<RunView>& live) {
  for (const auto& l : live) {
    auto twin = l.call ? std::find_if(recorded.begin(), recorded.end(), [&](const RunView& r) { return r.call == l.call; })
                       : recorded.end();
    if (twin == recorded.end()) {
      recorded.push_back(l);
      continue;
    }
    twin->state = l.state;
    twin->ended_ms = l.ended_ms;
    if (l.doing) twin->doing = l.doing;
    if (l.model) twin->model = l.model;
    // Either side may have seen more, so counters never go back: 7 recorded and 5 live steps stay
    // 7.
    twin->steps = std::max(twin->steps, l.steps);
    twin->heard_ms = std::max(twin->heard_ms, l.heard_ms);
    twin->agents = l.agents;
    twin->agents_done = l.agents_done;
    twin->progress_unread = l.progress_unread;
    if (twin->name == "Workflow") twin->name = l.name;
    if (twin->task.empty()) twin->task = l.task;
  }
  std::stable_sort(recorded.begin(), recorded.end(), run_order);
  return recorded;
}

namespace {

// Three bytes are enough because the value comes from four hex digits, at most 0xFFFF. For 0xE9
// the two-byte branch writes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Reads a string member even from JSON cut short: {"prompt":"fix the gives "fix the" for prompt.
// The scan runs only if parsing fails; in JSON that parses, a missing or non-string member gives
// nullopt.
std::optional<std::string> text_field(std::string_view text, std::string_view key) {
  auto parsed = platform::parse_outside_json(text).value;
  if (!parsed.is_discarded()) {
    if (!parsed.is_object()) return std::nullopt;
    auto it = parsed.find(std::string(key));
    if (it == parsed.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  // A text cut short: read the value as far as it goes.
  const std::string needle = "\"" + std::string(key) + "\":\"";
  std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = at + needle.size(); i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') break;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the very last character has lost its partner to the cut and is dropped.
    if (++i >= text.size()) break;
    switch (text[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Up to four characters; a character only when all four are hex
        // digits and name no surrogate.
        std::size_t n = std::min<std::size_t>(4, text.size() - i - 1);
        std::uint32_t cp = 0;
        bool ok = n == 4;
        for (std::size_t k = 0; ok && k < n; ++k) {
          int d = hex_digit(text[i + 1 + k]);
          ok = d >= 0;
          cp = cp * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
        }
        // A surrogate or a broken escape adds nothing, yet the characters read for it are still
        // skipped below.
        if (ok && !(cp >= 0xD800 && cp <= 0xDFFF)) append_utf8(out, cp);
        i += n;
        break;
      }
      // Covers the escapes that stand for themselves: quote, backslash and slash.
      default: out += text[i];
    }
  }
  return out;
}

// Keeps only the members that text_field can read as strings, so absent ones are left out of the
// object and not set to null.
nlohmann::json launch_args(std::string_view input) {
  nlohmann::json out = nlohmann::json::object();
  for (const char* key : {"script", "scriptPath", "resumeFromRunId"})
    if (auto v = text_field(input, key)) out[key] = *v;
  return out;
}

}  // namespace cv::core::agent_runs
