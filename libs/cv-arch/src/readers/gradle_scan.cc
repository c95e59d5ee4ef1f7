/*
 * Finds project references, artifact coordinates and plugin ids in the text of Gradle scripts, by
 * patterns and without running them. Comments are blanked first in a way that keeps every offset
 * and line number, and the patterns then work on that copy. references() collects its matches,
 * sorts them by position and walks the text once to label each as test, api or optional.
 * plugin_references() does the same for the script plugins a build script applies, directly or
 * through other plugins, following the ids from plugin_ids().
 */
#include <algorithm>
#include <tuple>

#include "cv/arch/readers/gradle.h"
#include "cv/arch/unicode.h"

namespace cv::arch::gradle {

namespace {

const Regex& re_project_path() {
  static const Regex re(R"(project\(\s*(?:path\s*[:=]\s*)?["']([^"']+)["'])");
  return re;
}
const Regex& re_projects_accessor() {
  static const Regex re(R"(\bprojects\.([A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*))");
  return re;
}
const Regex& re_constraints() {
  static const Regex re(R"(\bconstraints\s*\{)");
  return re;
}
const Regex& re_plugins_block() {
  static const Regex re(R"((?m)^\s*plugins\s*\{)");
  return re;
}
const Regex& re_plugin_id() {
  // Matches one statement of a plugins block. Group 1 is the id in `id("x")`, group 2 the bare
  // word application, and group 3 what follows, where plugin_ids() looks for "apply false".
  static const Regex re(R"(^(?:id\s*\(?\s*["']([^"']+)["']\s*\)?|`?(application)`?\s*$)(.*)$)",
                        {.dollar_endonly = true});
  return re;
}
const Regex& re_apply_false() {
  static const Regex re(R"(\bapply\s*\(?\s*false)");
  return re;
}
const Regex& re_apply_plugin() {
  static const Regex re(R"(\bapply\s*\(?\s*plugin\s*[:=]\s*["']([^"']+)["'])");
  return re;
}
const Regex& re_test_name() {
  // Finds testImplementation and androidTestImplementation but not "latest", as a lower-case
  // "test" must start a word.
  static const Regex re(R"((?:^|[^A-Za-z0-9])test|Test)");
  return re;
}
const Regex& re_api_name() {
  // Only the whole word counts, so "apiElements" and "testApi" are not api.
  static const Regex re(R"((?:^|[^A-Za-z0-9])api\b)");
  return re;
}
const Regex& re_optional_name() {
  static const Regex re(R"((?i)\boptional)");
  return re;
}
const Regex& re_known_configuration() {
  // Found anywhere in the name and in any case, so that variants such as debugImplementation count
  // too.
  static const Regex re(R"((?i)(?:implementation|api|compileonly|runtimeonly|optional))");
  return re;
}

// A dependency named by its coordinates in a string, after its
// configuration: implementation "g:n:v", testImplementation('g:n').
const Regex& re_coordinates() {
  static const Regex re(R"(\b([A-Za-z]\w*)\s*\(?\s*["']([\w.\-]+:[\w.\-]+)(?::[^"'\s]*)?["'])");
  return re;
}

bool is_cut(char c) { return c == ';' || c == ')' || c == '{' || c == '}'; }

// The part of [start, end) after its last ";", ")", "{" or "}".
std::string_view after_last_cut(std::string_view text, std::size_t start, std::size_t end) {
  std::size_t from = start;
  for (std::size_t i = end; i > start; --i) {
    if (is_cut(text[i - 1])) {
      from = i;
      break;
    }
  }
  return text.substr(from, end - from);
}

// Gives the text that leads up to a reference, from which references() reads the configuration:
// for `dependencies { api(project(":a")) }` that is " api(". An opening parenthesis is no cut, so
// the name before it stays in.
std::string_view configuration_text(std::string_view text, std::size_t p) {
  const auto nl = p == 0 ? std::string_view::npos : text.rfind('\n', p - 1);
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const auto candidate = after_last_cut(text, line_start, p);
  if (line_start == 0) return candidate;
  // A reference at the start of a continued line takes the configuration
  // written on the line before.
  const bool continued = std::all_of(candidate.begin(), candidate.end(), [](char c) {
    return c == '(' || c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
  });
  if (!continued) return candidate;
  // line_start - 1 is the newline that ends the line before. Only that one line is tried, so
  // `implementation(` must stand directly above its argument.
  const std::size_t prev_end = line_start - 1;
  const auto prev_nl = prev_end == 0 ? std::string_view::npos : text.rfind('\n', prev_end - 1);
  const std::size_t prev_start = prev_nl == std::string_view::npos ? 0 : prev_nl + 1;
  return after_last_cut(text, prev_start, prev_end);
}

}  // namespace

// For patterns with the wanted name in either of two groups, as in re_plugin_id().
std::optional<std::string_view> capture_text(const Regex::Match& m) {
  if (m.took_part(1)) return m.text(1);
  if (m.took_part(2)) return m.text(2);
  return std::nullopt;
}

std::string strip_comments(std::string_view text) {
  std::string out(text);
  std::size_t i = 0;
  char quote = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (quote) {
      // Skips the escaped character too, so that \" does not end the string. This can step past
      // the end, which the loop condition allows for.
      if (c == '\\') {
        i += 2;
      } else {
        // A newline also ends a string, so a stray apostrophe affects only the rest of its line.
        if (c == quote || c == '\n') quote = 0;
        ++i;
      }
      continue;
    }
    if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      const auto close = text.find("*/", i + 2);
      // A block comment that is never closed runs to the end of the text.
      const std::size_t end = close == std::string_view::npos ? out.size() : close + 2;
      for (; i < end; ++i) {
        if (out[i] != '\n') out[i] = ' ';
      }
    } else {
      if (c == '"' || c == '\'') quote = c;
      ++i;
    }
  }
  return out;
}

// Returns the text up to and including the bracket that closes the first one, or all of it if none
// does. The text must start with `open`: otherwise the depth is still 0 after the first character
// and only that is returned.
std::string_view balanced(std::string_view text, char open, char close) {
  long depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == open) ++depth;
    if (text[i] == close) --depth;
    if (depth == 0) return text.substr(0, i + 1);
  }
  return text;
}

std::vector<Reference> references(std::string_view text) {
  const std::string blanked = strip_comments(text);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& m : re_constraints().find_all(blanked)) {
    // The pattern ends at the brace, so end() - 1 is where balanced() has to start. Matches inside
    // these spans are dropped below, because a constraint limits a version and adds no dependency.
    const std::size_t start = m.end() - 1;
    spans.emplace_back(start, start + balanced(std::string_view(blanked).substr(start), '{', '}').size());
  }
  // (position, text, whether an artifact's coordinates)
  std::vector<std::tuple<std::size_t, std::string, bool>> candidates;
  for (const auto& m : re_project_path().find_all(blanked))
    candidates.emplace_back(m.begin(), std::string(m.text(1)), false);
  for (const auto& m : re_projects_accessor().find_all(blanked)) {
    candidates.emplace_back(m.begin(), "projects." + std::string(m.text(1)), false);
  }
  // The pattern takes any word before a string with a colon, so `println "a:b"` fits as well; the
  // configuration check sorts that out. The position is that of the string, which leaves the
  // configuration before it for configuration_text() to find.
  for (const auto& m : re_coordinates().find_all(blanked))
    if (re_known_configuration().search(m.text(1)))
      candidates.emplace_back(m.groups[2].begin, std::string(m.text(2)), true);
  std::erase_if(candidates, [&](const auto& c) {
    return std::any_of(spans.begin(), spans.end(),
                       [&](const auto& s) { return std::get<0>(c) >= s.first && std::get<0>(c) < s.second; });
  });
  // The walk below only moves forward, so it would miss a candidate that is out of order.
  std::sort(candidates.begin(), candidates.end());
  // One forward walk gives every candidate its enclosing blocks: a stack of
  // open braces with whether each header concerns tests, and line numbers.
  std::vector<Reference> out;
  std::vector<bool> open_test;
  std::size_t tests_open = 0, next = 0, line = 1, header_start = 0;
  // Stops as soon as the last candidate is placed. `line` and the open blocks describe the text
  // before i, so candidates are handled before the character at i is counted.
  for (std::size_t i = 0; i <= blanked.size() && next < candidates.size(); ++i) {
    while (next < candidates.size() && std::get<0>(candidates[next]) == i) {
      Reference r;
      r.text = std::get<1>(candidates[next]);
      r.artifact = std::get<2>(candidates[next]);
      r.line = static_cast<std::uint32_t>(line);
      const auto c = configuration_text(blanked, i);
      r.test = tests_open > 0 || re_test_name().search(c);
      r.api = re_api_name().search(c);
      // A reference under an unfamiliar configuration, such as ksp(project(":p")), counts as
      // optional too.
      r.optional = re_optional_name().search(c) || !re_known_configuration().search(c);
      out.push_back(std::move(r));
      ++next;
    }
    if (i == blanked.size()) break;
    const char ch = blanked[i];
    if (ch == '{') {
      // The header is the text since the last ";", brace or newline. In `commonTest { dependencies
      // { ... } }` the inner block is no test by itself, but tests_open stays above 0 until the
      // outer one closes.
      const bool t = re_test_name().search(unicode::trim(std::string_view(blanked).substr(header_start, i - header_start)));
      open_test.push_back(t);
      tests_open += t;
    } else if (ch == '}' && !open_test.empty()) {
      tests_open -= open_test.back();
      open_test.pop_back();
    }
    if (ch == '\n') ++line;
    if (ch == ';' || ch == '{' || ch == '}' || ch == '\n') header_start = i + 1;
  }
  return out;
}

// Expects text whose comments are blanked already, since it would read a commented-out plugin as
// applied.
std::vector<std::string> plugin_ids(std::string_view blanked) {
  std::vector<std::string> ids;
  for (const auto& m : re_plugins_block().find_all(blanked)) {
    const auto before = blanked.substr(0, m.begin());
    // Unequal brace counts mean that the block sits inside another one, such as pluginManagement,
    // which sets plugin versions and applies nothing.
    if (std::count(before.begin(), before.end(), '{') != std::count(before.begin(), before.end(), '}')) continue;
    const auto body = balanced(blanked.substr(m.end() - 1), '{', '}');
    std::size_t start = 0;
    for (std::size_t i = 0; i <= body.size(); ++i) {
      // Splits the body into statements, so `plugins { id("a"); id("b") }` gives two ids. The step
      // past the end closes the last one.
      if (i < body.size() && !(body[i] == '\n' || body[i] == ';' || body[i] == '{' || body[i] == '}')) continue;
      const auto statement = unicode::trim(body.substr(start, i - start));
      start = i + 1;
      const auto p = re_plugin_id().find(statement);
      if (!p) continue;
      // "apply false" only makes the plugin available to other projects; this one does not apply
      // it.
      if (p->took_part(3) && re_apply_false().search(p->text(3))) continue;
      if (const auto id = capture_text(*p)) ids.emplace_back(*id);
    }
  }
  return ids;
}

bool applies_app_plugin(std::string_view blanked) {
  auto is_app = [](std::string_view id) {
    return id == "application" || id == "com.android.application" || id == "org.springframework.boot";
  };
  for (const auto& id : plugin_ids(blanked)) {
    if (is_app(id)) return true;
  }
  // The older `apply plugin: "x"` form is read only here; plugin_ids() leaves it out.
  for (const auto& m : re_apply_plugin().find_all(blanked)) {
    if (is_app(m.text(1))) return true;
  }
  return false;
}

std::vector<Reference> plugin_references(std::string_view text, const ScriptPlugins& plugins,
                                         std::unordered_set<std::string_view>& visited) {
  // Depth first from a list of pending ids, so long chains of plugins that
  // apply each other need no deep recursion.
  std::vector<Reference> out;
  struct Frame {
    std::vector<std::string> ids;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({plugin_ids(strip_comments(text))});
  while (!stack.empty()) {
    auto& frame = stack.back();
    if (frame.next == frame.ids.size()) {
      stack.pop_back();
      continue;
    }
    // `next` moves on before anything is pushed, because push_back may move the frames and leave
    // `frame` dangling. A plugin is marked as visited by its path before it is read, so plugins
    // that apply each other come to an end.
    const auto it = plugins.find(frame.ids[frame.next++]);
    if (it == plugins.end() || !visited.insert(it->second.first).second) continue;
    const auto [path, plugin_text] = it->second;
    for (auto& r : references(plugin_text)) {
      // The line of each reference counts within the plugin's script, so that script's path and
      // text must go with it.
      r.script_path = path;
      r.script_text = plugin_text;
      out.push_back(std::move(r));
    }
    stack.push_back({plugin_ids(strip_comments(plugin_text))});
  }
  return out;
}

}  // namespace cv::arch::gradle
