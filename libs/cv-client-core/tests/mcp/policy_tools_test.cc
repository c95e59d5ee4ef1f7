/*
 * Checks how policy texts, the author's own policy folder and the guides are answered over the
 * endpoint, and where a skill is found on disk. The first test calls the lookup directly on
 * temporary folders; the others send tool calls through the fixture and compare the parsed answer,
 * or the raw text where key order or an error matters. Engine state is prepared through
 * lock_engine inside a block that closes before the next tool call. The folder test builds up in
 * steps: project, files on disk, then branch heads, with the tools asked again in between.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cv/core/mcp/handlers.h"
#include "cv/core/review/branch_head.h"
#include "cv/log/id.h"
#include "cv/model/records.h"
#include "mcp_fixture.h"

namespace cv::core::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void skill(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder / name);
  std::ofstream(folder / name / "SKILL.md") << "---\nname: " << name << "\n---\n";
}

// "both" lies in the two places and must be reported as the repository's, which fixes the order of
// the search. Either place may be absent, and with neither the answer is nullopt.
TEST(SkillPlaces, TheCheckoutFirstThenTheAuthorsOwnAndNeverOutside) {
  TempDir dir;
  const fs::path checkout = dir.file("checkout"), mine = dir.file("mine");
  skill(checkout / ".claude" / "skills", "both");
  skill(mine / "skills", "both");
  skill(mine / "skills", "own");
  // This file does exist where "../escape" would lead from the skills folder, so the nullopt
  // wanted below comes from refusing the name, not from a missing file.
  skill(checkout / ".claude", "escape");           // .claude/escape/SKILL.md
  // Two near misses: a skill folder with nothing in it, and one whose SKILL.md is itself a folder.
  // Neither counts as a skill.
  fs::create_directories(checkout / ".claude" / "skills" / "empty");
  fs::create_directories(checkout / ".claude" / "skills" / "folder" / "SKILL.md");
  struct Case {
    std::string name;
    std::optional<fs::path> checkout, personal;
    std::optional<std::string> want;
  } cases[] = {
      {"both", checkout, mine, "repository"},
      {"own", checkout, mine, "yours"},
      {"own", std::nullopt, mine, "yours"},
      {"both", std::nullopt, std::nullopt, std::nullopt},
      {"empty", checkout, mine, std::nullopt},
      {"folder", checkout, mine, std::nullopt},
      {"../escape", checkout, mine, std::nullopt},
      {"..", checkout, mine, std::nullopt},
      {"", checkout, mine, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::skill_found_where(c.name, c.checkout, c.personal), c.want) << c.name;
}

struct PolicyToolsTest : ToolsTest {};

TEST_F(PolicyToolsTest, CheckPolicyTellsValidityRulesAndSkills) {
  // An empty text is a valid policy, and its rules are still listed because the defaults fill
  // them.
  auto defaults = data("check_policy", {{"text", ""}});
  EXPECT_EQ(defaults["valid"], true);
  EXPECT_EQ(defaults["error"], nullptr);
  EXPECT_EQ(defaults["skills"], json::array());
  EXPECT_FALSE(defaults["rules"].empty());
  EXPECT_TRUE(defaults["note"].get<std::string>().starts_with("Unknown keys are ignored"));

  // Text that does not parse is a normal answer with valid false and the error as a string, not a
  // failed tool call; data would report a failed one.
  auto broken = data("check_policy", {{"text", "[review\napprovals = "}});
  EXPECT_EQ(broken["valid"], false);
  EXPECT_TRUE(broken["error"].is_string());
  EXPECT_EQ(broken["skills"], json::array());

  // The misspelt aprovals is reported as unknown but leaves the policy valid. Skills are listed in
  // the order they are named, checks before landing here, and a skill named twice appears twice.
  auto named = data("check_policy", {{"text", R"(
[review]
aprovals = 2

[[check]]
name = "build"
skill = "ci"

[[check]]
name = "again"
skill = "ci"

[land]
skill = "../ship"
)"}});
  EXPECT_EQ(named["valid"], true) << named.dump();
  EXPECT_EQ(named["unknown_keys"].size(), 1u) << named.dump();
  EXPECT_EQ(named["skills"], json::parse(R"([{"found":null,"name":"ci"},{"found":null,"name":"ci"},
                                              {"found":null,"name":"../ship"}])"));
  // Key order is checked on the raw text, since a parsed nlohmann::json object sorts its keys and
  // would hide the order that was sent.
  auto raw = text("check_policy", {{"text", ""}});
  EXPECT_LT(raw.find("\"error\""), raw.find("\"note\""));
  EXPECT_LT(raw.find("\"unknown_keys\""), raw.find("\"valid\""));
  // Arguments that are a list instead of an object count as giving no text.
  EXPECT_EQ(text("check_policy", json::array({"text"})), "error: give the policy's text");
}

TEST_F(PolicyToolsTest, PersonalPolicyIsTheAuthorsOnTheirComputer) {
  // The fixture's stream has no project yet, so there is no folder to name.
  EXPECT_EQ(text("personal_policy", json::object()),
            "error: there is no policy of your own for this stream: it is not in a project with commits");
  // A stream another computer drives gets the author message.
  const model::StreamId id = model::StreamId::from_bytes(id::new_v7());
  const std::string theirs = id.to_text();
  {
    // Builds by hand a stream whose one event comes from another device. The engine's handle lives
    // just in this block, so it is given up before the endpoint is called below.
    auto engine = endpoint->lock_engine();
    engine->streams.emplace(id, log::Stream(id));
    auto& s = *engine->stream_mut(theirs).value();
    auto bytes = model::event::encode_payload(model::StreamMeta{.title = "theirs"});
    auto built = s.next_header(other_device(), {bytes, model::KnownKind::StreamMeta, "ann", new_txn(), 900});
    ASSERT_TRUE(built.ok());
    auto [event, payload] = std::move(built).value();
    // The same event goes both to the store and to the stream in memory, so that the two agree
    // about who drives the stream.
    ASSERT_TRUE(engine->store.append(event, model::ByteView(payload)).ok());
    ASSERT_TRUE(s.append(event, payload).ok());
  }
  // A token stands for one stream, so this call needs one made for theirs; the helpers text and
  // data would ask about the fixture's stream.
  auto tok = token_of(endpoint->server_entry(theirs));
  auto r = call("personal_policy", json::object(), tok);
  EXPECT_EQ(r["content"][0]["text"],
            "only the stream's author keeps a policy of their own, on the computer that drives the stream");
}

TEST_F(PolicyToolsTest, TheAuthorsOwnFolderIsFoundByBothTools) {
  // The folder's name is made of the workspace's name and the first eight digits of the project id
  // after "git:", so app with git:0123456789abcdef gives app-01234567. The tools are expected to
  // arrive at the same name.
  const fs::path root = dir.file("projects"), folder = root / "app-01234567";
  {
    auto engine = endpoint->lock_engine();
    engine->projects_dir = root;
    ASSERT_TRUE(engine->store.remember_workspace("git:0123456789abcdef", "app", std::nullopt, dir.file("ws"), 1000).ok());
    ok(engine->set_meta(stream, model::StreamMeta{.title = "mine", .project = "git:0123456789abcdef"}, new_txn(), 1100));
  }
  fs::create_directories(folder);
  std::ofstream(folder / "policy.toml") << "[review]\napprovals = 2\n";
  skill(folder / "skills", "own");
  auto mine = data("personal_policy", json::object());
  // The note is copied from the answer so that the comparison covers the other keys exactly; its
  // opening words are checked on their own below. target_has_policy is null because no branch head
  // is sealed yet.
  EXPECT_EQ(mine, json({{"folder", folder.string()},
                        {"has_policy", true},
                        {"note", mine["note"]},
                        {"policy_file", (folder / "policy.toml").string()},
                        {"skills", {"own"}},
                        {"skills_folder", (folder / "skills").string()},
                        {"target_has_policy", nullptr}}));
  EXPECT_TRUE(mine["note"].get<std::string>().starts_with("Write the policy to policy_file"));
  // The skill created in the author's folder is now found by check_policy too, as "yours".
  EXPECT_EQ(data("check_policy", {{"text", "[[check]]\nname = \"lint\"\nskill = \"own\"\n"}})["skills"],
            json::parse(R"([{"found":"yours","name":"own"}])"));

  // The newest branch head tells whether the target has a policy of its own.
  struct Case {
    // The policy text a branch head carries, and whether it is the author's own. The target has a
    // policy just when there is a text and it is not personal, so the second row gives false
    // despite its text.
    std::optional<std::string> policy;
    bool personal;
    bool want;
  } heads[] = {{std::string("[review]\n"), false, true}, {std::string("[review]\n"), true, false}, {std::nullopt, false, false}};
  int n = 0;
  for (const auto& c : heads) {
    {
      // Each pass seals a later head: h1 at 1201, h2 at 1202, h3 at 1203. The answer must follow
      // the newest one, so the rows also show that an earlier head's policy does not linger.
      auto engine = endpoint->lock_engine();
      model::BranchHead head{"feature", "origin/main", "h" + std::to_string(++n), "b0", "th", "tb",
                             std::string(64, 'a'), c.policy, c.personal};
      ok(review::seal_branch_head(*engine, stream, head, 1200 + n));
    }
    EXPECT_EQ(data("personal_policy", json::object())["target_has_policy"], c.want) << n;
  }
}

TEST_F(PolicyToolsTest, GuidesAreTheirBodiesByExactTopic) {
  for (const char* topic :
       {"commit-message", "corvane-help", "corvane-policy", "corvane-crap-setup", "corvane-mutation"}) {
    // The answer starts at the guide's heading: the front matter with its name line is taken off,
    // and so is the final newline.
    auto body = text("guide", {{"topic", topic}});
    EXPECT_TRUE(body.starts_with("# ")) << topic << ": " << body.substr(0, 80);
    EXPECT_EQ(body.find(std::string("name: ") + topic), std::string::npos) << topic;
    EXPECT_FALSE(body.ends_with("\n")) << topic;
  }
  EXPECT_TRUE(text("guide", {{"topic", "commit-message"}}).starts_with("# Commit messages in an Corvane stream"));
  // Topics are matched with their letter case. The refusal lists three guides, although the loop
  // above shows that two more topics answer.
  EXPECT_EQ(text("guide", {{"topic", "Commit-Message"}}),
            "error: no guide Commit-Message; there are commit-message, corvane-help, corvane-policy");
  // A missing topic is treated as an empty one, hence the space before the semicolon.
  EXPECT_EQ(text("guide", json::object()), "error: no guide ; there are commit-message, corvane-help, corvane-policy");
  // A text without front matter is kept whole, apart from the white space at its end.
  EXPECT_EQ(mcp::guide_body("no front matter \n"), "no front matter");
}

// A policy written from the guide's annotated example is one the review
// reads: valid, every key known.
TEST_F(PolicyToolsTest, ThePolicyGuidesExampleValidates) {
  auto guide = text("guide", {{"topic", "corvane-policy"}});
  auto start = guide.find("```toml\n");
  ASSERT_NE(start, std::string::npos);
  // Steps over the opening fence, which is eight characters with its newline. The example then
  // runs up to the newline before the closing fence; without this step the fence itself would be
  // checked as policy text.
  start += 8;
  auto example = guide.substr(start, guide.find("\n```", start) - start);
  auto checked = data("check_policy", {{"text", example}});
  EXPECT_EQ(checked["valid"], true) << checked.dump(2);
  EXPECT_EQ(checked["unknown_keys"], json::array()) << checked.dump(2);
  // The example has to go on naming at least two skills, or this test would no longer cover how
  // they are listed.
  EXPECT_GE(checked["skills"].size(), 2u);
}

}  // namespace
}  // namespace cv::core::testing
