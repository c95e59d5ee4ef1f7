// The argument records read through Args (their refusal texts included) and
// the result records (timeline, diff view) written with every key in order.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "frame/args.h"
#include "records/args.h"
#include "records/streams.h"
#if CV_DESKTOP_WITH_ENGINE
#include "records/diffs.h"
#endif

namespace cv::desktop {
namespace {

// Checks JSON in both directions. On the way in, text is parsed into an argument object and a
// typed get gives either the record or a refusal naming the key and the command. On the way out, a
// record goes through `to_json`, or `event_view` for the shorter outline form, and its dump is
// compared as text, so the order of keys counts too. The timeline test changes one event step by
// step, so its steps depend on their order. The stream id and diff tests are compiled only with
// the engine.
TEST(ArgumentRecords, AreReadOrRefusedWithTheReadersTexts) {
  auto page = [](const char* query) {
    Args a("stream_page", Json::parse(fmt::format(R"({{"stream":"s","query":{}}})", query)));
    auto r = a.get<PageQuery>("query");
    return r ? std::string("ok") : r.error();
  };
  const std::string lead = "invalid args `query` for command `stream_page`: ";
  // Null is taken for `since`, `turn` and `known` but not for `earlier`, which is a plain number.
  // -1 is an integer out of range and told as an invalid value; 1.5 and "200" are invalid types.
  // Unknown keys, such as `other`, are passed over.
  struct Case {
    const char* query;
    std::string answer;
  } cases[] = {
      {"{}", "ok"},
      {R"({"since":null,"turn":null,"earlier":0,"count":200,"known":null,"other":[1]})", "ok"},
      {"null", lead + "invalid type: null, expected struct PageQuery"},
      {R"("x")", lead + "invalid type: string \"x\", expected struct PageQuery"},
      {R"({"earlier":-1})", lead + "invalid value: integer `-1`, expected u64"},
      {R"({"earlier":1.5})", lead + "invalid type: floating point `1.5`, expected u64"},
      {R"({"earlier":null})", lead + "invalid type: null, expected u64"},
      {R"({"count":"200"})", lead + "invalid type: string \"200\", expected u64"},
      {R"({"since":7})", lead + "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(page(c.query), c.answer) << c.query;

  Args q("stream_page", Json::parse(R"({"query":{"since":"e1","earlier":3,"count":null}})"));
  // An absent `turn` and a null `count` both come out as no value.
  EXPECT_EQ(*q.get<PageQuery>("query"), (PageQuery{"e1", std::nullopt, 3, std::nullopt, std::nullopt}));
  EXPECT_EQ(Args("stream_page", Json::object()).get<PageQuery>("query").error(),
            "invalid args `query` for command `stream_page`: command stream_page missing required key query");

  // One bad element refuses the whole list, and the text does not tell which: here the first is
  // complete and the second lacks its answer.
  Args answers("answer_questions", Json::parse(R"({"answers":[{"id":"q1","answer":"yes","x":1},{"id":"q2"}]})"));
  EXPECT_EQ(answers.get<std::vector<QuestionAnswer>>("answers").error(),
            "invalid args `answers` for command `answer_questions`: missing field `answer`");
  // Fields are matched by name, so their order does not matter and `x` is ignored.
  Args one("answer_questions", Json::parse(R"({"answers":[{"answer":"yes","id":"q1","x":1}]})"));
  EXPECT_EQ(*one.get<std::vector<QuestionAnswer>>("answers"), (std::vector<QuestionAnswer>{{"q1", "yes"}}));
  // A type error is named before a missing field, whatever the keys' order.
  Args typed("answer_questions", Json::parse(R"({"answers":[{"answer":1}]})"));
  EXPECT_EQ(typed.get<std::vector<QuestionAnswer>>("answers").error(),
            "invalid args `answers` for command `answer_questions`: invalid type: integer `1`, expected a string");

  // `data` comes through as the text that was sent, AA==, not as decoded bytes; a null `mime` is
  // no value.
  Args files("prompt_agent", Json::parse(R"({"attachments":[{"name":"a.png","mime":null,"data":"AA=="}]})"));
  EXPECT_EQ(*files.get<std::vector<AttachmentInput>>("attachments"),
            (std::vector<AttachmentInput>{{"a.png", std::nullopt, "AA=="}}));
  Args nameless("prompt_agent", Json::parse(R"({"attachments":[{"data":"AA=="}]})"));
  EXPECT_EQ(nameless.get<std::vector<AttachmentInput>>("attachments").error(),
            "invalid args `attachments` for command `prompt_agent`: missing field `name`");
}

#if CV_DESKTOP_WITH_ENGINE
// Reading `stream` as a string may change it: upper case, braces, the urn prefix and missing
// hyphens all come out as the lower-case hyphenated form, so code that compares ids sees one text.
TEST(ArgumentRecords, EverySpellingOfAStreamIdReadsAsItsOneText) {
  const std::string id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  for (std::string spelling : {id, std::string("0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B"), "{" + id + "}",
                               std::string("urn:uuid:") + id, std::string("0190a1b2c3d47e5f8a9b0c1d2e3f4a5b")}) {
    Args args("prompt", Json{{"stream", spelling}});
    EXPECT_EQ(args.get<std::string>("stream").value(), id) << spelling;
  }
  // Text that is no id stays as it is, for the command's own refusal.
  EXPECT_EQ(Args("prompt", Json{{"stream", "nope"}}).get<std::string>("stream").value(), "nope");
}
#endif

TEST(TimelineRecords, AreWrittenWithEveryKeyInOrder) {
  TimelineEvent e;
  e.id = std::string(64, 'a');
  e.kind = "turn_start";
  e.author = "me";
  e.device = "d";
  e.seq = 3;
  e.wall_ms = 30;
  e.text = "hello";
  e.detail = "line";
  EXPECT_EQ(to_json(e).dump(),
            R"({"id":")" + e.id +
                R"(","kind":"turn_start","author":"me","device":"d","seq":3,"wallMs":30,"text":"hello",)"
                R"("detail":"line","turn":null,"block":null,"context":null,"reverted":false,"withheld":false,)"
                R"("dropped":false,"data":null})");
  // The outline keeps a text only for its kinds, a detail only for detours.
  EXPECT_EQ(event_view(e).dump(), R"({"kind":"turn_start","wallMs":30})");
  // The same event as a prompt now shows its text, while the detail "line" is still set and stays
  // out. The two flags appear because they are true; when false they leave no key, unlike in the
  // full record.
  e.kind = "prompt";
  e.turn = "t1";
  e.data = Json{{"n", 1}};
  e.reverted = e.withheld = true;
  EXPECT_EQ(event_view(e).dump(),
            R"({"kind":"prompt","wallMs":30,"text":"hello","turn":"t1","data":{"n":1},"reverted":true,"withheld":true})");
  // Now the reverse: "hello" is still set but stays out, and the detail is written.
  e.kind = "detour";
  e.reverted = e.withheld = false;
  EXPECT_EQ(event_view(e).dump(), R"({"kind":"detour","wallMs":30,"detail":"line","turn":"t1","data":{"n":1}})");

  // Null and [] differ for `earlier`: null says that the page carries no outline, [] that the
  // outline is there and empty, which is what `emplace` makes below.
  StreamPage page{{}, std::nullopt, "k", 0, 0};
  EXPECT_EQ(to_json(page).dump(), R"({"events":[],"earlier":null,"earlierKey":"k","from":0,"total":0})");
  page.earlier.emplace();
  EXPECT_EQ(to_json(page).dump(), R"({"events":[],"earlier":[],"earlierKey":"k","from":0,"total":0})");
}

#if CV_DESKTOP_WITH_ENGINE
// The diff view's records, whole: every key in its order, null for what is
// absent and [] for an empty list.
TEST(DiffRecords, AreWrittenWithEveryKeyInOrder) {
  namespace cd = core::diff;
  // The patch has three lines, the @@ header, -a and +b, which matches a `patch_lines` of 3 with
  // one addition and one deletion.
  cd::FileDiff renamed{.path = "b.txt", .old_path = "a.txt", .op = "R", .patch = "@@ -1 +1 @@\n-a\n+b\n",
                       .additions = 1, .deletions = 1, .patch_lines = 3, .new_blob = "n1", .old_blob = "o1"};
  cd::FileDiff image{.path = "lib/p.png", .op = "A", .source = "agent", .binary = true, .truncated = true,
                     .patch_lines = 9000, .submodule = "lib", .uncommitted = true, .new_blob = "n2"};
  cd::FileDiff pointer{.path = "lib", .op = "M", .pointer = true};
  cd::SubmoduleDiff lib{.path = "lib", .branch = "main", .from = "f1", .to = "t1", .commits = {"t1 two", "s1 one"},
                        .unrecorded = true, .uncommitted = 2};
  // With just a path and a note, the absent texts are written as null, the commits as [] and
  // `uncommitted` as 0; on a submodule that is a count, on a file a boolean.
  cd::SubmoduleDiff gone{.path = "old", .note = "not checked out here"};
  struct Case {
    const char* what;
    cd::Diff diff;
    std::string json;
  } cases[] = {
      {"no change", {"a", "b", {}, std::nullopt, {}}, R"({"from":"a","to":"b","files":[],"note":null,"submodules":[]})"},
      {"a rename", {"a", "b", {renamed}, std::string("rebased"), {}},
       R"({"from":"a","to":"b","files":[{"path":"b.txt","oldPath":"a.txt","op":"R","source":null,"binary":false,)"
       R"("patch":"@@ -1 +1 @@\n-a\n+b\n","additions":1,"deletions":1,"truncated":false,"patchLines":3,)"
       R"("submodule":null,"uncommitted":false,"pointer":false,"newBlob":"n1","oldBlob":"o1"}],"note":"rebased",)"
       R"("submodules":[]})"},
      {"a cut binary file, a pointer and two submodules", {"a", "b", {image, pointer}, std::nullopt, {lib, gone}},
       R"({"from":"a","to":"b","files":[{"path":"lib/p.png","oldPath":null,"op":"A","source":"agent","binary":true,)"
       R"("patch":"","additions":0,"deletions":0,"truncated":true,"patchLines":9000,"submodule":"lib",)"
       R"("uncommitted":true,"pointer":false,"newBlob":"n2","oldBlob":null},{"path":"lib","oldPath":null,"op":"M",)"
       R"("source":null,"binary":false,"patch":"","additions":0,"deletions":0,"truncated":false,"patchLines":0,)"
       R"("submodule":null,"uncommitted":false,"pointer":true,"newBlob":null,"oldBlob":null}],"note":null,)"
       R"("submodules":[{"path":"lib","branch":"main","from":"f1","to":"t1","commits":["t1 two","s1 one"],)"
       R"("unrecorded":true,"uncommitted":2,"note":null},{"path":"old","branch":null,"from":null,"to":null,)"
       R"("commits":[],"unrecorded":false,"uncommitted":0,"note":"not checked out here"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.diff).dump(), c.json) << c.what;
}
#endif

}  // namespace
}  // namespace cv::desktop
