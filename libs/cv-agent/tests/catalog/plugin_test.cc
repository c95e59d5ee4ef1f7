/*
 * Checks, in temporary folders, what write_agent_plugin puts on disk and what the texts of
 * plugin_skills look like. The first test writes the plugin twice and compares the files, and the
 * last one blocks the skills folder and looks at what is left. The middle test touches no disk: it
 * cuts the description out of the skill texts and folds it by hand. The tests that write make a
 * TempDir of their own, so no state is shared.
 */
#include "cv/agent/catalog/plugin.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace cv::agent::catalog {
namespace {

using namespace catalog_test;

TEST(Plugin, WritesManifestAndSkillsAtEveryStart) {
  TempDir tmp;
  auto root = write_agent_plugin(tmp.path);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, tmp.path / "agent-plugin");
  EXPECT_EQ(read_file(*root / ".claude-plugin" / "plugin.json"),
            "{\n  \"name\": \"corvane\",\n  \"version\": \"1.0.0\",\n"
            "  \"description\": \"Skills for working inside an Corvane stream\"\n}\n");
  std::vector<std::string> folders;
  for (const Skill& s : plugin_skills()) folders.push_back(s.folder);
  EXPECT_EQ(folders, (std::vector<std::string>{"commit-message", "corvane-help", "corvane-policy",
                                               "corvane-crap-setup", "corvane-mutation"}));

  fs::path commit = *root / "skills" / "commit-message" / "SKILL.md";
  std::string text = read_file(commit);
  // rfind with position 0 can match only at the start, so this is a prefix test: 0 means the text
  // begins this way, npos that it does not.
  EXPECT_EQ(text.rfind("---\nname: commit-message\ndescription: Write the message of a git commit made "
                       "while working in an Corvane stream. Use before every commit.\n---\n\n"
                       "# Commit messages in an Corvane stream\n",
                       0),
            0u);
  EXPECT_EQ(text.back(), '\n');
  std::string help = read_file(*root / "skills" / "corvane-help" / "SKILL.md");
  EXPECT_EQ(help.rfind("---\nname: corvane-help\ndescription: >-\n  Answer questions about using Corvane", 0), 0u);
  EXPECT_NE(help.find("\n---\n\n# Answering questions about Corvane\n"), std::string::npos);
  for (const char* heading : {"## Look at the stream first", "## How Corvane works", "## Sharing and reviewing",
                              "## Landing", "## Notifications", "## Checks and the policy", "## Privacy"})
    EXPECT_NE(help.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;
  std::string policy = read_file(*root / "skills" / "corvane-policy" / "SKILL.md");
  for (const char* heading : {"# Writing `.corvane/policy.toml`", "## Look before asking",
                              "## Ask what the repository does not tell you", "## For the user alone", "## The format",
                              "## Check skills", "## Landing skills", "## Try it before finishing", "## Finish"})
    EXPECT_NE(policy.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;

  // Hand edits go back to the fixed text; files of the user's own stay.
  write_file(commit, "edited");
  write_file(*root / "skills" / "mine" / "SKILL.md", "my own");
  // The second call plays the next start. It must overwrite an existing SKILL.md, yet not clear
  // the skills folder first, or the user's own skill would be lost.
  ASSERT_TRUE(write_agent_plugin(tmp.path));
  EXPECT_EQ(read_file(commit), text);
  EXPECT_EQ(read_file(*root / "skills" / "mine" / "SKILL.md"), "my own");
}

TEST(Plugin, FoldedDescriptionsKeepTheirValue) {
  for (const Skill& s : plugin_skills()) {
    auto start = s.text.find("description: ");
    // The opening --- has no line break before it, so the first match is the closing one. The
    // piece cut out has no line break at its end, hence the exit at npos below.
    auto end = s.text.find("\n---\n");
    std::string lines = s.text.substr(start, end - start);
    if (lines.rfind("description: >-\n", 0) != 0) continue;
    std::string value;
    std::size_t at = lines.find('\n') + 1;
    while (at < lines.size()) {
      auto nl = lines.find('\n', at);
      std::string line = lines.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      ASSERT_EQ(line.rfind("  ", 0), 0u) << s.folder;
      // The limit counts the two-space indent, which leaves 78 bytes of text.
      ASSERT_LE(line.size(), 80u);
      if (!value.empty()) value.push_back(' ');
      value += line.substr(2);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    // A space at the end of a line, or a third space of indent, survives the folding and shows up
    // here as a double space.
    EXPECT_EQ(value.find("  "), std::string::npos) << s.folder;
    EXPECT_EQ(value.back(), '.') << s.folder;
  }
}

TEST(Plugin, AFileInThePlaceOfTheSkillsFolderStopsTheWriting) {
  TempDir tmp;
  write_file(tmp.path / "agent-plugin" / "skills", "not a folder");
  auto r = write_agent_plugin(tmp.path);
  ASSERT_FALSE(r);
  // The manifest is written before the skills and is not taken back when they fail.
  EXPECT_TRUE(fs::exists(tmp.path / "agent-plugin" / ".claude-plugin" / "plugin.json"));
  EXPECT_TRUE(fs::is_regular_file(tmp.path / "agent-plugin" / "skills"));
}

}  // namespace
}  // namespace cv::agent::catalog
