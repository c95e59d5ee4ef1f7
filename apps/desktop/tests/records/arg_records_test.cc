// The argument records of the git, team, comment, editor, history and
// language-pack commands, read through Args as the dispatcher reads them: what
// each reads as, and the refusal text of each malformed one.
#include <functional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "frame/args.h"
#include "records/account.h"
#include "records/args.h"
#include "records/comments.h"
#include "records/diffs.h"
#include "records/git_page.h"

namespace cv::desktop {
namespace {

// Turns argument records into plain lines of text, so one table can hold good and bad input side
// by side. `reader` ties a command, a key and a telling function into a callable that wraps a JSON
// value as that command's arguments, reads it as the record type, and gives either the told line
// or the refusal. Optional fields are told through `opt`. The test makes one such callable for
// each kind of record, and each row pairs one with raw JSON and the exact answer it expects.
template <class T>
std::string opt(const std::optional<T>& v) {
  // No value is told as `-`, so a query with `"limit":null` and one without `limit` give the same
  // text, "limit -".
  if (!v) return "-";
  // Brackets keep an empty list, told as [], apart from no list at all, told as -. Joining by hand
  // also leaves the strings unquoted: [a.txt], where fmt's own range format would give ["a.txt"].
  if constexpr (std::is_same_v<T, std::vector<std::string>>) return fmt::format("[{}]", fmt::join(*v, ","));
  else return fmt::format("{}", *v);
}

// Each record read from `value` under `key` of `command`, told as one line of
// its fields, or the refusal's text.
template <class T>
std::function<std::string(const Json&)> reader(const char* command, const char* key,
                                               std::function<std::string(const T&)> tell) {
  // Captured by copy because the callable outlives this call; `command` and `key` stay plain
  // pointers, so they must point to text that lasts, as the literals below do.
  return [=](const Json& value) {
    auto r = Args(command, Json{{key, value}}).get<T>(key);
    return r ? tell(*r) : r.error();
  };
}

TEST(ArgumentRecords, ReadTheirKeysOrRefuseWithTheRecordsTexts) {
  // A null `message` and an absent `add` both read as no value, whereas `take_out` is a plain
  // list: absent it reads as [], but an explicit null is refused as not being a sequence.
  auto amend = reader<core::git::AmendPlan>("git_amend", "plan", [](const core::git::AmendPlan& p) {
    return fmt::format("message {} add {} takeOut [{}]", opt(p.message), opt(p.add), fmt::join(p.take_out, ","));
  });
  auto team = reader<core::account::TeamQuery>("team_accounts", "query", [](const core::account::TeamQuery& q) {
    return fmt::format("query '{}' ids [{}] admins {} offset {} limit {}", q.query, fmt::join(q.ids, ","), q.admins,
                       q.offset, opt(q.limit));
  });
  // `line` must fit 32 unsigned bits: 4294967295 is read, while 4294967296 and -1 are refused as
  // wrong values, not wrong types.
  auto anchor = reader<model::CommentAnchor>("add_comment", "anchor", [](const model::CommentAnchor& a) {
    return fmt::format("{} {} {} '{}' turn {} from {} to {}", a.path, a.side, a.line, a.line_text, opt(a.turn),
                       opt(a.from_snapshot), opt(a.to_snapshot));
  });
  // save_edits takes an array of them: each case is its one element.
  auto writes = reader<std::vector<core::edit::FileWrite>>("save_edits", "writes",
                                                          [](const std::vector<core::edit::FileWrite>& list) {
    // `at` throws on an empty list instead of reading past its end; `write` below hands over
    // exactly one element.
    const auto& w = list.at(0);
    return fmt::format("{} version '{}' text '{}' remove {}", w.path, w.version, w.text, w.remove);
  });
  // {} goes in as [{}], and the refusal is that of the element, "missing field `path`", with no
  // index in it.
  auto write = [writes](const Json& one) { return writes(Json::array({one})); };
  // `cursor` must be written as an integer. 2.0 and 1e3 are whole numbers but parse as floating
  // point, so both are refused, and the text shows them as `2` and `1000`.
  auto history = reader<core::history::HistoryQuery>("history_page", "query", [](const core::history::HistoryQuery& q) {
    return fmt::format("rev '{}' text '{}' author '{}' path '{}' before {} submodule '{}' only {} cursor {} limit {}",
                       q.rev, q.text, q.author, q.path, opt(q.before_ms), q.submodule, q.only_streams, q.cursor,
                       opt(q.limit));
  });
  // `size` has no default: 0 is accepted, but leaving it out is refused.
  auto pack = reader<core::packs::PackOffer>("install_language_pack", "offer", [](const core::packs::PackOffer& o) {
    return fmt::format("{} {} {} {}", o.language, o.version, o.file, o.size);
  });

  // Takes the key first and the command second, the reverse of `reader`; swapped arguments would
  // still compile, and the expected texts would then be wrong.
  const auto lead = [](const char* key, const char* command) {
    return fmt::format("invalid args `{}` for command `{}`: ", key, command);
  };
  const std::string plan = lead("plan", "git_amend"), query = lead("query", "team_accounts"),
                    at = lead("anchor", "add_comment"), file = lead("writes", "save_edits"),
                    hist = lead("query", "history_page"), offer = lead("offer", "install_language_pack");
  // `value` is kept as text and parsed per row, so spellings such as 2.0 and 1e3 reach the parser
  // as written. `read` is a std::function so that readers of different record types fit one array.
  struct Case {
    const char* what;
    std::function<std::string(const Json&)> read;
    const char* value;
    std::string answer;
  } cases[] = {
      {"an amend keeping its message", amend, R"({"message":null,"add":["a.txt"]})", "message - add [a.txt] takeOut []"},
      {"an amend of every change", amend, R"({"takeOut":["b"],"message":"m"})", "message m add - takeOut [b]"},
      {"takeOut may be absent, not null", amend, R"({"takeOut":null})",
       plan + "invalid type: null, expected a sequence"},
      {"an amend plan is an object", amend, "[]", plan + "invalid type: sequence, expected struct AmendPlan"},

      {"an empty team query", team, "{}", "query '' ids [] admins false offset 0 limit -"},
      {"a full team query", team, R"({"query":"an","ids":["a","b"],"admins":true,"offset":50,"limit":null})",
       "query 'an' ids [a,b] admins true offset 50 limit -"},
      {"a team query is an object", team, R"("an")", query + "invalid type: string \"an\", expected struct TeamQuery"},
      {"a negative offset", team, R"({"offset":-1})", query + "invalid value: integer `-1`, expected u64"},

      {"the largest line", anchor, R"({"path":"a.cc","side":"old","line":4294967295,"lineText":"x"})",
       "a.cc old 4294967295 'x' turn - from - to -"},
      {"a line past 32 bits", anchor, R"({"path":"a.cc","side":"old","line":4294967296,"lineText":"x"})",
       at + "invalid value: integer `4294967296`, expected u32"},
      {"a negative line", anchor, R"({"path":"a.cc","side":"new","line":-1,"lineText":"x"})",
       at + "invalid value: integer `-1`, expected u32"},
      {"an anchor without its text", anchor, R"({"path":"a.cc","side":"new","line":1,"turn":"t"})",
       at + "missing field `lineText`"},

      {"a file write", write, R"({"text":"x\n","version":"v1","path":"a.txt"})", "a.txt version 'v1' text 'x\n' remove false"},
      {"a removal still needs its version and text", write, R"({"path":"a.txt","remove":true})",
       file + "missing field `version`"},
      {"a write without its text", write, R"({"path":"a.txt","version":""})", file + "missing field `text`"},
      {"a write without anything", write, "{}", file + "missing field `path`"},

      {"an empty history query", history, "{}",
       "rev '' text '' author '' path '' before - submodule '' only false cursor 0 limit -"},
      {"a history query's revision is not null", history, R"({"rev":null})",
       hist + "invalid type: null, expected a string"},
      {"a cursor written as a fraction", history, R"({"cursor":2.0})",
       hist + "invalid type: floating point `2`, expected u64"},
      {"a cursor written with an exponent", history, R"({"cursor":1e3})",
       hist + "invalid type: floating point `1000`, expected u64"},

      {"an empty pack", pack, R"({"language":"Go","version":"1","file":"go.tar.gz","size":0})", "Go 1 go.tar.gz 0"},
      {"a fractional size", pack, R"({"language":"Go","version":"1","file":"go.tar.gz","size":2.5})",
       offer + "invalid type: floating point `2.5`, expected u64"},
      {"a pack without its size", pack, R"({"language":"Go","version":"1","file":"go.tar.gz"})",
       offer + "missing field `size`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(Json::parse(c.value)), c.answer) << c.what;
}

}  // namespace
}  // namespace cv::desktop
