// Secrets before sharing: each pattern with a match and a near miss, the
// secret values of the environment, the texts of a payload, and a stream's
// share preview and redaction over a real store.
#include "cv/core/features/redact.h"

#include <stdlib.h>

#include "../engine/engine_fixture.h"
#include "cv/model/records.h"

namespace cv::core::testing {
namespace {

namespace mk = model;

// Set before the process's first look at its environment.
const bool kEnv = [] {
  return ::setenv("CV_REDACT_TEST_TOKEN", "env-value-42", 1) == 0 &&
         ::setenv("CV_REDACT_SHORT_SECRET", "1234567", 1) == 0 &&
         ::setenv("CV_REDACT_PATH_PASSWORD", "/opt/some/place", 1) == 0 &&
         ::setenv("CV_REDACT_PLAIN", "env-value-plain", 1) == 0;
}();

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SecretPatterns, EachFindsItsSecretAndNotItsNearMiss) {
  struct Case {
    std::string_view kind;
    std::string hit;
    std::string miss;
  };
  const Case cases[] = {
      {"private key", "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN PUBLIC KEY-----"},
      {"GitLab token", "glpat-" + times("a", 20), "glpat-" + times("a", 19)},
      {"GitHub token", "ghp_" + times("A1", 15), "ghx_" + times("A1", 15)},
      {"AWS access key", "key AKIA" + times("B", 16) + " here", "AKIA" + times("B", 17)},
      {"Slack token", "xoxb-" + times("1", 10), "xoxq-" + times("1", 10)},
      {"Anthropic API key", "sk-ant-" + times("x", 20), "sk-ant-" + times("x", 19)},
      {"OpenAI API key", "sk-proj-" + times("y", 32), "sk-" + times("y", 31)},
      {"JSON web token", "eyJ" + times("a", 10) + ".eyJ" + times("b", 10) + "." + times("c", 10),
       "eyJ" + times("a", 10) + ".abc" + times("b", 10) + "." + times("c", 10)},
      {"password or secret assignment", "API-KEY: 'abcdefgh'", "password = 1234567"},
  };
  ASSERT_EQ(redact::secret_patterns().size(), 9u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto& p = redact::secret_patterns()[i];
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_TRUE(redact::detector_match(p, c.hit)) << c.kind << ": " << c.hit;
    EXPECT_FALSE(redact::detector_match(p, c.miss)) << c.kind << ": " << c.miss;
  }
}

TEST(SecretPatterns, FindingsComeInTableOrderOnePerPatternWithAShortSample) {
  const std::string text = "token ghp_" + times("A1", 20) + " then -----BEGIN PRIVATE KEY----- and ghp_" +
                           times("B2", 20) + " and env-value-42";
  auto found = redact::scan_text(text, redact::secret_env_values());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (redact::Finding{"private key", "----\u2026(27 characters)"}));
  EXPECT_EQ(found[1], (redact::Finding{"GitHub token", "ghp_\u2026(44 characters)"}));
  EXPECT_EQ(found[2], (redact::Finding{"value of a secret environment variable", "env-\u2026(12 characters)"}));
  EXPECT_EQ(redact::sample_of("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), "\u00e9\u00e9\u00e9\u00e9\u2026(6 characters)");
}

TEST(SecretPatterns, OnlyLongPathlessValuesOfSecretNamesAreLookedFor) {
  ASSERT_TRUE(kEnv);
  const auto& values = redact::secret_env_values();
  auto has = [&](std::string_view v) { return std::find(values.begin(), values.end(), v) != values.end(); };
  EXPECT_TRUE(has("env-value-42"));
  EXPECT_FALSE(has("1234567")) << "7 bytes";
  EXPECT_FALSE(has("/opt/some/place")) << "a path";
  EXPECT_FALSE(has("env-value-plain")) << "not a secret's name";
}

TEST(PayloadTexts, EveryStringOfTheValueButNoKeysAndNonCborWhole) {
  mk::Prompt p;
  p.turn_id = "t1";
  p.text = "hello";
  auto texts = redact::payload_texts(mk::event::encode_payload(p));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "hello"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "t1"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "turn_id"), texts.end()) << "map keys are not texts";
  // An indefinite text in a tagged array, with an invalid byte replaced.
  const mk::Bytes tagged{0xc1, 0x81, 0x7f, 0x62, 'a', 0xff, 0x61, 'b', 0xff};
  EXPECT_EQ(redact::payload_texts(tagged), (std::vector<std::string>{"a\ufffdb"}));
  const mk::Bytes plain{'n', 'o', 't', ' ', 0xff};
  EXPECT_EQ(redact::payload_texts(plain), (std::vector<std::string>{"not \ufffd"}));
}

struct ShareTest : EngineTest {
  template <class R>
  void seal(const std::string& s, const R& r, std::uint64_t ms) {
    ok(engine->seal(s, r, new_txn(), ms));
  }
  mk::Prompt prompt(std::string text) {
    mk::Prompt p;
    p.turn_id = "t1";
    p.text = std::move(text);
    return p;
  }
};

TEST_F(ShareTest, ThePreviewFindsOwnSecretsUntilTheyAreRedacted) {
  const std::string s = new_stream();
  const std::string key = "AKIA" + times("Q", 16);
  seal(s, prompt("clean"), 2000);
  seal(s, prompt("use " + key + " and password=supersecret"), 2100);
  seal(s, prompt("clean again"), 2200);
  // Another computer's secrets are theirs to redact.
  foreign_record(s, prompt("their " + key), 2300);

  auto first = ok(redact::share_preview(*engine, s));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].what, "AWS access key");
  EXPECT_EQ(first[0].kind, "prompt");
  EXPECT_EQ(first[0].sample, "AKIA\u2026(20 characters)");
  EXPECT_EQ(first[1].what, "password or secret assignment");
  EXPECT_EQ(first[1].event, first[0].event);
  EXPECT_EQ(ok(redact::share_preview(*engine, s)), first) << "a finding is found again";

  EXPECT_EQ(ok(redact::redact(*engine, s, 2400)), 1u) << "two findings, one payload";
  EXPECT_TRUE(ok(redact::share_preview(*engine, s)).empty());
  EXPECT_EQ(ok(redact::redact(*engine, s, 2500)), 0u);
  auto withheld = ok(redact::redactions(*engine, s));
  ASSERT_EQ(withheld.size(), 1u);
  mk::Redact made;
  for (const auto& e : log_of(s).of_kind(mk::KnownKind::Redact))
    made = *mk::event::decode_payload<mk::Redact>(*log_of(s).payload(e.header().payload_hash));
  EXPECT_EQ(made.reason, "AWS access key");
  EXPECT_EQ(made.turn_id, "t1");
  EXPECT_TRUE(withheld.contains(made.payload_hash));

  // New secrets after clean history are found; unknown streams refused.
  seal(s, prompt("glpat-" + times("z", 24)), 2600);
  auto later = ok(redact::share_preview(*engine, s));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].what, "GitLab token");
  EXPECT_EQ(redact::share_preview(*engine, "nope").error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace cv::core::testing
