/*
 * Turns policy text in TOML into a Policy, judges whether its rules fit together, and describes it
 * in sentences. Policy::parse() reads shapes and types; Policy::validate() adds the checks of
 * rule_problem(), and Policy::describe() adds unknown keys and a line for each rule. Reading stops
 * at the first error, which goes back as text, so a caller gets a whole Policy or one message. The
 * section readers lean on the key tables: tf::fields_of() hands back each field with its key's
 * index, and that index picks the member to fill.
 */
#include "cv/core/review/policy.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "cv/core/id_text.h"
#include "cv/core/review/toml_fields.h"

namespace cv::core::review {

namespace tf = toml_fields;

namespace {

// The order of the keys matters here and in the tables below, because the readers branch on the
// index: 0 is approvals, 1 is resolved_comments. A key put in the middle would send the later ones
// to the wrong members.
constexpr std::array<std::string_view, 2> kReviewKeys{"approvals", "resolved_comments"};
// The last key, index 8, is read by the default case of read_check(). A key added after it needs a
// case of its own, or it would be read as a list of finding kinds.
constexpr std::array<std::string_view, 9> kCheckKeys{"name",     "skill", "instructions", "run",         "required",
                                                     "fix",      "after", "poll",         "architecture"};
constexpr std::array<std::string_view, 1> kQueueKeys{"branch_prefix"};
constexpr std::array<std::string_view, 2> kLandKeys{"skill", "instructions"};
constexpr std::array<std::string_view, 1> kArchitectureKeys{"layers"};
constexpr std::array<std::string_view, 2> kLayerKeys{"name", "modules"};
constexpr std::array<std::string_view, 5> kCrapKeys{"reports", "command", "threshold", "sigma", "limit"};
// Used to find unknown keys; read_policy() compares the names itself, so a new section has to be
// added in both places.
constexpr std::array<std::string_view, 6> kTopKeys{"review", "check", "queue", "land", "architecture", "crap"};

// check_problem() spells out the same kinds in its message, so a new kind goes there as well.
constexpr std::array<std::string_view, 11> kFindingKinds{
    "cycle",          "cycle-through-code", "crap",         "unstable-dependency",
    "concrete-dependency", "reaches-inside", "wider-than-used", "against-layers",
    "separate-part",  "unused-dependency",  "changes-together"};

// Stands in when the policy has no [queue] section.
constexpr std::string_view kDefaultPrefix = "corvane/queue/";

template <std::size_t N>
bool known(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Empty once Unicode white space is trimmed from both ends.
bool blank(std::string_view s) { return trim_white_space(s).empty(); }

// Gives a filled optional for a key that is there, which sets it apart from one left out. The rule
// checks below test that presence, not the text.
Result<std::optional<std::string>, std::string> optional_text(const toml::node& n) {
  CV_TRY_ASSIGN(auto s, tf::text(n));
  return std::optional<std::string>(std::move(s));
}

Result<ReviewRules, std::string> read_review(const toml::node& node) {
  CV_TRY_ASSIGN(auto fields, tf::fields_of(node, "ReviewRules", kReviewKeys));
  ReviewRules r;
  // Only the fields found are assigned; the others keep the defaults of ReviewRules.
  for (const auto& [i, v] : fields) {
    if (i == 0) {
      CV_TRY_ASSIGN(r.approvals, tf::u32(*v));
    } else {
      CV_TRY_ASSIGN(r.resolved_comments, tf::boolean(*v));
    }
  }
  return r;
}

Result<CheckRule, std::string> read_check(const toml::node& node) {
  CV_TRY_ASSIGN(auto fields, tf::fields_of(node, "CheckRule", kCheckKeys, 1));
  CheckRule r;
  // Remembers that the key was there, which the text alone cannot show: a missing name is an error
  // here, a blank one is left to check_problem().
  bool named = false;
  for (const auto& [i, v] : fields) {
    switch (i) {
      case 0: {
        CV_TRY_ASSIGN(r.name, tf::text(*v));
        named = true;
        break;
      }
      case 1: {
        CV_TRY_ASSIGN(r.skill, optional_text(*v));
        break;
      }
      case 2: {
        CV_TRY_ASSIGN(r.instructions, optional_text(*v));
        break;
      }
      case 3: {
        CV_TRY_ASSIGN(r.run, tf::text(*v));
        break;
      }
      case 4: {
        CV_TRY_ASSIGN(r.required, tf::boolean(*v));
        break;
      }
      case 5: {
        CV_TRY_ASSIGN(r.fix, tf::boolean(*v));
        break;
      }
      case 6: {
        CV_TRY_ASSIGN(r.after, optional_text(*v));
        break;
      }
      case 7: {
        CV_TRY_ASSIGN(r.poll, optional_text(*v));
        break;
      }
      // The list is stored even when empty, and its presence makes this an architecture check. An
      // empty list stands for every kind of finding, as rule_lines() words it.
      default: {
        CV_TRY_ASSIGN(auto kinds, tf::texts(*v));
        r.architecture = std::move(kinds);
        break;
      }
    }
  }
  if (!named) return err(tf::missing("name"));
  return r;
}

Result<Layer, std::string> read_layer(const toml::node& node) {
  CV_TRY_ASSIGN(auto fields, tf::fields_of(node, "Layer", kLayerKeys, 1));
  Layer l;
  // Works as in read_check(). An empty list of modules passes here and is turned down by
  // rule_problem().
  bool named = false;
  for (const auto& [i, v] : fields) {
    if (i == 0) {
      CV_TRY_ASSIGN(l.name, tf::text(*v));
      named = true;
    } else {
      CV_TRY_ASSIGN(l.modules, tf::texts(*v));
    }
  }
  if (!named) return err(tf::missing("name"));
  return l;
}

Result<ArchitectureRules, std::string> read_architecture(const toml::node& node) {
  CV_TRY_ASSIGN(auto fields, tf::fields_of(node, "ArchitectureRules", kArchitectureKeys));
  ArchitectureRules a;
  // The table has a single key, so the index is not looked at: the field is the list of layers,
  // kept in file order because that order is top to bottom.
  for (const auto& [i, v] : fields) {
    CV_TRY_ASSIGN(const toml::array* layers, tf::sequence(*v));
    for (const auto& element : *layers) {
      CV_TRY_ASSIGN(auto layer, read_layer(element));
      a.layers.push_back(std::move(layer));
    }
  }
  return a;
}

Result<CrapRules, std::string> read_crap(const toml::node& node) {
  CV_TRY_ASSIGN(auto fields, tf::fields_of(node, "CrapRules", kCrapKeys));
  CrapRules c;
  for (const auto& [i, v] : fields) {
    switch (i) {
      case 0: {
        CV_TRY_ASSIGN(c.reports, tf::texts(*v));
        break;
      }
      case 1: {
        CV_TRY_ASSIGN(c.command, optional_text(*v));
        break;
      }
      default: {
        // The three numbers share this case: 2 is threshold, 3 is sigma and 4 is limit.
        CV_TRY_ASSIGN(double d, tf::f64(*v));
        (i == 2 ? c.threshold : i == 3 ? c.sigma : c.limit) = d;
        break;
      }
    }
  }
  return c;
}

Result<Policy, std::string> read_policy(const toml::table& doc) {
  Policy p;
  // A toml::table is walked in key order, not file order, so with mistakes in both [architecture]
  // and [[check]] the one in [architecture] is reported. Top-level keys that match no branch are
  // passed over; unknown_keys() lists them.
  for (const auto& [key, value] : doc) {
    const std::string_view k = key.str();
    if (k == "review") {
      CV_TRY_ASSIGN(p.review, read_review(value));
    } else if (k == "check") {
      // File order is kept, since after may only point at a check listed earlier.
      CV_TRY_ASSIGN(const toml::array* checks, tf::sequence(value));
      for (const auto& element : *checks) {
        CV_TRY_ASSIGN(auto rule, read_check(element));
        p.check.push_back(std::move(rule));
      }
    } else if (k == "queue") {
      CV_TRY_ASSIGN(auto fields, tf::fields_of(value, "QueueRules", kQueueKeys));
      QueueRules q;
      for (const auto& [i, v] : fields) {
        CV_TRY_ASSIGN(q.branch_prefix, tf::text(*v));
      }
      // Set even when the section has no keys, so a bare [queue] is enough to turn the merge queue
      // on.
      p.queue = std::move(q);
    } else if (k == "land") {
      CV_TRY_ASSIGN(auto fields, tf::fields_of(value, "LandRule", kLandKeys));
      LandRule l;
      for (const auto& [i, v] : fields) {
        CV_TRY_ASSIGN(auto s, optional_text(*v));
        (i == 0 ? l.skill : l.instructions) = std::move(s);
      }
      p.land = std::move(l);
    } else if (k == "architecture") {
      CV_TRY_ASSIGN(p.architecture, read_architecture(value));
    } else if (k == "crap") {
      CV_TRY_ASSIGN(p.crap, read_crap(value));
    }
  }
  return p;
}

std::string joined(const std::vector<std::string>& items, std::string_view by) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += by;
    out += items[i];
  }
  return out;
}

// Gives the first problem in file order, or nullopt when the checks fit together.
std::optional<std::string> check_problem(const std::vector<CheckRule>& checks) {
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const CheckRule& c = checks[i];
    // Each check is compared only with those before it. That finds a duplicate at its second use
    // and keeps after free of cycles: if a comes first and says after b, a is refused, and a check
    // cannot wait for itself.
    const auto before = std::span(checks).first(i);
    auto listed_before = [&](std::string_view name) {
      return std::any_of(before.begin(), before.end(), [&](const CheckRule& b) { return b.name == name; });
    };
    // Tested first, because the messages further down tell the checks apart by name.
    if (blank(c.name)) return "every [[check]] needs a name";
    if (listed_before(c.name)) return fmt::format("two checks are named {}", c.name);
    if (c.run != "review" && c.run != "approved" && c.run != "manual" && c.run != "queue")
      return fmt::format("check {}: run is review, approved, manual or queue, not {}", c.name, c.run);
    // An architecture check is judged by Corvane itself and can do without a skill or
    // instructions; for any other check they are all the agent has to go by.
    if (!c.architecture) {
      if (!c.skill && !c.instructions) return fmt::format("check {} needs a skill or instructions", c.name);
    } else {
      for (const auto& entry : *c.architecture)
        if (std::find(kFindingKinds.begin(), kFindingKinds.end(), entry) == kFindingKinds.end())
          return fmt::format(
              "check {}: architecture names findings of cycle, cycle-through-code, crap, unstable-dependency, "
              "concrete-dependency, reaches-inside, wider-than-used, against-layers, separate-part, "
              "unused-dependency, changes-together, not {}",
              c.name, entry);
      if (c.run == "queue")
        return fmt::format("check {}: an architecture check runs on the stream's own heads, not in the queue", c.name);
    }
    if (c.after && !listed_before(*c.after))
      return fmt::format("check {}: after must name a check listed before it, not {}", c.name, *c.after);
  }
  return std::nullopt;
}

// Reports one problem at a time, so the order of the tests decides which message a policy with
// several gets.
std::optional<std::string> rule_problem(const Policy& p) {
  if (auto problem = check_problem(p.check)) return problem;
  if (p.queue && blank(p.queue->branch_prefix)) return "[queue] branch_prefix cannot be empty";
  if (p.land) {
    if (!p.land->skill && !p.land->instructions) return "[land] needs a skill or instructions";
    // uses_queue() is also true when a check has run set to queue, so [land] clashes with such a
    // check even without a [queue] section.
    if (p.uses_queue()) return "[land] and the merge queue are two ways to land; keep one";
  }
  const auto& layers = p.architecture.layers;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const Layer& l = layers[i];
    if (blank(l.name)) return "every [[architecture.layers]] needs a name";
    if (std::any_of(layers.begin(), layers.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const Layer& b) { return b.name == l.name; }))
      return fmt::format("two layers are named {}", l.name);
    if (l.modules.empty()) return fmt::format("layer {} names no modules", l.name);
  }
  // conflicts_rule() and landing_rule() use these names for their own rules, and results are
  // reported by name.
  for (const auto& c : p.check)
    if (c.name == "conflicts" || c.name == "landing")
      return fmt::format("{} is a name Corvane reports under; name the check otherwise", c.name);
  return std::nullopt;
}

// Unknown keys of one table, labelled "{prefix}{key}".
template <std::size_t N>
void unknown_in(const toml::table& t, const std::array<std::string_view, N>& keys, std::string_view prefix,
                std::vector<std::string>& out) {
  for (const auto& [key, value] : t)
    if (!known(keys, key.str())) out.push_back(std::string(prefix) + std::string(key.str()));
}

// Each table element of an array with its label "{kind} {id}": its name when
// that is text, else its position from 1.
template <std::size_t N>
void unknown_in_entries(const toml::array& entries, std::string_view kind, const std::array<std::string_view, N>& keys,
                        std::vector<std::string>& out) {
  // With a misspelt key "skil", the second check is labelled "[[check]] 2.skil" when it has no
  // text name, and "[[check]] lint.skil" when it is named lint. Elements that are not tables are
  // passed over.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto* t = entries.get(i)->as_table();
    if (!t) continue;
    const auto* name = t->get_as<std::string>("name");
    const std::string label = fmt::format("{} {}", kind, name ? name->get() : std::to_string(i + 1));
    unknown_in(*t, keys, label + ".", out);
  }
}

std::vector<std::string> unknown_keys(std::string_view text) {
  std::vector<std::string> out;
  auto doc = tf::parse(text);
  // Text that does not parse gives an empty list; describe() gets the parse error from validate().
  if (!doc) return out;
  unknown_in(*doc, kTopKeys, "", out);
  auto section = [&](std::string_view name, const auto& keys) {
    // A section that is not a table is skipped, as its wrong type is for the readers to report.
    if (const auto* t = doc->get_as<toml::table>(name)) unknown_in(*t, keys, fmt::format("[{}].", name), out);
  };
  section("review", kReviewKeys);
  section("queue", kQueueKeys);
  section("land", kLandKeys);
  section("architecture", kArchitectureKeys);
  if (const auto* a = doc->get_as<toml::table>("architecture"))
    if (const auto* layers = a->get_as<toml::array>("layers"))
      unknown_in_entries(*layers, "[[architecture.layers]]", kLayerKeys, out);
  if (const auto* checks = doc->get_as<toml::array>("check")) unknown_in_entries(*checks, "[[check]]", kCheckKeys, out);
  return out;
}

// Expects at least one of the two to be set, which the rule checks ensure for the checks and the
// [land] section passed in here.
std::string how(const std::optional<std::string>& skill, const std::optional<std::string>& instructions) {
  if (!skill) return "follows its instructions";
  if (!instructions) return fmt::format("follows the {} skill", *skill);
  return fmt::format("follows the {} skill, with instructions", *skill);
}

// The last line stands for queue, the one value left once check_problem() has accepted the rule.
std::string when(const std::string& run) {
  if (run == "review") return "on every new commit once the stream is up for review";
  if (run == "approved") return "once reviewers approve";
  if (run == "manual") return "when someone presses Run now";
  return "on the stream's candidate in the merge queue";
}

// Expects a policy that passed rule_problem(): the wording takes each rule as complete. The first
// line is the review rule, as in "1 approval" or "2 approvals, every comment resolved", and the
// last says how the stream lands.
std::vector<std::string> rule_lines(const Policy& p) {
  std::vector<std::string> out;
  std::string review = fmt::format("{} {}", p.review.approvals, p.review.approvals == 1 ? "approval" : "approvals");
  if (p.review.resolved_comments) review += ", every comment resolved";
  out.push_back(std::move(review));
  for (const auto& c : p.check) {
    std::string line = fmt::format("check {}: runs {}, ", c.name, when(c.run));
    if (c.architecture)
      line += "Corvane judges the architecture, failing on new " +
              (c.architecture->empty() ? std::string("any finding") : joined(*c.architecture, ", "));
    else
      line += how(c.skill, c.instructions);
    if (!c.required) line += ", does not block landing";
    // A queue check gets no mention of fixes, in line with check_items(), which tells the agent to
    // leave the candidate branch alone.
    if (c.fix && c.run != "queue") line += ", may push fixes";
    out.push_back(std::move(line));
  }
  if (!p.architecture.layers.empty()) {
    std::vector<std::string> names;
    for (const auto& l : p.architecture.layers) names.push_back(l.name);
    out.push_back("layers, top to bottom: " + joined(names, ", "));
  }
  // The three ways to land exclude each other here, since a policy with both [land] and the queue
  // is refused earlier.
  if (p.uses_queue())
    out.push_back(fmt::format("lands through the merge queue, candidates on {}<branch>", queue_branch_prefix(p)));
  else if (!p.land)
    out.push_back("Corvane lands it itself, as a fast-forward");
  else
    out.push_back("the stream's agent lands it: " + how(p.land->skill, p.land->instructions));
  return out;
}

}  // namespace

// Does not look at how the rules fit together, so the result can still hold, say, two checks of
// one name.
Result<Policy, std::string> Policy::parse(std::string_view text) {
  auto doc = tf::parse(text);
  if (!doc) return err(std::move(doc.error().description));
  return read_policy(*doc);
}

Result<Policy, std::string> Policy::validate(std::optional<std::string_view> text) {
  // No text at all means the default policy, returned without running the rule checks.
  if (!text) return Policy{};
  CV_TRY_ASSIGN(Policy p, parse(*text));
  if (auto problem = rule_problem(p)) return err(std::move(*problem));
  return p;
}

PolicyDescription Policy::describe(std::string_view text) {
  PolicyDescription d;
  // Collected before validation, so the unknown keys are there next to an error too. The rules
  // stay empty in that case.
  d.unknown_keys = unknown_keys(text);
  auto p = validate(text);
  if (!p) {
    d.error = std::move(p.error());
    return d;
  }
  d.rules = rule_lines(*p);
  return d;
}

bool Policy::uses_queue() const {
  return queue || std::any_of(check.begin(), check.end(), [](const CheckRule& c) { return c.run == "queue"; });
}

std::string queue_branch_prefix(const Policy& policy) {
  return policy.queue ? policy.queue->branch_prefix : std::string(kDefaultPrefix);
}

// Dresses the [land] section as a check, so that landing runs through the same jobs and prompts.
// The run value "land" is one check_problem() refuses in policy text, and check_prompt() picks the
// landing prompt by it.
std::optional<CheckRule> landing_rule(const Policy& policy) {
  if (!policy.land) return std::nullopt;
  CheckRule r;
  r.name = "landing";
  r.run = "land";
  r.skill = policy.land->skill;
  r.instructions = policy.land->instructions;
  r.required = false;
  r.fix = false;
  return r;
}

// Needs no policy section: the run value "resolve" leads check_prompt() to the conflict prompt,
// which uses neither skill nor instructions.
CheckRule conflicts_rule() {
  CheckRule r;
  r.name = "conflicts";
  r.run = "resolve";
  r.required = false;
  r.fix = true;
  return r;
}

}  // namespace cv::core::review
