// The qmake evaluator: one reading's shared state (feature files, folders,
// parsed files and guessed includes), the evaluation of one project file
// with three-valued conditions, expansion, assignments with their origins,
// replace functions and include(), and the feature files that projects load
// through CONFIG. qmake itself never runs; $$(VAR), $$[PROP] and $$system()
// stay as written. A reading lives on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cv/arch/readers/qmake/syntax.h"
#include "cv/arch/readers/records.h"

namespace cv::arch::qmake {

// A variable whose values would pass this many bytes is dropped and counts
// as unresolved.
constexpr std::size_t kMaxValueBytes = 1 << 20;
// Statements run per reading, every included and feature file counted: past
// it a hostile repository's reading ends silently with what it has.
constexpr std::uint64_t kStatementBudget = 1'000'000;
// Long values cost statements too: each this many bytes of values that a
// statement reads, expands or keeps counts as one statement more, and so does
// each value a pattern is matched against. Otherwise a few statements that
// fan out through include() over a list near the value cap take hours.
constexpr std::uint64_t kBytesPerStatement = 64;
// Levels of include() below a project file.
constexpr unsigned kMaxIncludeDepth = 12;
// Longest pattern that contains() and $$replace() compile from a project.
constexpr std::size_t kMaxPatternBytes = 4096;

enum class Tri : std::uint8_t { no = 0, yes = 1, unknown = 2 };
Tri negate(Tri t);
Tri both(Tri a, Tri b);
Tri either(Tri a, Tri b);

// Whether a condition holds in some build (`any`) and in the Linux build
// with gcc or clang (`host`).
struct Cond {
  Tri any = Tri::yes;
  Tri host = Tri::yes;
  bool operator==(const Cond&) const = default;
};
Cond negate(Cond c);
Cond both(Cond a, Cond b);

struct OriginPlace {
  std::shared_ptr<const std::string> path;
  std::uint64_t line = 0;
};
// Where a value came from: the project file's place first, then each
// included file's, the last one the line of the value itself.
using Origin = std::vector<OriginPlace>;

using Values = std::vector<std::string>;
using Vars = std::map<std::string, Values>;

struct Evaluation {
  Values targets;
  Vars vars;
  std::unordered_map<std::string, std::unordered_map<std::string, Origin>> origins;
  std::map<std::string, Values> certain_vars;
  std::set<std::string> derived;

  // The variable's values (null when absent) and their origins (null when
  // none were recorded).
  std::pair<const Values*, const std::unordered_map<std::string, Origin>*> values(const std::string& name) const;
  const Origin* origin(const std::string& name, const std::string& value) const;
};

struct FeatureInfo {
  Values libraries;
  std::vector<std::pair<std::string, std::optional<Origin>>> features;
};

using Pieces = std::shared_ptr<const std::vector<syntax::Piece>>;

struct Reading {
  const ReaderInput* input = nullptr;
  // Feature name -> its files, plain .prf before .prf.in, each by bytes.
  std::map<std::string, std::vector<std::string>> features;
  std::unordered_map<std::string, std::optional<FeatureInfo>> feature_cache;
  std::unordered_map<std::string, Pieces> parsed;
  std::unordered_map<std::string, std::optional<std::string>> include_cache;
  std::uint64_t budget = kStatementBudget;
  // Bytes of values worked on that have not yet made up a statement.
  std::uint64_t bytes_spent = 0;

  // Takes the work on `bytes` bytes of values from the budget.
  void spend(std::size_t bytes);

  static Reading make(const ReaderInput& input);
  // Whether a folder other than the root holds some path of the state.
  bool has_folder(std::string_view folder) const;
};

class Evaluator {
 public:
  explicit Evaluator(Reading& reading) : reading_(reading) {}

  // Runs one file at an include depth; a file without pieces or text is
  // passed over.
  void run_file(const std::string& path, unsigned depth);
  Evaluation finish() &&;

  std::string expand(std::string_view text) const;
  std::optional<std::string> joined(const std::string& name) const;
  Values values_of(std::string_view argument) const;
  std::string argument(const std::vector<std::string>& args, std::size_t index) const;
  void assign(const std::string& name, std::string_view op, std::string_view value, std::uint64_t line, bool host,
              bool certain);
  Cond condition(std::string_view text) const;
  std::optional<std::string> find_include(const std::string& text) const;
  std::string pwd() const;

  Vars& vars() { return vars_; }
  Values& targets() { return targets_; }

 private:
  std::string call(std::string_view name, const std::vector<std::string>& args) const;
  Tri test_function(std::string_view name, const std::vector<std::string>& args) const;
  void statement(const syntax::Piece& piece, unsigned depth);
  void include(std::string_view arguments, unsigned depth, bool host, bool certain);

  Reading& reading_;
  std::vector<Cond> scopes_;
  std::vector<OriginPlace> files_;
  Values targets_;
  Vars vars_;
  std::unordered_map<std::string, std::unordered_map<std::string, Origin>> origins_;
  std::map<std::string, Values> certain_vars_;
  std::map<std::string, Values> replaced_;
  std::set<std::string> uncertain_;
  std::set<std::string> derived_;
  bool host_ok_ = true;
  bool certain_ = true;
  Cond last_;
};

// Evaluates one project (or feature) file of the reading.
Evaluation evaluate(Reading& reading, const std::string& path);

// The qmake path read from `folder` as a repository path beginning with
// "/"; nothing when it leaves the repository or carries a drive letter.
std::optional<std::string> resolve_path(std::string_view folder, std::string_view path);
// The path without its leading "/" characters.
std::string without_root(std::string_view path);
// The repository path (no leading "/") that a path text names from
// `folder`, when the state holds that file.
std::optional<std::string> known_file(std::string_view folder, std::string_view text, const ReaderInput& input);
// Whether a variable may list other projects or libraries.
bool variable_kind(std::string_view name);
void apply_operator(Values& list, std::string_view op, const Values& words);
// The negation of `last` and the rest for "else" and "else: rest"; nothing
// and the whole text otherwise.
std::pair<std::optional<Cond>, std::string> else_prefix(std::string_view text, Cond last);
std::string join_with(const Values& values, std::string_view separator, std::string_view prefix,
                      std::string_view suffix);
std::string replace_values(const Values& values, std::string_view pattern, std::string_view replacement);
// The part before the first "$$".
std::string_view before_expansion(std::string_view text);

std::optional<FeatureInfo> feature(Reading& reading, const std::string& name);
std::vector<FeatureInfo> all_features(Reading& reading);
std::optional<Vars> substitution_vars(Reading& reading, const std::string& template_path);

}  // namespace cv::arch::qmake
