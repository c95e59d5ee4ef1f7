// The GitChange argument in its object and array forms, with the reader's
// exact texts, and the change result written with every key in order.
#include <gtest/gtest.h>

#include "frame/args.h"
#include "records/git_page.h"

namespace cv::desktop {
namespace {

// Reads one tagged record from JSON in many spellings and compares the outcome as text. `read`
// puts a change, given as raw JSON, into a full argument object and gives "ok" with the kind, or
// the refusal. The table runs through it; since that shows no field but the kind, a separate read
// of an undo then checks nested fields. The last test goes the other way and writes a result to
// JSON.
std::string read(const char* change) {
  // Doubled braces are fmt's spelling of single ones; the lone {} takes the change as it stands,
  // so ["skip"] gives {"workspace":"/w","change":["skip"]} and a row that means a JSON string must
  // bring its own quotes.
  Args a("git_change", Json::parse(fmt::format(R"({{"workspace":"/w","change":{}}})", change)));
  auto r = a.get<core::git::GitChange>("change");
  return r ? "ok " + r->kind : r.error();
}

// In the array form the kind comes first and is not counted in the lengths told:
// ["copy-to-branch","abc","topic"] has length 2 where 3 are expected. The last field of that kind
// may be left out of the object form, but the array needs a null in its place.
TEST(GitChangeArgument, ObjectAndArrayFormsAndTheirRefusals) {
  const std::string lead = "invalid args `change` for command `git_change`: ";
  // The refusal of an unknown kind lists the names in this order, so adding or moving a kind
  // changes the expected text.
  const std::string kinds =
      "`revert`, `cherry-pick`, `merge`, `rebase`, `drop`, `reword`, `fold`, `copy-to-branch`, `discard`, `stash`, "
      "`unstash`, `drop-stash`, `take-side`, `skip`, `finish-conflicts`, `undo`";
  struct Case {
    const char* change;
    std::string answer;
  } cases[] = {
      {R"({"kind":"skip"})", "ok skip"},
      {R"({"kind":"finish-conflicts","extra":[1,2]})", "ok finish-conflicts"},
      {R"(["skip"])", "ok skip"},
      {R"(["skip",1])", lead + "invalid length 1, expected 0 elements in sequence"},
      {R"({"commit":"abc","kind":"revert"})", "ok revert"},
      {R"({"kind":"Revert","commit":"abc"})", lead + "unknown variant `Revert`, expected one of " + kinds},
      {R"({"kind":"fold"})", lead + "missing field `commit`"},
      {R"({"kind":"unstash","id":"e3b0","keep":1})", lead + "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"stash","paths":null})", "ok stash"},
      {R"({"kind":"copy-to-branch","commit":"abc","branch":"topic"})", "ok copy-to-branch"},
      {R"(["copy-to-branch","abc","topic"])",
       lead + "invalid length 2, expected struct variant GitChange::CopyToBranch with 3 elements"},
      {R"(["copy-to-branch","abc","topic",null])", "ok copy-to-branch"},
      {R"(["reword","abc"])", lead + "invalid length 1, expected struct variant GitChange::Reword with 2 elements"},
      {R"(["drop","a","b"])", lead + "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"discard","root":"/w","paths":null})", lead + "invalid type: null, expected a sequence"},
      {R"({"kind":"cherry-pick","commits":["a",3]})", lead + "invalid type: integer `3`, expected a string"},
      {R"({"kind":"undo","done":{}})", "ok undo"},
      {R"({"kind":"undo"})", lead + "missing field `done`"},
      {R"({"kind":"undo","done":{"keepsFiles":null}})", lead + "invalid type: null, expected a boolean"},
      {R"({"kind":"undo","done":{"head":"a","was":"b","keepsFiles":true,"conflicts":[],"restore":null,"root":null,"made":null}})",
       "ok undo"},
      {R"({"kind":"undo","done":["a","b"]})", lead + "invalid length 2, expected struct GitUndo with 5 elements"},
      {R"({"kind":3})", lead + "invalid type: integer `3`, expected variant identifier"},
      {R"("revert")", lead + "invalid type: string \"revert\", expected internally tagged enum GitChange"},
      {"[]", lead + "missing field `kind`"},
      // A bad field is told in the order the fields come, not the record's.
      {R"({"kind":"take-side","mine":"x","path":1})", lead + "invalid type: string \"x\", expected a boolean"},
      {R"({"kind":"take-side","path":1,"mine":"x"})", lead + "invalid type: integer `1`, expected a string"},
      {R"({"kind":"unstash","keep":true})", lead + "missing field `id`"},
      {R"({"kind":"undo","done":{"keepsFiles":"x","head":1}})", lead + "invalid type: string \"x\", expected a boolean"},
      {R"({"kind":"undo","done":7})", lead + "invalid type: integer `7`, expected struct GitUndo"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.change), c.answer) << c.change;

  // The inner array fills the undo by position: first `head`, second `was`, third `keeps_files`,
  // fifth `root`. A reader off by one would put "r" into `root`.
  Args a("git_change", Json::parse(R"({"change":["undo",["h",null,true,"r","/w/lib"]]})"));
  auto undo = a.get<core::git::GitChange>("change");
  // Stops the test here on a refusal, since the lines below dereference the result.
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->done.head, "h");
  EXPECT_EQ(undo->done.was, std::nullopt);
  EXPECT_TRUE(undo->done.keeps_files);
  EXPECT_EQ(undo->done.root, "/w/lib");
}

TEST(GitChangeResult, EveryKeyInOrder) {
  core::git::GitChangeResult r;
  r.head = "h";
  r.conflicts = {"a.txt"};
  // Comparing the dumped text holds the order of the keys as well as their values; fields not set
  // above show their defaults, null or false.
  EXPECT_EQ(to_json(r).dump(),
            R"({"head":"h","was":null,"keepsFiles":false,"conflicts":["a.txt"],"restore":null,"root":null,"made":null})");
}

}  // namespace
}  // namespace cv::desktop
