/*
 * Reads the Git page's argument records from JSON and writes its results back. A GitChange is read
 * by finding its kind in a fixed table, whose field list then drives both accepted forms:
 * set_field stores each value, and the object form is checked for missing fields afterwards. An
 * undo change nests a GitUndo, read by its own reader. Readers return the first error they meet as
 * text.
 */
#include "records/git_page.h"

#include <algorithm>

#include <fmt/format.h>

#include "records/write.h"

namespace cv::desktop {

Result<core::git::AmendPlan, std::string> ArgReader<core::git::AmendPlan>::read(const Json& v) {
  CV_TRY_ASSIGN(RecordFields f, RecordFields::open(v, "AmendPlan"));
  core::git::AmendPlan plan;
  CV_TRY_ASSIGN(plan.message, f.nullable<std::string>("message"));
  CV_TRY_ASSIGN(plan.add, f.nullable<std::vector<std::string>>("add"));
  // takeOut may be left out but not null.
  CV_TRY_ASSIGN(auto take_out, f.get<std::vector<std::string>>("takeOut"));
  // An absent takeOut becomes an empty list, so code using the plan sees no difference between
  // leaving it out and sending [].
  plan.take_out = std::move(take_out).value_or(std::vector<std::string>{});
  return plan;
}

Result<core::git::RepoPaths, std::string> ArgReader<core::git::RepoPaths>::read(const Json& v) {
  CV_TRY_ASSIGN(RecordFields f, RecordFields::open(v, "RepoPaths"));
  CV_TRY_ASSIGN(auto submodule, f.get<std::string>("submodule"));
  CV_TRY_ASSIGN(auto paths, f.get<std::vector<std::string>>("paths"));
  // This has to come before the dereferences below, because get hands back an empty optional for a
  // field that was left out.
  CV_TRY(f.require({"submodule", "paths"}));
  return core::git::RepoPaths{std::move(*submodule), std::move(*paths)};
}

namespace {

namespace cg = core::git;

// How a field's value is read. The two Opt types accept null and may be missing from the object
// form; the others may not.
enum class Type { Str, Bool, Strs, OptStr, OptStrs, Undo };
struct Field {
  const char* name;
  Type type;
};
// kind is the tag matched in the JSON, while name appears only in the length error of the array
// form. The order of fields is the order the array form expects.
struct Alternative {
  const char* kind;
  const char* name;
  std::vector<Field> fields;
};

// The table is built once, on the first call. Reordering an entry's fields changes the array form,
// and a new field name also needs a place in set_field.
const std::vector<Alternative>& alternatives() {
  static const std::vector<Alternative> all = {
      {"revert", "Revert", {{"commit", Type::Str}}},
      {"cherry-pick", "CherryPick", {{"commits", Type::Strs}}},
      {"merge", "Merge", {{"branch", Type::Str}}},
      {"rebase", "Rebase", {{"onto", Type::Str}}},
      {"drop", "Drop", {{"commit", Type::Str}}},
      {"reword", "Reword", {{"commit", Type::Str}, {"message", Type::Str}}},
      {"fold", "Fold", {{"commit", Type::Str}}},
      {"copy-to-branch", "CopyToBranch", {{"commit", Type::Str}, {"branch", Type::Str}, {"from", Type::OptStr}}},
      {"discard", "Discard", {{"root", Type::Str}, {"paths", Type::Strs}}},
      {"stash", "Stash", {{"paths", Type::OptStrs}}},
      {"unstash", "Unstash", {{"id", Type::Str}, {"keep", Type::Bool}}},
      {"drop-stash", "DropStash", {{"id", Type::Str}}},
      {"take-side", "TakeSide", {{"path", Type::Str}, {"mine", Type::Bool}}},
      {"skip", "Skip", {}},
      {"finish-conflicts", "FinishConflicts", {}},
      {"undo", "Undo", {{"done", Type::Undo}}},
  };
  return all;
}

std::string elements(std::size_t n) { return n == 1 ? "1 element" : fmt::format("{} elements", n); }

// Picks the reader by type and then the member by name. The last choice of a type takes whatever
// name is left: path for Str, mine for Bool, paths for Strs. A new name of those types therefore
// needs its own test, or its value lands in that member.
Result<void, std::string> set_field(cg::GitChange& c, const Field& f, const Json& v) {
  const std::string name = f.name;
  auto text = [&](std::string& into) -> Result<void, std::string> {
    CV_TRY_ASSIGN(into, ArgReader<std::string>::read(v));
    return Ok{};
  };
  switch (f.type) {
    case Type::Str:
      if (name == "commit") return text(c.commit);
      if (name == "branch") return text(c.branch);
      if (name == "onto") return text(c.onto);
      if (name == "message") return text(c.message);
      if (name == "root") return text(c.root);
      if (name == "id") return text(c.id);
      return text(c.path);
    case Type::Bool: {
      CV_TRY_ASSIGN(bool b, ArgReader<bool>::read(v));
      (name == "keep" ? c.keep : c.mine) = b;
      return Ok{};
    }
    case Type::Strs: {
      CV_TRY_ASSIGN(auto list, ArgReader<std::vector<std::string>>::read(v));
      if (name == "commits") c.commits = std::move(list);
      else c.paths = std::move(list);
      return Ok{};
    }
    case Type::OptStr: {
      // Null leaves from at its default, the same result as omitting the key in the object form.
      if (v.is_null()) return Ok{};
      CV_TRY_ASSIGN(c.from, ArgReader<std::string>::read(v));
      return Ok{};
    }
    case Type::OptStrs: {
      if (v.is_null()) return Ok{};
      CV_TRY_ASSIGN(c.paths, ArgReader<std::vector<std::string>>::read(v));
      return Ok{};
    }
    case Type::Undo: {
      CV_TRY_ASSIGN(c.done, ArgReader<cg::GitUndo>::read(v));
      return Ok{};
    }
  }
  return Ok{};
}

bool optional_field(Type t) { return t == Type::OptStr || t == Type::OptStrs; }

}  // namespace

// The array form needs exactly five values in the order head, was, keepsFiles, restore, root. The
// object form requires no key: {} gives a default GitUndo, and a key left out keeps its default.
Result<cg::GitUndo, std::string> ArgReader<cg::GitUndo>::read(const Json& v) {
  cg::GitUndo u;
  auto opt = [](const Json& x, std::optional<std::string>& into) -> Result<void, std::string> {
    if (x.is_null()) return Ok{};
    CV_TRY_ASSIGN(into, ArgReader<std::string>::read(x));
    return Ok{};
  };
  if (v.is_array()) {
    // Too short and too long are worded differently: four values give "invalid length 4, expected
    // struct GitUndo with 5 elements", six give "invalid length 6, expected 5 elements in
    // sequence".
    if (v.size() < 5) return err(fmt::format("invalid length {}, expected struct GitUndo with 5 elements", v.size()));
    if (v.size() > 5) return err(fmt::format("invalid length {}, expected 5 elements in sequence", v.size()));
    CV_TRY(opt(v[0], u.head));
    CV_TRY(opt(v[1], u.was));
    CV_TRY_ASSIGN(u.keeps_files, ArgReader<bool>::read(v[2]));
    CV_TRY(opt(v[3], u.restore));
    CV_TRY(opt(v[4], u.root));
    return u;
  }
  if (!v.is_object()) return err(invalid_type(v, "struct GitUndo"));
  // As for the change itself: the keys in the order they come, others skipped.
  for (const auto& [key, value] : v.items()) {
    if (key == "keepsFiles") {
      CV_TRY_ASSIGN(u.keeps_files, ArgReader<bool>::read(value));
    } else if (key == "head" || key == "was" || key == "restore" || key == "root") {
      CV_TRY(opt(value, key == "head" ? u.head : key == "was" ? u.was : key == "restore" ? u.restore : u.root));
    }
  }
  return u;
}

Result<cg::GitChange, std::string> ArgReader<cg::GitChange>::read(const Json& v) {
  if (!v.is_object() && !v.is_array()) return err(invalid_type(v, "internally tagged enum GitChange"));
  // Points into v, so nothing is copied. It stays null for an object without kind and for an empty
  // array, and both get the same missing field error.
  const Json* tag = nullptr;
  if (v.is_object()) {
    if (auto it = v.find("kind"); it != v.end()) tag = &*it;
  } else if (!v.empty()) {
    tag = &v[0];
  }
  if (!tag) return err(std::string("missing field `kind`"));
  if (!tag->is_string()) return err(invalid_type(*tag, "variant identifier"));
  const std::string& kind = tag->get_ref<const std::string&>();
  const auto& all = alternatives();
  auto alt = std::find_if(all.begin(), all.end(), [&](const Alternative& a) { return kind == a.kind; });
  if (alt == all.end()) {
    std::vector<std::string> names;
    for (const auto& a : all) names.push_back(fmt::format("`{}`", a.kind));
    return err(fmt::format("unknown variant `{}`, expected one of {}", kind, fmt::join(names, ", ")));
  }
  cg::GitChange c;
  c.kind = kind;
  const auto& fields = alt->fields;
  if (v.is_array()) {
    // The tag is not counted: ["reword", "abc"] has n = 1 against two fields and fails with
    // "expected struct variant GitChange::Reword with 2 elements". Optional fields still need
    // their slot here, so ["stash"] fails while ["stash", null] is read.
    const std::size_t n = v.size() - 1;
    if (n < fields.size())
      return err(fmt::format("invalid length {}, expected struct variant GitChange::{} with {}", n, alt->name,
                             elements(fields.size())));
    if (n > fields.size()) return err(fmt::format("invalid length {}, expected {} in sequence", n, elements(fields.size())));
    for (std::size_t i = 0; i < fields.size(); ++i) CV_TRY(set_field(c, fields[i], v[i + 1]));
    return c;
  }
  // The fields are read as they come, so the first bad one in the call is
  // the one reported.
  for (const auto& [key, value] : v.items()) {
    auto f = std::find_if(fields.begin(), fields.end(), [&](const Field& x) { return key == x.name; });
    // Keys that the kind does not list are skipped, and that includes kind itself.
    if (f != fields.end()) {
      CV_TRY(set_field(c, *f, value));
    }
  }
  // Runs after the values are read, so a bad value is reported ahead of a missing field. Missing
  // ones are reported in table order.
  for (const auto& f : fields) {
    if (!optional_field(f.type) && !v.contains(f.name)) return err(fmt::format("missing field `{}`", f.name));
  }
  return c;
}

// Its head, was, keepsFiles, restore and root keys are spelled as the GitUndo reader expects them,
// and that reader skips conflicts and made. Renaming one here without the other would make the
// reader ignore it.
Json to_json(const cg::GitChangeResult& r) {
  return Json{{"head", or_null(r.head)},       {"was", or_null(r.was)},   {"keepsFiles", r.keeps_files},
              {"conflicts", r.conflicts},      {"restore", or_null(r.restore)}, {"root", or_null(r.root)},
              {"made", or_null(r.made)}};
}

Json to_json(const core::git::SubmoduleBranch& b) {
  return Json{{"path", b.path}, {"branch", or_null(b.branch)}, {"ahead", b.ahead}, {"pushed", b.pushed}};
}

Json to_json(const core::git::Amended& a) { return Json{{"sha", a.sha}, {"was", a.was}}; }

Json to_json(const core::git::RepoCommit& c) {
  return Json{{"submodule", c.submodule}, {"sha", c.sha}, {"branch", or_null(c.branch)}};
}

}  // namespace cv::desktop
