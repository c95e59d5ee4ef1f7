// `Code`: the resolved code model of one state of a repository: its type
// and file nodes, the uses between them, bindings, calls, arities, the
// modules of files, functions with their owners, test files, companions and
// the imports that lead out of the repository. Built once by
// `code::read_all` and never changed; shared through `SharedCode` and read
// from any number of threads without locks. Every list is sorted as its
// field says, so the lookups below are binary searches that allocate
// nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/arch/facts/facts.h"
#include "cv/arch/readers/records.h"

namespace cv::arch {

enum class UseKind : std::uint8_t { uses = 0, implements = 1, inherits = 2 };
// "uses", "implements", "inherits".
std::string_view name_of(UseKind k);

struct TypeEntry {
  // "type:" + owner + "#" + qualified; the owner is the declaring file for
  // file-scoped languages and private types, else the owning module.
  std::string key;
  std::string name;
  std::string qualified;
  std::string module;
  std::string file;
  // Ascending by (kind, name), one per pair.
  std::vector<Member> members;
  std::string word;
  std::string_view family;  // the language table's text
  std::uint64_t line = 0;
  std::uint64_t digest = 0;
  std::uint32_t language = 0;
  bool abstract_ = false;
  bool valued = false;
  bool test = false;
  TypeKind kind = TypeKind::class_;
  Visibility visibility = Visibility::public_;
  bool operator==(const TypeEntry&) const = default;
};

struct NamedEntry {
  std::string key;  // "file:" + path
  std::string file;
  std::string module;
  std::uint64_t digest = 0;
  bool test = false;
  bool operator==(const NamedEntry&) const = default;
};

struct UseEntry {
  Place place;
  std::string user;
  std::string target;
  std::set<How> hows;
  UseKind kind = UseKind::uses;
  bool operator==(const UseEntry&) const = default;
};

struct BindingEntry {
  Place place;
  std::string name;
  std::string type;
  How how = How::code;
  bool operator==(const BindingEntry&) const = default;
};

struct ArityEntry {
  std::uint64_t params = 0;
  std::optional<std::string> types;
  bool conflict = false;
  bool operator==(const ArityEntry&) const = default;
};

// A member reached on a typed name: where the name is bound, the member, the
// type it is reached on and what kind of member that type has by the name.
struct AccessEntry {
  Place place;
  std::string member;
  std::string type;
  MemberKind kind = MemberKind::method;
  bool operator==(const AccessEntry&) const = default;
};

struct FunctionEntry {
  FunctionFact fact;
  // The innermost type of the file holding the function's first line, else
  // the file's node; none without either.
  std::optional<std::string> owner;
  bool operator==(const FunctionEntry&) const = default;
};

// The file edges of a model: (from path, to path) pairs, ascending, each
// once. A large tree has hundreds of thousands over a few thousand files, so
// they are kept as positions in one table of the paths; each is read as a
// pair of those paths.
class FileEdges {
 public:
  using Positions = std::pair<std::uint32_t, std::uint32_t>;
  using value_type = std::pair<const std::string&, const std::string&>;
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = FileEdges::value_type;
    using reference = value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    const_iterator() = default;
    value_type operator*() const { return {(*paths_)[at_->first], (*paths_)[at_->second]}; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    friend class FileEdges;
    const_iterator(const std::vector<std::string>* paths, const Positions* at) : paths_(paths), at_(at) {}
    const std::vector<std::string>* paths_ = nullptr;
    const Positions* at_ = nullptr;
  };
  using iterator = const_iterator;

  FileEdges() = default;
  FileEdges(std::initializer_list<std::pair<std::string, std::string>> edges);
  // `paths` ascending without repeats; `edges` positions in it, each once
  // (put in order here when they are not).
  FileEdges(std::vector<std::string> paths, std::vector<Positions> edges);

  const_iterator begin() const { return {&paths_, edges_.data()}; }
  const_iterator end() const { return {&paths_, edges_.data() + edges_.size()}; }
  std::size_t size() const { return edges_.size(); }
  bool empty() const { return edges_.empty(); }
  bool contains(const std::pair<std::string, std::string>& edge) const;
  // The edges from `path`, ascending by the path they lead to.
  std::pair<const_iterator, const_iterator> from(std::string_view path) const;
  bool operator==(const FileEdges& o) const;

 private:
  std::optional<std::uint32_t> position(std::string_view path) const;
  std::vector<std::string> paths_;
  std::vector<Positions> edges_;
};

struct Code {
  std::vector<TypeEntry> types;                // ascending by key
  std::vector<NamedEntry> named;               // ascending by key
  std::vector<UseEntry> uses;                  // ascending by (user, target)
  std::vector<std::uint32_t> uses_by_target;   // positions, by (target, user)
  FileEdges file_edges;
  std::map<std::string, std::set<std::string>> reached;
  std::map<std::string, std::vector<BindingEntry>> bindings;
  std::map<std::string, std::set<std::pair<std::string, std::string>>> calls;
  std::map<std::string, std::map<std::string, ArityEntry>> arities;
  // User -> the members it reaches on its own bindings, in call order.
  std::map<std::string, std::vector<AccessEntry>> accesses;
  std::map<std::string, std::string> module_of_file;
  std::map<std::string, std::vector<FunctionEntry>> functions;
  std::set<std::string> test_files;
  // The files whose reading ran out of time: only their start is read.
  std::set<std::string> cut_short;
  std::map<std::string, std::string> companions;
  std::map<std::string, std::set<std::string>> unresolved;
  // Module -> the assemblies that may use its internal types (lower case):
  // its build file's and its files' InternalsVisibleTo.
  std::map<std::string, std::set<std::string>> friends;
  // Type key -> its member names, each its own value (destructors among
  // them): where the type rules find the destructors a user names.
  std::map<std::string, std::map<std::string, std::string>> member_names;

  const TypeEntry* find_type(std::string_view key) const;
  const NamedEntry* find_named(std::string_view key) const;
  // The module of a type, else of a file node; a view into the model.
  std::optional<std::string_view> module_of(std::string_view name) const;
  // What `user` uses: the run of its uses, by target.
  std::span<const UseEntry> uses_of(std::string_view user) const;

  // The uses of `target` by other code, by user, read lazily from
  // `uses_by_target`.
  class UsesBy {
   public:
    class iterator {
     public:
      using value_type = UseEntry;
      using difference_type = std::ptrdiff_t;
      const UseEntry& operator*() const { return code_->uses[*at_]; }
      const UseEntry* operator->() const { return &code_->uses[*at_]; }
      iterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator==(const iterator& o) const { return at_ == o.at_; }

     private:
      friend class UsesBy;
      iterator(const Code* code, const std::uint32_t* at) : code_(code), at_(at) {}
      const Code* code_;
      const std::uint32_t* at_;
    };
    iterator begin() const { return {code_, from_}; }
    iterator end() const { return {code_, to_}; }
    bool empty() const { return from_ == to_; }
    std::size_t size() const { return static_cast<std::size_t>(to_ - from_); }

   private:
    friend struct Code;
    UsesBy(const Code* code, const std::uint32_t* from, const std::uint32_t* to) : code_(code), from_(from), to_(to) {}
    const Code* code_;
    const std::uint32_t* from_;
    const std::uint32_t* to_;
  };
  UsesBy uses_by(std::string_view target) const;

  bool operator==(const Code&) const = default;
};

using SharedCode = std::shared_ptr<const Code>;

}  // namespace cv::arch
