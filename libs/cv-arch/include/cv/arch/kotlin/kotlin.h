// The Kotlin analyser: the facts of one Kotlin file from its syntax trees
// (the package, imports, type declarations with supertypes and members,
// extension members, type uses with their roles, calls, reaches, bindings
// with scoped keys, arities, names reaching the file through its imports,
// functions). The grammar misreads some Kotlin, so the file is parsed
// through a recovery that blanks what it cannot read and, when errors
// remain, parses each top-level chunk on its own. Pure; keeps no state
// between files, so any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/arch/facts/facts.h"
#include "cv/arch/kotlin/files.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::kotlin {

// The `read` slot of the Kotlin entry. Never fails: a text without a tree,
// or a Gradle script (read by the build-file readers), gives empty facts.
Facts read(std::string_view path, std::string_view text);

// What the recovering parse gives: the text that was parsed (the source
// with some stretches turned into blanks; same length, same line breaks),
// those stretches in the order they were blanked, and the trees to walk:
// the whole file's, or one per top-level chunk when errors remain.
struct Recovered {
  std::string text;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> masked;
  std::vector<syntax::Tree> trees;
};

// None when the grammar is refused or a parse gives no tree.
std::optional<Recovered> parse_with_recovery(std::string_view source);

}  // namespace cv::arch::kotlin
