// The records of what a file declares: its types (`TypeFact`), what it adds
// to types declared elsewhere (`Addition`), their supertypes and members, the
// place of a declaration (`Span`) and the enumerations they use. Plain values,
// immutable once their `Facts` is built; safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::arch {

struct Span {
  std::uint64_t line = 0;      // first line, from 1
  std::uint64_t end_line = 0;  // last line, from 1
  std::uint64_t start = 0;     // byte offset of the first byte
  std::uint64_t end = 0;       // byte offset past the last byte
  friend bool operator==(const Span&, const Span&) = default;
};

enum class TypeKind : std::uint8_t { class_, struct_, interface, enum_ };
enum class Visibility : std::uint8_t { public_, hidden, internal, private_ };
enum class MemberKind : std::uint8_t { method, field, function };

std::string_view name_of(TypeKind k);
std::string_view name_of(Visibility v);
std::string_view name_of(MemberKind k);

// The word the source language uses for a declaration ("class", "record").
// The analysers' words are interned (one process-wide copy each, never
// freed); any other word read from the cache is an owned text, so that
// stored values cannot grow the process's memory without bound.
class Word {
 public:
  Word() = default;
  // A word that lives as long as the process (an analyser's constant).
  static constexpr Word of_static(std::string_view w) { return Word(w); }
  // The interned copy when `w` is an analyser's word, else an owned copy.
  static Word of(std::string_view w);

  std::string_view view() const { return owned_.empty() ? static_ : std::string_view(owned_); }
  // Whether the text is an interned analyser word (shared, not owned).
  bool interned() const { return owned_.empty(); }
  friend bool operator==(const Word& a, const Word& b) { return a.view() == b.view(); }

 private:
  constexpr explicit Word(std::string_view w) : static_(w) {}
  std::string_view static_;
  std::string owned_;
};

struct Super {
  std::string name;
  std::uint64_t line = 0;
  std::optional<bool> implements;  // none: the analyser makes no such distinction
  friend bool operator==(const Super&, const Super&) = default;
};

struct Member {
  std::string name;
  MemberKind kind = MemberKind::method;
  Visibility visibility = Visibility::public_;
  std::uint64_t line = 0;
  bool abstract_ = false;
  friend bool operator==(const Member&, const Member&) = default;
};

struct TypeFact {
  std::string name;
  std::string scope;
  TypeKind kind = TypeKind::class_;
  Word word;
  bool abstract_ = false;
  Visibility visibility = Visibility::public_;
  Span span;
  std::vector<Super> supers;
  std::vector<Member> members;
  friend bool operator==(const TypeFact&, const TypeFact&) = default;
};

struct Addition {
  std::string to;
  std::vector<Super> supers;
  std::vector<Member> members;
  Span span;
  friend bool operator==(const Addition&, const Addition&) = default;
};

}  // namespace cv::arch
