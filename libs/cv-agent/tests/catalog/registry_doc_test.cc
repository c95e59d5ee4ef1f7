/*
 * Pins how the registry document is read and written back, down to key order and the wording and
 * position of errors. Most inputs are short JSON texts given to registry::read, and doc_with wraps
 * a single entry where only the entry matters. The results are compared as structs or through
 * registry::write, whose output is one fixed form. registry::parse is checked only for the words
 * it puts in front of an error.
 */
#include "cv/agent/catalog/registry_doc.h"

#include <gtest/gtest.h>

namespace cv::agent {
namespace {

// The smallest distribution that is accepted. Cases add it so that the fault under test is the
// only one in the entry.
constexpr const char* kDist = R"("distribution":{})";

// Puts 29 characters before the entry, so the entry's first character is at column 30. The error
// columns below depend on this; a change to the wrapper moves them.
std::string doc_with(const std::string& entry) {
  return R"({"version":"1.0.0","agents":[)" + entry + "]}";
}

TEST(RegistryDoc, PublishedDocumentReadsAndWritesBackInNormalForm) {
  const std::string published = R"({
  "version": "1.0.0",
  "extensions": [],
  "agents": [
    {
      "distribution": {
        "binary": {
          "windows-x86_64": {"archive": "https://x/a.zip", "cmd": "./a.exe"},
          "linux-x86_64": {"cmd": "./a", "archive": "https://x/a.tar.gz", "sha256": "ab",
                            "env": {"B": "2", "A": "1", "B": "3"}}
        },
        "npx": {"package": "a@1"}
      },
      "id": "a", "name": "A", "version": "1.2", "license": "MIT",
      "licenseUrl": "https://x/l", "repository": null
    }
  ]
})";
  auto r = registry::read(published);
  ASSERT_TRUE(r) << r.error();
  // The normal form drops unknown keys such as licenseUrl, fills in absent ones with null, an
  // empty string or empty lists, and sorts platforms and variables by name. Of the two B variables
  // the later one wins, so B is 3. Only an absent sha256 is left out instead of written as null.
  EXPECT_EQ(registry::write(*r),
            R"({"version":"1.0.0","agents":[{"id":"a","name":"A","version":"1.2","description":"",)"
            R"("repository":null,"website":null,"authors":[],"license":"MIT","icon":null,)"
            R"("distribution":{"npx":{"package":"a@1","args":[],"env":{}},"uvx":null,"binary":{)"
            R"("linux-x86_64":{"archive":"https://x/a.tar.gz","cmd":"./a","args":[],)"
            R"("env":{"A":"1","B":"3"},"sha256":"ab"},)"
            R"("windows-x86_64":{"archive":"https://x/a.zip","cmd":"./a.exe","args":[],"env":{}}}}}]})");
  // Reading the normal form again must lose nothing, including the values that were filled in.
  auto again = registry::read(registry::write(*r));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);
}

TEST(RegistryDoc, RefusesWholeDocumentWithPlaceOfTheFirstProblem) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A column is that of the last character read when the problem was noticed. The first entry is
  // 35 characters long and lacks its distribution, which shows only at its closing brace: 29 + 35
  // = 64. A duplicate is noticed at the key, before its value: the second id ends at character 14
  // of the entry, so column 43.
  const std::vector<Case> cases = {
      {doc_with(R"({"id":"a","name":"A","version":"1"})"),
       "missing field `distribution` at line 1 column 64"},
      {doc_with(R"({"id":"a","name":"A","version":"1","description":null,)" + std::string(kDist) + "}"),
       "invalid type: null, expected a string at line 1 column 82"},
      {doc_with(R"({"id":"a","name":"A","version":"1","authors":null,)" + std::string(kDist) + "}"),
       "invalid type: null, expected a sequence at line 1 column 78"},
      {doc_with(R"({"id":"a","id":"b","name":"A","version":"1",)" + std::string(kDist) + "}"),
       "duplicate field `id` at line 1 column 43"},
      {doc_with(R"({"ID":"a","name":"A","version":"1",)" + std::string(kDist) + "}"),
       "missing field `id` at line 1 column 82"},
      {doc_with(R"({"id":"a","name":"A","version":"1","distribution":{"npx":{"args":[]}}})"),
       "missing field `package` at line 1 column 97"},
      {R"({"version":"1","agents":[]} x)", "trailing characters at line 1 column 29"},
      {R"({"version":"1"})", "missing field `agents` at line 1 column 15"},
      {R"(["1"])", "invalid length 1, expected struct Registry with 2 elements at line 1 column 5"},
      {"\xEF\xBB\xBF{\"version\":\"1\",\"agents\":[]}", "expected value at line 1 column 1"},
      {"{\"version\":\"1\",\n\"agents\":5}", "invalid type: integer `5`, expected a sequence at line 2 column 10"},
  };
  for (const Case& c : cases) {
    auto r = registry::read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(RegistryDoc, AcceptsOptionalFormsAndAnyKeyOrder) {
  // The second entry is an array, whose values go by position in the order in which write puts the
  // keys. Its binary gives just archive and cmd: args, env and sha256 may be missing from the end.
  auto r = registry::read(doc_with(
      R"({"distribution":{},"icon":"i","id":"a","name":"A","version":"1","repository":null},)"
      R"(["b","B","2","d",null,null,["x"],null,null,{"binary":{"linux-aarch64":["https://y","./b"]}}])"));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->agents.size(), 2u);
  EXPECT_EQ(r->agents[0].icon, "i");
  EXPECT_FALSE(r->agents[0].repository);
  EXPECT_EQ(r->agents[0].description, "");
  EXPECT_EQ(r->agents[1].authors, std::vector<std::string>{"x"});
  EXPECT_EQ(r->agents[1].distribution.binary.at("linux-aarch64").cmd, "./b");
  EXPECT_FALSE(r->agents[1].distribution.binary.at("linux-aarch64").sha256);

  auto array_doc = registry::read(R"(["2",[]])");
  ASSERT_TRUE(array_doc);
  EXPECT_EQ(array_doc->version, "2");
}

TEST(RegistryDoc, EmptyChecksumIsKeptAndAbsentOneLeftOut) {
  Registry r{"1", {RegistryEntry{"a", "A", "1", "", {}, {}, {}, {}, {}, {}}}};
  r.agents[0].distribution.binary["k"] = Binary{"u", "c", {}, {}, std::nullopt};
  r.agents[0].distribution.binary["l"] = Binary{"u", "c", {}, {}, std::string()};
  std::string text = registry::write(r);
  // The two closing braces after env are part of the match, so a sha256 key after it would make
  // this fail.
  EXPECT_NE(text.find(R"("k":{"archive":"u","cmd":"c","args":[],"env":{}})"), std::string::npos);
  EXPECT_NE(text.find(R"("l":{"archive":"u","cmd":"c","args":[],"env":{},"sha256":""})"), std::string::npos);
}

TEST(RegistryDoc, ParseNamesTheRegistryInItsError) {
  auto r = registry::parse(R"({"version":"1"})");
  ASSERT_FALSE(r);
  // Only the beginning is compared, because the position in the text follows.
  EXPECT_EQ(r.error().rfind("the ACP registry's list does not read: missing field `agents`", 0), 0u);
  auto bad = registry::parse("not json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("the ACP registry's list does not read: ", 0), 0u);
}

}  // namespace
}  // namespace cv::agent
