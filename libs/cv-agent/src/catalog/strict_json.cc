#include "strict_json.h"

#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace cv::agent::catalog::strict {

namespace {

using nlohmann::json;

// Deep enough for every document the catalog reads; deeper input is refused
// rather than risking the stack when the tree is released.
constexpr std::size_t kMaxDepth = 128;

// A byte iterator that tells the reader how far the JSON lexer has read,
// so that every value can be given the place where it ended.
class CountingIter {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIter(const char* p, const char** mark) : p_(p), mark_(mark) {}
  reference operator*() const { return *p_; }
  CountingIter& operator++() {
    ++p_;
    *mark_ = p_;
    return *this;
  }
  CountingIter operator++(int) {
    CountingIter old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIter& a, const CountingIter& b) { return a.p_ == b.p_; }
  friend bool operator!=(const CountingIter& a, const CountingIter& b) { return a.p_ != b.p_; }

 private:
  const char* p_;
  const char** mark_;
};

class Builder final : public json::json_sax_t {
 public:
  Builder(const char* begin, const char** mark) : begin_(begin), mark_(mark) {}

  // The lexer knows a number has ended only once it read the byte after it.
  bool number(Node n) {
    Node* placed = place_value(std::move(n));
    auto in_number = [](char c) {
      return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    };
    if (placed->end > 0 && !in_number(begin_[placed->end - 1])) --placed->end;
    return true;
  }

  bool null() override { return scalar(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.type = Node::Type::Bool;
    n.boolean = v;
    return scalar(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    n.type = Node::Type::Int;
    n.integer = v;
    return number(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.type = Node::Type::UInt;
    n.unsigned_integer = v;
    return number(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Node n;
    n.type = Node::Type::Float;
    n.floating = v;
    return number(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.type = Node::Type::String;
    n.string = std::move(v);
    return scalar(std::move(n));
  }
  bool binary(binary_t&) override { return scalar(Node{}); }
  bool start_object(std::size_t) override { return open(Node::Type::Object); }
  bool key(string_t& k) override {
    Node* top = stack_.back();
    top->keys.push_back(std::move(k));
    top->key_ends.push_back(offset());
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Type::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // The reader's own words, without its code and its own form of place.
    std::string what = ex.what();
    auto col = what.find("column ");
    auto colon = what.find(": ", col == std::string::npos ? 0 : col);
    if (colon != std::string::npos) what = what.substr(colon + 2);
    error_ = what;
    error_at_ = position;
    return false;
  }

  Node root;
  bool have_root = false;
  std::optional<std::string> error_;
  std::size_t error_at_ = 0;

 private:
  std::size_t offset() const { return static_cast<std::size_t>(*mark_ - begin_); }

  Node* place_value(Node n) {
    n.end = offset();
    if (stack_.empty()) {
      root = std::move(n);
      have_root = true;
      return &root;
    }
    Node* top = stack_.back();
    top->items.push_back(std::move(n));
    return &top->items.back();
  }
  bool scalar(Node n) {
    place_value(std::move(n));
    return true;
  }
  bool open(Node::Type type) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      error_at_ = offset();
      return false;
    }
    Node n;
    n.type = type;
    stack_.push_back(place_value(std::move(n)));
    return true;
  }
  bool close() {
    stack_.back()->end = offset();
    stack_.pop_back();
    return true;
  }

  const char* begin_;
  const char** mark_;
  std::vector<Node*> stack_;
};

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string Doc::place(std::size_t offset) const {
  if (offset > text.size()) offset = text.size();
  // The place of the byte at offset - 1: its line, and its column from 1.
  std::size_t last = offset ? offset - 1 : 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < last; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return fmt::format(" at line {} column {}", line, offset ? offset - line_start : 0);
}

std::string Doc::fail(std::string message, std::size_t offset) const {
  return message + place(offset);
}

Result<void, std::string> Doc::expect_end() const {
  for (std::size_t i = root_end; i < text.size(); ++i)
    if (!json_space(text[i])) return cv::err(fail("trailing characters", i + 1));
  return Ok{};
}

Result<Doc, std::string> parse(std::string_view text) {
  Doc doc;
  doc.text = text;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return cv::err(doc.fail("expected value", 1));
  const char* mark = text.data();
  Builder builder(text.data(), &mark);
  CountingIter first(text.data(), &mark);
  CountingIter last(text.data() + text.size(), &mark);
  bool ok = json::sax_parse(first, last, &builder, json::input_format_t::json, false);
  if (!ok || builder.error_ || !builder.have_root)
    return cv::err(doc.fail(builder.error_.value_or("expected value"), builder.error_at_));
  doc.root = std::move(builder.root);
  doc.root_end = doc.root.end;
  return doc;
}

std::string describe(const Node& v) {
  switch (v.type) {
    case Node::Type::Null:
      return "null";
    case Node::Type::Bool:
      return fmt::format("boolean `{}`", v.boolean);
    case Node::Type::Int:
      return fmt::format("integer `{}`", v.integer);
    case Node::Type::UInt:
      return fmt::format("integer `{}`", v.unsigned_integer);
    case Node::Type::Float:
      return fmt::format("floating point `{}`", v.floating);
    case Node::Type::String:
      return "string " + json(v.string).dump(-1, ' ', false, json::error_handler_t::replace);
    case Node::Type::Array:
      return "sequence";
    case Node::Type::Object:
      return "map";
  }
  return "value";
}

namespace {

std::string type_error(const Node& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

}  // namespace

Result<std::vector<const Node*>, std::string> gather(const Doc& doc, const Node& v,
                                                     std::string_view record,
                                                     std::initializer_list<Field> fields) {
  std::vector<const Node*> slots(fields.size(), nullptr);
  std::size_t required = 0;
  {
    std::size_t i = 0;
    for (const Field& f : fields) {
      ++i;
      if (f.required) required = i;
    }
  }
  if (v.type == Node::Type::Object) {
    for (std::size_t m = 0; m < v.keys.size(); ++m) {
      std::size_t i = 0;
      for (const Field& f : fields) {
        if (v.keys[m] == f.name) {
          if (slots[i])
            return cv::err(doc.fail(fmt::format("duplicate field `{}`", f.name), v.key_ends[m]));
          slots[i] = &v.items[m];
          break;
        }
        ++i;
      }
    }
    std::size_t i = 0;
    for (const Field& f : fields) {
      if (f.required && !slots[i])
        return cv::err(doc.fail(fmt::format("missing field `{}`", f.name), v.end));
      ++i;
    }
    return slots;
  }
  if (v.type == Node::Type::Array) {
    if (v.items.size() > fields.size()) {
      const Node& extra = v.items[fields.size()];
      return cv::err(doc.fail("trailing characters", extra.end));
    }
    if (v.items.size() < required)
      return cv::err(doc.fail(fmt::format("invalid length {}, expected struct {} with {} elements",
                                          v.items.size(), record, fields.size()),
                              v.end));
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      const Node& item = v.items[i];
      // In the array form null stands for an absent optional value.
      slots[i] = item.type == Node::Type::Null && !(fields.begin() + i)->required ? nullptr : &item;
    }
    return slots;
  }
  return cv::err(doc.fail(type_error(v, fmt::format("struct {}", record)), v.end));
}

Result<std::optional<std::string>, std::string> text(const Doc& doc, const Node* v, bool optional) {
  if (!v || (optional && v->type == Node::Type::Null)) return std::optional<std::string>{};
  if (v->type != Node::Type::String) return cv::err(doc.fail(type_error(*v, "a string"), v->end));
  return std::optional<std::string>(v->string);
}

Result<std::vector<std::string>, std::string> texts(const Doc& doc, const Node* v) {
  std::vector<std::string> out;
  if (!v) return out;
  if (v->type != Node::Type::Array) return cv::err(doc.fail(type_error(*v, "a sequence"), v->end));
  out.reserve(v->items.size());
  for (const Node& item : v->items) {
    if (item.type != Node::Type::String)
      return cv::err(doc.fail(type_error(item, "a string"), item.end));
    out.push_back(item.string);
  }
  return out;
}

Result<std::map<std::string, std::string>, std::string> text_map(const Doc& doc, const Node* v) {
  std::map<std::string, std::string> out;
  if (!v) return out;
  if (v->type != Node::Type::Object) return cv::err(doc.fail(type_error(*v, "a map"), v->end));
  for (std::size_t i = 0; i < v->keys.size(); ++i) {
    const Node& item = v->items[i];
    if (item.type != Node::Type::String)
      return cv::err(doc.fail(type_error(item, "a string"), item.end));
    out[v->keys[i]] = item.string;  // a name given twice keeps its last value
  }
  return out;
}

Result<std::optional<std::uint64_t>, std::string> u64(const Doc& doc, const Node* v) {
  if (!v) return std::optional<std::uint64_t>{};
  if (v->type == Node::Type::UInt) return std::optional<std::uint64_t>(v->unsigned_integer);
  if (v->type == Node::Type::Int && v->integer >= 0)
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v->integer));
  if (v->type == Node::Type::Int)
    return cv::err(doc.fail(fmt::format("invalid value: {}, expected u64", describe(*v)), v->end));
  return cv::err(doc.fail(type_error(*v, "u64"), v->end));
}

Result<void, std::string> expect(const Doc& doc, const Node& v, Node::Type type) {
  if (v.type == type) return Ok{};
  return cv::err(doc.fail(type_error(v, type == Node::Type::Array ? "a sequence" : "a map"), v.end));
}

}  // namespace cv::agent::catalog::strict
