// The review policy read from TOML texts: every text gives a policy or the
// exact message of its first problem; the rules across keys come in their
// fixed order; the prose lists unknown keys and the rule lines.
#include "cv/core/review/policy.h"

#include <gtest/gtest.h>

namespace cv::core::review {
namespace {

// The message a text reads to, or "" when it validates.
std::string problem(std::string_view text) {
  // Success comes back as an empty string, so one message column can hold both accepted and
  // refused texts. This goes through validate, which reads the text as parse does and then applies
  // the rules across keys.
  auto r = Policy::validate(text);
  return r ? std::string() : r.error();
}

// These texts go to parse, so each message is about the shape of a value. Rules between keys
// belong to validate: a check with only a name reads here, but PolicyValidate refuses it.
TEST(PolicyRead, TextsThatDoNotReadGiveTheFirstProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A value of the wrong kind gives "invalid type"; an integer outside the range gives "invalid
  // value". So 1.0 approvals is the wrong type although it is whole, while -1 and 4294967296, one
  // more than a u32 holds, are wrong values. An array in place of a table is read by position,
  // which is why [[]] complains of length 0: a check and a layer cannot do without their first
  // element, the name.
  const Case cases[] = {
      {"[[check]]\nrun = \"manual\"", "missing field `name`"},
      {"review = 5", "invalid type: integer `5`, expected struct ReviewRules"},
      {"review = \"a\\\"b\\\\c\\n\"", "invalid type: string \"a\\\"b\\\\c\\n\", expected struct ReviewRules"},
      {"check = [5]", "invalid type: integer `5`, expected struct CheckRule"},
      {"queue = true", "invalid type: boolean `true`, expected struct QueueRules"},
      {"land = 1.5", "invalid type: floating point `1.5`, expected struct LandRule"},
      {"architecture = 2", "invalid type: integer `2`, expected struct ArchitectureRules"},
      {"[architecture]\nlayers = [3.0]", "invalid type: floating point `3.0`, expected struct Layer"},
      {"crap = \"x\"", "invalid type: string \"x\", expected struct CrapRules"},
      {"[[check]]\nname = 5", "invalid type: integer `5`, expected a string"},
      {"[[check]]\nname = \"a\"\nrequired = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"[review]\napprovals = \"two\"", "invalid type: string \"two\", expected u32"},
      {"[review]\napprovals = 1.0", "invalid type: floating point `1.0`, expected u32"},
      {"[review]\napprovals = -1", "invalid value: integer `-1`, expected u32"},
      {"[review]\napprovals = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"[crap]\nthreshold = true", "invalid type: boolean `true`, expected f64"},
      {"check = {}", "invalid type: map, expected a sequence"},
      {"[architecture.layers]\nname = \"a\"", "invalid type: map, expected a sequence"},
      {"[crap]\nreports = \"r\"", "invalid type: string \"r\", expected a sequence"},
      {"[[architecture.layers]]\nname = \"a\"\nmodules = \"m\"", "invalid type: string \"m\", expected a sequence"},
      {"[[check]]\nname = \"a\"\narchitecture = \"cycle\"", "invalid type: string \"cycle\", expected a sequence"},
      {"[[check]]\nname = \"a\"\narchitecture = [1]", "invalid type: integer `1`, expected a string"},
      {"check = [[]]", "invalid length 0, expected struct CheckRule with 9 elements"},
      {"[architecture]\nlayers = [[]]", "invalid length 0, expected struct Layer with 2 elements"},
      {"[[check]]\nname = 1979-05-27", "invalid type: date `1979-05-27`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = Policy::parse(c.text);
    // Asserted, not expected, because the next line takes the error, which only a refused text
    // has.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(PolicyRead, FoundValuesEscapeControlCharactersAndKeepWholeFloats) {
  auto r = Policy::parse("review = \"tab\\there\\u0001\"");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid type: string \"tab\\there\\u{1}\", expected struct ReviewRules");
  // A whole float keeps its ".0", or the message would show it like an integer. The same holds for
  // 1e20, which is written out in all its digits and not with an exponent.
  r = Policy::parse("review = 2.0");
  EXPECT_EQ(r.error(), "invalid type: floating point `2.0`, expected struct ReviewRules");
  r = Policy::parse("review = 0.1");
  EXPECT_EQ(r.error(), "invalid type: floating point `0.1`, expected struct ReviewRules");
  r = Policy::parse("review = 1e20");
  EXPECT_EQ(r.error(), "invalid type: floating point `100000000000000000000.0`, expected struct ReviewRules");
}

TEST(PolicyRead, DefaultsUnknownKeysAndPositionalForms) {
  // A key the policy does not know never fails the read. The third text holds only such keys,
  // "reviews" among them, and so equals a default policy.
  for (const char* text : {"", "# only a comment\n", "reviews = 3\n[other]\nx = [1, {a = 2}]"}) {
    auto r = Policy::parse(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r, Policy{}) << text;
  }
  // The misspelt key is skipped and approvals keeps its default of 1, not the 3 written. Only
  // describe tells the user about it, in its unknown keys.
  auto misspelt = Policy::parse("[review]\naprovals = 3");
  ASSERT_TRUE(misspelt.ok());
  EXPECT_EQ(misspelt->review.approvals, 1u);

  // One text mixes both forms: tables with named keys, and arrays read by position, where review =
  // [2, false] means approvals 2 and resolved_comments false.
  auto read = Policy::parse(R"(
review = [2, false]
[[check]]
name = "lint"
[[check]]
name = "build"
skill = "ci"
run = "queue"
required = false
fix = true
after = "lint"
poll = "./poll.sh"
architecture = []
[queue]
[crap]
threshold = 8
limit = 2.5
reports = ["cov/**"]
[architecture]
layers = [["app", ["apps/*"]], ["core"]]
)");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->review, (ReviewRules{2, false}));
  ASSERT_EQ(read->check.size(), 2u);
  // Only the name is set, so the comparison also pins the default of every other field of a check.
  CheckRule lint;
  lint.name = "lint";
  EXPECT_EQ(read->check[0], lint);
  const CheckRule& build = read->check[1];
  EXPECT_EQ(build.skill, "ci");
  EXPECT_EQ(build.run, "queue");
  EXPECT_FALSE(build.required);
  EXPECT_TRUE(build.fix);
  EXPECT_EQ(build.after, "lint");
  EXPECT_EQ(build.poll, "./poll.sh");
  // An empty list counts as given. Validation accepts a check with architecture = [] and no skill
  // or instructions, but refuses one that has none of the three.
  EXPECT_EQ(build.architecture, std::vector<std::string>{});
  // A bare [queue] header is enough to turn the queue on with its defaults; the branch prefix then
  // comes from queue_branch_prefix.
  EXPECT_EQ(read->queue, QueueRules{});
  EXPECT_EQ(queue_branch_prefix(*read), "corvane/queue/");
  // The text says 8, an integer: a float field takes one, though an integer field does not take a
  // float.
  EXPECT_EQ(read->crap.threshold, 8.0);
  EXPECT_EQ(read->crap.limit, 2.5);
  EXPECT_FALSE(read->crap.sigma);
  EXPECT_EQ(read->crap.reports, std::vector<std::string>{"cov/**"});
  ASSERT_EQ(read->architecture.layers.size(), 2u);
  EXPECT_EQ(read->architecture.layers[0], (Layer{"app", {"apps/*"}}));
  // A row may stop early, and the modules left out are empty. Reading allows that; validation
  // refuses a layer without modules.
  EXPECT_EQ(read->architecture.layers[1], (Layer{"core", {}}));

  // A positional check takes its values in key order; extra ones are ignored.
  auto positional = Policy::parse("check = [[\"a\", \"s\", \"i\", \"manual\", false, true, \"x\", \"p\", [], 9]]");
  // By position the row gives name a, skill s, instructions i, run manual, required false, fix
  // true, after x, poll p and an empty architecture; the tenth value, 9, is dropped. No check x is
  // listed, which only validate would mind.
  ASSERT_TRUE(positional.ok()) << positional.error();
  EXPECT_EQ(positional->check[0].run, "manual");
  EXPECT_EQ(positional->check[0].poll, "p");
  // Every review rule has a default, so an empty row is fine here where an empty check row is not.
  EXPECT_TRUE(Policy::parse("review = []").ok());
}

TEST(PolicyValidate, RulesInTheirOrder) {
  struct Case {
    const char* text;
    const char* message;  // "" when it validates
  };
  // Several texts break two rules to pin which is told first: a blank name before a bad run, and a
  // layer without modules before the reserved name "landing". Names are compared as written, so
  // "lint" and "lint " are two checks, though a name of spaces alone counts as missing. A check
  // with run = "queue" clashes with [land] even without a [queue] table.
  const Case cases[] = {
      {"[land]", "[land] needs a skill or instructions"},
      {"[[check]]\nname = \"a\"\nskill = \"s\"\nafter = \"a\"", "check a: after must name a check listed before it, not a"},
      {"[[check]]\nname = \"lint\"\nskill = \"s\"\n[[check]]\nname = \"lint \"\nskill = \"s\"", ""},
      {"[[check]]\nname = \"lint\"\nskill = \"s\"\n[[check]]\nname = \"lint\"\nskill = \"s\"", "two checks are named lint"},
      {"[[check]]\nname = \"   \"\nrun = \"x\"", "every [[check]] needs a name"},
      {"[[check]]\nname = \"a\"\nskill = \"s\"\nrun = \"Review\"", "check a: run is review, approved, manual or queue, not Review"},
      {"[[check]]\nname = \"a\"", "check a needs a skill or instructions"},
      {"[[check]]\nname = \"a\"\narchitecture = []", ""},
      {"[[check]]\nname = \"a\"\narchitecture = []\nrun = \"queue\"",
       "check a: an architecture check runs on the stream's own heads, not in the queue"},
      {"[[check]]\nname = \"a\"\narchitecture = [\"cycle\", \"Cycle\"]",
       "check a: architecture names findings of cycle, cycle-through-code, crap, unstable-dependency, "
       "concrete-dependency, reaches-inside, wider-than-used, against-layers, separate-part, unused-dependency, "
       "changes-together, not Cycle"},
      {"[land]\nskill = \"ship\"\n[[check]]\nname = \"q\"\nskill = \"s\"\nrun = \"queue\"",
       "[land] and the merge queue are two ways to land; keep one"},
      {"[land]\nskill = \"ship\"\n[queue]", "[land] and the merge queue are two ways to land; keep one"},
      {"[land]\nskill = \"ship\"", ""},
      {"[queue]\nbranch_prefix = \" \"", "[queue] branch_prefix cannot be empty"},
      {"[queue]", ""},
      {"[[architecture.layers]]\nname = \" \"", "every [[architecture.layers]] needs a name"},
      {"[[architecture.layers]]\nname = \"a\"\nmodules = [\"x\"]\n[[architecture.layers]]\nname = \"a\"\nmodules = [\"y\"]",
       "two layers are named a"},
      {"[[check]]\nname = \"landing\"\nskill = \"s\"\n[[architecture.layers]]\nname = \"l\"",
       "layer l names no modules"},
      {"[[check]]\nname = \"landing\"\nskill = \"s\"", "landing is a name Corvane reports under; name the check otherwise"},
      {"[[check]]\nname = \"conflicts\"\nskill = \"s\"", "conflicts is a name Corvane reports under; name the check otherwise"},
      // Checks come before the queue, the queue before [land], whatever the file's order.
      {"[land]\n[queue]\nbranch_prefix = \"\"\n[[check]]\nname = \"a\"", "check a needs a skill or instructions"},
      {"[land]\n[queue]\nbranch_prefix = \"\"", "[queue] branch_prefix cannot be empty"},
      {"x = [", ""},
  };
  for (const auto& c : cases) {
    // Picked out by its text, since its empty message would otherwise claim that it validates.
    if (std::string_view(c.text) == "x = [") {
      // A syntax error is the reader's description alone, without position.
      const std::string m = problem(c.text);
      EXPECT_FALSE(m.empty());
      EXPECT_EQ(m.find("line"), std::string::npos) << m;
      continue;
    }
    EXPECT_EQ(problem(c.text), c.message) << c.text;
  }
  // No policy text at all is valid too and gives the defaults.
  EXPECT_EQ(*Policy::validate(std::nullopt), Policy{});
}

TEST(PolicyDescribe, UnknownKeysAndRuleLines) {
  struct Case {
    const char* text;
    std::vector<std::string> unknown;
    std::vector<std::string> rules;
    // Left out when the text reads; "x" stands for an error whose wording is not compared.
    std::optional<std::string> error;
  };
  // Unknown keys come with the top level first and sorted within each table, so alpha precedes
  // zeta whatever the file says. An unknown table such as a = {b = 1} is listed once, without its
  // inner keys. An entry without a name goes by its place counted from 1, hence "[[check]]
  // 2.comand". Check build sets fix = true, yet its line says nothing of pushing, unlike that of
  // doc, which does not run in the queue.
  const std::vector<Case> cases = {
      {"[review]\napprovals = 2\nresolved_comments = false", {}, {"2 approvals", "Corvane lands it itself, as a fast-forward"}},
      {"[review]\napproval = 2\n[crap]\ntreshold = 1",
       {"[review].approval"},
       {"1 approval, every comment resolved", "Corvane lands it itself, as a fast-forward"}},
      {"zeta = 1\nalpha = 2\n[review]\napprovals = 0\nz = 1\na = {b = 1}",
       {"alpha", "zeta", "[review].a", "[review].z"},
       {"0 approvals, every comment resolved", "Corvane lands it itself, as a fast-forward"}},
      {"[[check]]\nname = \"lint\"\ncomand = \"x\"\n[[check]]\ncomand = \"y\"",
       {"[[check]] lint.comand", "[[check]] 2.comand"},
       {},
       "missing field `name`"},
      {"not toml", {}, {}, "x"},
      {R"([queue]
branch_prefix = "land/"
[[check]]
name = "arch"
architecture = ["cycle", "crap"]
[[check]]
name = "build"
skill = "ci"
instructions = "go"
run = "queue"
fix = true
[[check]]
name = "any"
architecture = []
run = "approved"
required = false
[[check]]
name = "doc"
instructions = "write"
run = "manual"
fix = true
[[architecture.layers]]
name = "app"
modules = ["a"]
extra = 1
[[architecture.layers]]
name = "core"
modules = ["c"]
)",
       {"[[architecture.layers]] app.extra"},
       {"1 approval, every comment resolved",
        "check arch: runs on every new commit once the stream is up for review, Corvane judges the architecture, "
        "failing on new cycle, crap",
        "check build: runs on the stream's candidate in the merge queue, follows the ci skill, with instructions",
        "check any: runs once reviewers approve, Corvane judges the architecture, failing on new any finding, does "
        "not block landing",
        "check doc: runs when someone presses Run now, follows its instructions, may push fixes",
        "layers, top to bottom: app, core",
        "lands through the merge queue, candidates on land/<branch>"}},
      {"[[check]]\nname = \"q\"\nskill = \"s\"\nrun = \"queue\"",
       {},
       {"1 approval, every comment resolved",
        "check q: runs on the stream's candidate in the merge queue, follows the s skill",
        "lands through the merge queue, candidates on corvane/queue/<branch>"}},
      {"[land]\nskill = \"ship\"\ninstructions = \"x\"",
       {},
       {"1 approval, every comment resolved", "the stream's agent lands it: follows the ship skill, with instructions"}},
      {"[land]\ninstructions = \"x\"",
       {},
       {"1 approval, every comment resolved", "the stream's agent lands it: follows its instructions"}},
  };
  for (const auto& c : cases) {
    // Describe returns a result even for a text that does not read: the rules are then empty, but
    // unknown keys are still listed if the TOML itself could be read.
    auto d = Policy::describe(c.text);
    EXPECT_EQ(d.unknown_keys, c.unknown) << c.text;
    EXPECT_EQ(d.rules, c.rules) << c.text;
    if (c.error && *c.error == "x") {
      EXPECT_TRUE(d.error) << c.text;
    } else {
      EXPECT_EQ(d.error, c.error) << c.text;
    }
  }
}

TEST(PolicyRules, SystemChecks) {
  // Without a [land] table there is no landing rule, so callers must test the result before using
  // it.
  EXPECT_FALSE(landing_rule(Policy{}));
  Policy p;
  p.land = LandRule{"ship", std::nullopt};
  auto land = landing_rule(p);
  ASSERT_TRUE(land);
  EXPECT_EQ(land->name, "landing");
  // "land" here and "resolve" below are not among the run values a policy file may give, so no
  // check written there can pass for one of these two.
  EXPECT_EQ(land->run, "land");
  EXPECT_EQ(land->skill, "ship");
  EXPECT_FALSE(land->required);
  // Takes no policy: the rule for conflicts is the same whatever the file says.
  const auto c = conflicts_rule();
  EXPECT_EQ(c.run, "resolve");
  EXPECT_TRUE(c.fix);
  EXPECT_FALSE(c.required);
}

}  // namespace
}  // namespace cv::core::review
