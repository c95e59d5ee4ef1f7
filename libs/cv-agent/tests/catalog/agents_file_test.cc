/*
 * Checks the JSON form of the added agents' list by passing text through read_agents_file and
 * comparing what write_agents_file makes of it. A file in normal form has to come back byte for
 * byte, looser input is brought into that form, and one unreadable agent makes the whole read
 * fail. Spacing, key order and escaping in the expected texts are therefore part of what is
 * tested.
 */
#include "cv/agent/catalog/agents_file.h"

#include <gtest/gtest.h>

namespace cv::agent::catalog {
namespace {

// One agent of every kind, in the file's exact form.
constexpr const char* kFile = R"([
  {
    "id": "x-acp",
    "name": "X",
    "registryVersion": "1.4.0",
    "launch": {
      "kind": "npx",
      "package": "x@1.4.0",
      "args": [
        "--acp"
      ],
      "env": {
        "A": "1",
        "b": "2"
      }
    }
  },
  {
    "id": "u",
    "name": "U",
    "registryVersion": "2",
    "launch": {
      "kind": "uvx",
      "package": "u==2",
      "args": [],
      "env": {}
    }
  },
  {
    "id": "bin",
    "name": "Bin \"quoted\" ä",
    "registryVersion": "0.1",
    "launch": {
      "kind": "binary",
      "archive": "https://x/bin.tar.gz",
      "cmd": "./bin",
      "args": [],
      "env": {},
      "sha256": "abc"
    }
  },
  {
    "id": "own-my-tool",
    "name": "My Tool",
    "registryVersion": null,
    "launch": {
      "kind": "command",
      "program": "/usr/bin/my-tool",
      "args": [
        "acp"
      ],
      "env": {}
    }
  }
])";

TEST(AgentsFile, RoundTripIsByteForByte) {
  auto list = read_agents_file(kFile);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[2].name, "Bin \"quoted\" ä");
  EXPECT_FALSE((*list)[3].registry_version);
  EXPECT_EQ(write_agents_file(*list), kFile);
  // An empty list has neither a line break inside the brackets nor one after them.
  EXPECT_EQ(write_agents_file({}), "[]");
  auto empty = read_agents_file(" []\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Keys may come in any order, unknown ones are dropped, and missing args and env read as empty.
// The repeated "Z" keeps its last value, "2", and env is written sorted, so "Y" comes first. A
// null sha256 disappears from the output, whereas a missing registryVersion is written as null.
TEST(AgentsFile, ReadsLenientFormsAndWritesThemNormally) {
  auto list = read_agents_file(R"([
    {"launch": {"program": "p", "kind": "command", "extra": [1]}, "name": "N", "id": "i", "more": {}},
    {"id": "b", "name": "B", "registryVersion": "1",
     "launch": {"kind": "binary", "archive": "a", "cmd": "c", "sha256": null, "env": {"Z": "1", "Y": "0", "Z": "2"}}}
  ])");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(write_agents_file(*list), R"([
  {
    "id": "i",
    "name": "N",
    "registryVersion": null,
    "launch": {
      "kind": "command",
      "program": "p",
      "args": [],
      "env": {}
    }
  },
  {
    "id": "b",
    "name": "B",
    "registryVersion": "1",
    "launch": {
      "kind": "binary",
      "archive": "a",
      "cmd": "c",
      "args": [],
      "env": {
        "Y": "0",
        "Z": "2"
      }
    }
  }
])");
}

// Each text but the last two holds a valid agent, so a reader that skipped bad entries would
// return a list instead of an error.
TEST(AgentsFile, OneBadAgentMakesTheWholeFileUnreadable) {
  const std::string good = R"({"id":"a","name":"A","launch":{"kind":"npx","package":"p"}})";
  // Leniency stops here: a kind in capitals, given twice or missing, a missing name or program,
  // and null for args are errors. So are text after the array, a leading byte order mark, a
  // top-level object and an empty file.
  const std::vector<std::string> bad = {
      "[" + good + R"(,{"id":"b","name":"B","launch":{"kind":"NPX","package":"p"}}])",
      "[" + good + R"(,{"id":"b","name":"B","launch":{"kind":"npx","kind":"uvx","package":"p"}}])",
      "[" + good + R"(,{"id":"b","name":"B","launch":{"package":"p"}}])",
      "[" + good + R"(,{"id":"b","launch":{"kind":"npx","package":"p"}}])",
      "[" + good + R"(,{"id":"b","name":"B","launch":{"kind":"npx","package":"p","args":null}}])",
      "[" + good + R"(,{"id":"b","name":"B","launch":{"kind":"command"}}])",
      "[" + good + ",null]",
      "[" + good + "] x",
      "\xEF\xBB\xBF[" + good + "]",
      "{}",
      "",
  };
  for (const std::string& text : bad) EXPECT_FALSE(read_agents_file(text)) << text;
  // Shows that the valid agent reads on its own, with whitespace after the array, so the refusals
  // above come from what was added to it.
  ASSERT_TRUE(read_agents_file("[" + good + "]\r\n\t "));
}

}  // namespace
}  // namespace cv::agent::catalog
