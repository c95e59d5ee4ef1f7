// The records of what a file's code names: types it uses (`Use`), names it
// binds to types (`Binding`), members it reaches (`Reach`) and names it
// reaches through an import (`Through`), with `How`. Plain values, immutable
// once their `Facts` is built; safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cv/arch/facts/shared_text.h"

namespace cv::arch {

// Declared order is the order of comparison. Held in memory as a byte,
// stored as its name.
enum class How : std::uint8_t { field, signature, construct, code, test };

std::string_view name_of(How h);

struct Use {
  std::string name;
  SharedText by;
  std::uint64_t line = 0;
  How how = How::code;
  friend bool operator==(const Use&, const Use&) = default;
};

struct Binding {
  SharedText by;
  std::string name;
  std::string type_name;
  How how = How::code;
  std::uint64_t line = 0;
  friend bool operator==(const Binding&, const Binding&) = default;
};

struct Reach {
  SharedText by;
  std::string member;
  friend bool operator==(const Reach&, const Reach&) = default;
};

struct Through {
  SharedText by;
  std::optional<std::uint64_t> import;  // index into the file's imports
  std::string name;
  std::uint64_t line = 0;
  friend bool operator==(const Through&, const Through&) = default;
};

}  // namespace cv::arch
