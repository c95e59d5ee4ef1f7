/*
 * Turns the plain text a workflow prints into records: launch text becomes a WorkflowRun, closing
 * text a WorkflowProgress. launch_text finds the task id first and gives up without it, then fills
 * the other fields from labelled lines, the call's input and, if need be, the script file on disk.
 * followed_run wraps it for launches seen elsewhere and adds their call and turn. progress_text
 * reads line by line and accepts text only when its first line announces the end. Nothing here
 * keeps state between calls.
 */
#include "cv/core/background/workflow_text.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "cv/git/runner.h"

namespace cv::core::workflows {
namespace {

constexpr std::string_view kLaunched = "Workflow launched in background. Task ID: ";
constexpr std::string_view kEnded = "The workflow ended: ";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Lines split at '\n', a '\r' before it not part of the line.
template <class F>
void each_line(std::string_view text, F&& f) {
  // The callback returns false to stop early. It runs at least once: empty text gives one empty
  // line, and a text ending in '\n' gives a last empty line. Each line is a view into the text.
  std::size_t from = 0;
  for (;;) {
    std::size_t nl = text.find('\n', from);
    std::string_view line = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line)) return;
    if (nl == std::string_view::npos) return;
    from = nl + 1;
  }
}

// Gives nothing for a null input, a non-object, a missing key or a value that is not a string, so
// callers can chain fallbacks without checking first.
std::optional<std::string> string_at(const nlohmann::json* input, const char* key) {
  if (!input || !input->is_object()) return std::nullopt;
  auto it = input->find(key);
  if (it == input->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string_view> path_pieces(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  // Both separators split, and empty pieces are dropped: "/a//b\c/" gives a, b, c. With <= the
  // loop may start at the very end, after a trailing separator, where substr still yields an empty
  // view.
  while (from <= p.size()) {
    std::size_t at = p.find_first_of("/\\", from);
    std::string_view piece = p.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return out;
}

// Turns down ".", "..", hidden names and anything with a colon, such as a drive "C:", so that none
// of them is taken for a project or session name.
bool plain_piece(std::string_view s) { return !s.empty() && s[0] != '.' && s.find(':') == std::string_view::npos; }

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Zero stands for anything that is not wholly a number: "12" gives 12, while "12x", "-1" and a
// value too large for 32 bits give 0.
std::uint32_t number_in(std::string_view text) {
  text = git::trim(text);
  // from_chars takes no leading plus sign, so it is removed here.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint32_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size()) return 0;
  return n;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Adds up parts separated by white space, each a whole number and one unit letter: "1h 2m 3s"
// gives 3600000 + 120000 + 3000 = 3723000. One bad part voids the whole result; "500ms" fails
// because "500m" is left as its digits. Blank text gives 0, not nothing.
std::optional<std::uint64_t> duration_ms(std::string_view rest) {
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_space(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_space(rest[j])) ++j;
    if (j == i) break;
    std::string_view part = rest.substr(i, j - i);
    i = j;
    char unit = part.back();
    std::uint64_t scale = unit == 'h' ? 3600000 : unit == 'm' ? 60000 : unit == 's' ? 1000 : 0;
    std::string_view digits = part.substr(0, part.size() - 1);
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (scale == 0 || digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    total += n * scale;
  }
  return total;
}

}  // namespace

// The first line that starts with the label decides, even when nothing follows it: later lines
// with the same label are not looked at. The result points into the text, so it must not outlive
// it.
std::optional<std::string_view> line_value(std::string_view text, std::string_view label) {
  std::optional<std::string_view> out;
  each_line(text, [&](std::string_view line) {
    if (line.size() < label.size() || line.substr(0, label.size()) != label) return true;
    std::string_view rest = git::trim(line.substr(label.size()));
    if (!rest.empty()) out = rest;
    return false;
  });
  return out;
}

// Accepts only ASCII letters, digits, '-' and '_', so an accepted id holds no path separator or
// dot.
std::optional<std::string> valid_run_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!ascii_alnum(c) && c != '-' && c != '_') return std::nullopt;
  return std::string(text);
}

// A text search, not a parse of the script: it takes the first "name" after the first "meta" and
// expects a colon and a quoted string next. If that first "name" is followed by something else, no
// later one is tried.
std::optional<std::string> run_name(std::string_view script) {
  auto meta = script.find("meta");
  if (meta == std::string_view::npos) return std::nullopt;
  auto name = script.find("name", meta);
  if (name == std::string_view::npos) return std::nullopt;
  std::size_t i = name + 4;
  while (i < script.size() && is_space(script[i])) ++i;
  if (i >= script.size() || script[i] != ':') return std::nullopt;
  ++i;
  while (i < script.size() && is_space(script[i])) ++i;
  if (i >= script.size() || (script[i] != '"' && script[i] != '\'' && script[i] != '`')) return std::nullopt;
  char quote = script[i++];
  // The value ends at the same kind of quote that opened it, so "it's" in double quotes stays
  // whole.
  auto end = script.find(quote, i);
  std::string_view value = script.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> name_from_path(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (file.size() < 3 || file.substr(file.size() - 3) != ".js") return std::nullopt;
  file.remove_suffix(3);
  // Drops the suffix from "-wf_" on: "dir/build-wf_12.js" gives "build". A file named only
  // "-wf_12.js" leaves nothing and so has no name.
  if (auto wf = file.find("-wf_"); wf != std::string_view::npos) file = file.substr(0, wf);
  if (file.empty()) return std::nullopt;
  return std::string(file);
}

std::optional<WorkflowRun> launch_text(std::string_view text, const nlohmann::json* input,
                                       const std::string& session, std::uint64_t started_ms) {
  // The marker may stand anywhere in the text; the id is the run of letters, digits and
  // underscores right after it, and an empty one means this is no launch.
  auto marker = text.find(kLaunched);
  if (marker == std::string_view::npos) return std::nullopt;
  std::size_t i = marker + kLaunched.size(), j = i;
  while (j < text.size() && (ascii_alnum(text[j]) || text[j] == '_')) ++j;
  if (j == i) return std::nullopt;

  WorkflowRun run;
  run.task_id = std::string(text.substr(i, j - i));
  if (auto s = line_value(text, "Summary:")) run.summary = std::string(*s);
  if (auto id = line_value(text, "Run ID:")) run.run_id = valid_run_id(*id);
  // A resumed run may print no usable id of its own, so the id it was asked to resume from is
  // used, under the same check.
  if (!run.run_id)
    if (auto resume = string_at(input, "resumeFromRunId")) run.run_id = valid_run_id(*resume);

  run.session = session;
  if (run.run_id) {
    if (auto dir = line_value(text, "Transcript dir:")) {
      auto pieces = path_pieces(*dir);
      std::size_t n = pieces.size();
      // The folder is trusted for names only if it ends in project/session/subagents/workflows/run
      // id, with this run's own id last. "/x/p1/s1/subagents/workflows/r1" for run r1 gives
      // project p1 and replaces the caller's session with s1.
      if (n >= 5 && pieces[n - 1] == *run.run_id && pieces[n - 2] == "workflows" && pieces[n - 3] == "subagents" &&
          plain_piece(pieces[n - 5]) && plain_piece(pieces[n - 4])) {
        run.project = std::string(pieces[n - 5]);
        run.session = std::string(pieces[n - 4]);
      }
    }
  }

  std::optional<std::string> script_path = string_at(input, "scriptPath");
  if (!script_path)
    if (auto p = line_value(text, "Script file:")) script_path = std::string(*p);
  std::optional<std::string> name;
  // A script given inline rules out reading the file, even when no name is found in it. After
  // either, the file name of the script path is tried, then the fixed "Workflow".
  if (auto script = string_at(input, "script")) {
    name = run_name(*script);
  } else if (script_path) {
    if (auto content = read_file(*script_path)) name = run_name(*content);
  }
  if (!name && script_path) name = name_from_path(*script_path);
  run.name = name.value_or("Workflow");
  run.started_ms = started_ms;
  return run;
}

std::optional<WorkflowRun> followed_run(const FollowedLaunch& launch) {
  std::string session = launch.session.value_or("");
  // Removes the six characters of the prefix: "relay:abc" becomes "abc". A session found in the
  // transcript folder still takes its place.
  if (session.rfind("relay:", 0) == 0) session.erase(0, 6);
  auto run = launch_text(launch.text, &launch.args, session, launch.launched_ms);
  if (!run) return std::nullopt;
  run->call = launch.call;
  run->turn = launch.turn;
  run->followed = true;
  return run;
}

std::optional<WorkflowProgress> progress_text(std::string_view text) {
  std::optional<WorkflowProgress> out;
  bool first = true;
  each_line(text, [&](std::string_view line) {
    if (first) {
      first = false;
      // Any other first line stops the walk with the result still empty, so later lines can rely
      // on it being set.
      if (line.substr(0, kEnded.size()) != kEnded) return false;
      out.emplace();
      out->status = std::string(git::trim(line.substr(kEnded.size())));
      return true;
    }
    auto rest_of = [&](std::string_view label) -> std::optional<std::string_view> {
      if (line.substr(0, label.size()) != label) return std::nullopt;
      return line.substr(label.size());
    };
    if (auto rest = rest_of("Agents: ")) {
      // "5 (3 done)" gives 5 agents and 3 done. Without the bracket the whole rest is the agent
      // count, since substr takes npos as "to the end", and done stays 0.
      auto open = rest->find(" (");
      out->agents = number_in(rest->substr(0, open));
      out->done = 0;
      if (open != std::string_view::npos) {
        std::string_view after = rest->substr(open + 2);
        if (auto close = after.find(" done)"); close != std::string_view::npos) out->done = number_in(after.substr(0, close));
      }
    } else if (auto rest = rest_of("Steps: ")) {
      out->steps = number_in(*rest);
    } else if (auto rest = rest_of("Model: ")) {
      out->model = std::string(git::trim(*rest));
    } else if (auto rest = rest_of("Took: ")) {
      // A duration that cannot be read leaves this field empty and does not discard the rest of
      // the progress.
      out->took_ms = duration_ms(*rest);
    }
    return true;
  });
  return out;
}

}  // namespace cv::core::workflows
