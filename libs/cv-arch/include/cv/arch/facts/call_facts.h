// The records of a file's member calls (`Call`), declared method arities
// (`Arity`) and imports (`Import` with its `Named` names). Plain values,
// immutable once their `Facts` is built; safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cv/arch/facts/shared_text.h"

namespace cv::arch {

struct Call {
  SharedText by;
  std::string on;
  std::string member;
  friend bool operator==(const Call&, const Call&) = default;
};

struct Arity {
  std::string of;
  std::string method;
  std::uint64_t params = 0;
  std::optional<std::string> types;  // "(A,B)"
  friend bool operator==(const Arity&, const Arity&) = default;
};

struct Named {
  std::string name;
  std::string alias;  // equal to name when not renamed
  friend bool operator==(const Named&, const Named&) = default;
};

struct Import {
  std::string spec;
  std::uint64_t line = 0;
  std::vector<Named> names;
  bool exported = false;
  friend bool operator==(const Import&, const Import&) = default;
};

}  // namespace cv::arch
