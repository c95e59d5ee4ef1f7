/*
 * Reads JSON text through one forward-moving cursor, with callers asking for the type they expect
 * instead of building a tree. Each read skips whitespace through the peek step, looks at one byte,
 * then either consumes the value or records an error. The first recorded error is kept and reads
 * signal failure by a false or negative result, so callers stop at once and ask for the message
 * afterwards. A value of the wrong type is itself parsed so that the message can describe it. Open
 * brackets are counted in a depth that must be given back when they close.
 */
#include "cv/platform/strict_reader.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cv/platform/json_depth.h"

namespace cv::strict {

namespace {

// The one nesting limit of outside JSON: a record refuses its 128th open
// level with "recursion limit exceeded", where a value read whole keeps 128.
constexpr int kMaxDepth = static_cast<int>(platform::kMaxJsonDepth) - 1;

// Only the four whitespace bytes of JSON count; std::isspace would also let vertical tab and form
// feed through.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Picks the shortest form by range: U+00E9 takes two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
// 0xA9. Surrogates are not checked here; string_body has to combine or refuse them first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at `s`, or 0.
std::size_t utf8_length(const unsigned char* s, std::size_t left) {
  // Reads s[0] before looking at `left`, so at least one byte must be there. ASCII bytes also give
  // 0, as string_body handles them before calling.
  unsigned char c = s[0];
  std::size_t n;
  std::uint32_t min;
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards would pass U+10FFFF, so none
  // of them is a lead byte.
  if (c >= 0xC2 && c <= 0xDF) { n = 2; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; min = 0x10000; }
  else return 0;
  if (left < n) return 0;
  // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four.
  std::uint32_t cp = c & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // The lead byte alone does not rule out every bad form: E0 80 80 decodes below `min`, ED A0 80
  // is the surrogate D800, and F4 90 80 80 is 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The shortest digits that read back as `value`, written without an
// exponent: 1e3 is 1000.0, 2^64 is 18446744073709552000.0.
std::string float_text(double value) {
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that round-trip; the rest only
  // moves the decimal point.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  auto e = sci.find('e');
  // Infinities and NaN have no exponent part and are returned as to_chars spells them.
  if (e == std::string::npos) return sci;
  std::string mantissa = sci.substr(0, e);
  int exponent = std::atoi(sci.c_str() + e + 1);
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  std::string out;
  if (exponent >= 0) {
    // `point` is how many digits stand before the decimal point. 1234.5 arrives as 1.2345e+03, so
    // digits "12345" split after 4; for 1e+03 the single digit is padded with three zeros.
    std::size_t point = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= point) {
      out = digits + std::string(point - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, point) + "." + digits.substr(point);
    }
  } else {
    // 0.00125 arrives as 1.25e-03: two zeros, then the digits "125".
    out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  return sign + out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char b[12];
          std::snprintf(b, sizeof b, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += b;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string Reader::error() const {
  if (!failed_) return {};
  std::size_t line = 1;
  std::size_t line_start = 0;
  std::size_t upto = std::min(error_offset_, text_.size());
  for (std::size_t i = 0; i < upto; ++i)
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return message_ + " at line " + std::to_string(line) + " column " + std::to_string(upto - line_start);
}

bool Reader::fail(std::string message) { return fail_at(std::move(message), pos_); }

// Later failures change nothing, so the error nearest the cause survives while callers unwind. The
// constant false lets a caller write `return fail(...)`.
bool Reader::fail_at(std::string message, std::size_t offset) {
  if (!failed_) {
    failed_ = true;
    message_ = std::move(message);
    error_offset_ = offset;
  }
  return false;
}

// For a byte that was looked at but not consumed: one past it makes the column name that byte.
// fail() suits errors found after the byte was consumed. At the end of the text the offset is held
// to the size.
bool Reader::fail_here(std::string message) {
  return fail_at(std::move(message), std::min(pos_ + 1, text_.size()));
}

// Stops on the byte without consuming it, so calling it again is harmless. The cast to unsigned
// char keeps byte 0xFF apart from the -1 that means end of text.
int Reader::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// Call after the last value: only whitespace may remain, and an earlier failure also gives false.
bool Reader::end() {
  if (failed_) return false;
  if (peek() != -1) return fail_here("trailing characters");
  return true;
}

bool Reader::enter() {
  if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
  return true;
}

// The bracket is consumed before the depth check, so a nesting error is reported at the bracket
// itself. On success the caller owes one decrement of depth_ at the matching close.
bool Reader::open(char bracket, std::string_view expected) {
  if (peek() != bracket) return invalid_type(expected);
  ++pos_;
  return enter();
}

// For a caller that has read all the elements it wants: anything but `]` is an error. After a
// comma it looks one byte further, to tell `[1,]` (trailing comma) from `[1,2]` (one element too
// many).
bool Reader::close_array() {
  int c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return fail_here("trailing comma");
    return fail_here("trailing characters");
  }
  if (c < 0) return fail("EOF while parsing a list");
  return fail_here("trailing characters");
}

// Gives 1 when an item follows, 0 when the closing bracket was consumed, and -1 on failure. On 0
// depth_ is left as it is, so the caller must lower it. `first` must be true just once per
// container, since it waives the comma.
int Reader::next_item(char close, bool first, const char* eof, const char* expected) {
  int c = peek();
  if (c < 0) return fail(eof), -1;
  if (c == close) {
    ++pos_;
    return 0;
  }
  if (!first) {
    if (c != ',') return fail_here(expected), -1;
    ++pos_;
    c = peek();
    if (c == close) return fail_here("trailing comma"), -1;
    if (c < 0) return fail(eof), -1;
  }
  return 1;
}

// Uses the same 1, 0 and -1 as next_item; on 1 the cursor stands after the colon, ready for the
// value.
int Reader::next_key(bool first, std::string& key) {
  int step = next_item('}', first, "EOF while parsing an object", "expected `,` or `}`");
  if (step <= 0) return step;
  if (peek() != '"') return fail_here("key must be a string"), -1;
  ++pos_;
  key.clear();
  if (!string_body(key)) return -1;
  // Saved now because the cursor goes on over whitespace and the colon.
  key_end_ = pos_;
  int c = peek();
  if (c < 0) return fail("EOF while parsing an object"), -1;
  if (c != ':') return fail_here("expected `:`"), -1;
  ++pos_;
  return 1;
}

// An unknown key gives the number of fields, so the result must be compared with that before it is
// used as an index.
std::size_t Reader::find(const RecordSpec& spec, std::string_view key) {
  for (std::size_t i = 0; i < spec.fields.size(); ++i)
    if (spec.fields[i].key == key) return i;
  return spec.fields.size();
}

std::string Reader::duplicate(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string Reader::array_text(const RecordSpec& spec) {
  std::size_t n = spec.fields.size();
  return std::string(spec.name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Bit i of `seen` stands for field i of the spec, so a spec can have at most 32 fields. The first
// gap in spec order is reported: with fields 0 and 2 required and seen = 1, field 2 is named.
bool Reader::missing(const RecordSpec& spec, std::uint32_t seen) {
  for (std::size_t i = 0; i < spec.fields.size(); ++i)
    if (spec.fields[i].presence == Presence::Required && !(seen & (1u << i)))
      return fail("missing field `" + std::string(spec.fields[i].key) + "`");
  return true;
}

// Compares byte by byte so that "nul" reports the end of the text and "nulx" points at the x. What
// follows the word is not looked at; in "nullx" the next read meets the x.
bool Reader::literal(std::string_view word) {
  for (char w : word) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (text_[pos_] != w) return fail_here("expected ident");
    ++pos_;
  }
  return true;
}

// Starts just after the opening quote and consumes the closing one. It appends to `out` without
// clearing it, and on failure leaves there what was decoded so far.
bool Reader::string_body(std::string& out) {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  while (true) {
    std::size_t start = pos_;
    // Runs of plain ASCII are found first and copied in one append; quotes, backslashes, control
    // bytes and non-ASCII bytes end the run.
    while (pos_ < size) {
      unsigned char c = static_cast<unsigned char>(data[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    out.append(data + start, pos_ - start);
    if (pos_ >= size) return fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(data + pos_), size - pos_);
      if (n == 0) return fail_here("invalid unicode code point");
      out.append(data + pos_, n);
      pos_ += n;
      continue;
    }
    // An escape.
    ++pos_;
    if (pos_ >= size) return fail("EOF while parsing a string");
    // The escape letter is consumed here, so the default case uses fail() to point at it, while a
    // bad hex digit is still unread and needs fail_here().
    char e = data[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [&](std::uint32_t& v) {
          v = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= size) return fail("EOF while parsing a string");
            int h = hex_value(data[pos_]);
            if (h < 0) return fail_here("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(h);
            ++pos_;
          }
          return true;
        };
        std::uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= size || data[pos_] != '\\' || data[pos_ + 1] != 'u')
            return fail("unexpected end of hex escape");
          pos_ += 2;
          std::uint32_t low;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return fail("invalid escape");
    }
  }
}

// The cursor must already be on a minus sign or digit, because the first byte is read without a
// bounds check. The grammar is checked by hand first, as from_chars alone would accept forms JSON
// forbids, such as 01.
bool Reader::number(Number& out) {
  const std::size_t start = pos_;
  const std::size_t size = text_.size();
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= size) return fail("EOF while parsing a value");
  auto digit = [&](std::size_t p) { return p < size && text_[p] >= '0' && text_[p] <= '9'; };
  if (!digit(pos_)) return fail_here("invalid number");
  if (text_[pos_] == '0') {
    ++pos_;
    // A zero may only stand alone before the point or exponent: 0.5 passes, 01 does not.
    if (digit(pos_)) return fail_here("invalid number");
  } else {
    while (digit(pos_)) ++pos_;
  }
  bool is_float = false;
  if (pos_ < size && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (!digit(pos_)) return pos_ >= size ? fail("EOF while parsing a value") : fail_here("invalid number");
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) return pos_ >= size ? fail("EOF while parsing a value") : fail_here("invalid number");
    while (digit(pos_)) ++pos_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // An integer too big for 64 bits is not an error here; it falls through and is read as a double,
  // so 18446744073709551616 comes back as Float.
  if (!is_float) {
    if (!negative) {
      std::uint64_t u = 0;
      auto r = std::from_chars(first, last, u);
      if (r.ec == std::errc() && r.ptr == last) {
        out.kind = Number::Kind::Unsigned;
        out.u = u;
        return true;
      }
    } else {
      std::int64_t i = 0;
      auto r = std::from_chars(first, last, i);
      if (r.ec == std::errc() && r.ptr == last) {
        out.kind = Number::Kind::Signed;
        out.i = i;
        return true;
      }
    }
  }
  double f = 0;
  auto r = std::from_chars(first, last, f);
  if (r.ec == std::errc::result_out_of_range && std::abs(f) > 1) return fail("number out of range");
  out.kind = Number::Kind::Float;
  out.f = f;
  return true;
}

// Describes the next value for a type error and consumes it on the way, though for an array or
// object only the opening bracket. `ok` stays false if the value is itself malformed; that error
// is then already recorded.
std::string Reader::found(bool& ok) {
  ok = false;
  int c = peek();
  switch (c) {
    case -1: fail("EOF while parsing a value"); return {};
    case 'n': if (!literal("null")) return {}; ok = true; return "null";
    case 't': if (!literal("true")) return {}; ok = true; return "boolean `true`";
    case 'f': if (!literal("false")) return {}; ok = true; return "boolean `false`";
    case '"': {
      ++pos_;
      std::string s;
      if (!string_body(s)) return {};
      ok = true;
      return "string " + strict::quoted(s);
    }
    case '[': ++pos_; ok = true; return "sequence";
    case '{': ++pos_; ok = true; return "map";
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n;
    if (!number(n)) return {};
    ok = true;
    if (n.kind == Number::Kind::Unsigned) return "integer `" + std::to_string(n.u) + "`";
    if (n.kind == Number::Kind::Signed) return "integer `" + std::to_string(n.i) + "`";
    return "floating point `" + float_text(n.f) + "`";
  }
  fail_here("expected value");
  return {};
}

// A malformed value keeps its own syntax error instead of a type error. Otherwise the message
// reads like: invalid type: integer `42`, expected a string.
bool Reader::invalid_type(std::string_view expected) {
  if (failed_) return false;
  bool ok = false;
  std::string what = found(ok);
  if (!ok) return false;
  return fail("invalid type: " + what + ", expected " + std::string(expected));
}

bool Reader::text(std::string& out) {
  if (peek() != '"') return invalid_type("a string");
  ++pos_;
  out.clear();
  return string_body(out);
}

// False means either that no null was there or that a word starting with n was misspelt; only the
// second records a failure.
bool Reader::take_null() {
  if (peek() != 'n') return false;
  return literal("null");
}

// The string is read into a local first, so a failed read leaves `out` untouched.
bool Reader::optional_text(std::optional<std::string>& out) {
  if (peek() == 'n') {
    if (!literal("null")) return false;
    out.reset();
    return true;
  }
  std::string s;
  if (!text(s)) return false;
  out = std::move(s);
  return true;
}

// Nothing is converted: -5 is refused as an invalid value, and 1.0 as a floating point. 2^64 is
// refused as a floating point too, since number() could not hold it as an integer.
bool Reader::u64(std::uint64_t& out) {
  int c = peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n;
    if (!number(n)) return false;
    if (n.kind == Number::Kind::Unsigned) {
      out = n.u;
      return true;
    }
    if (n.kind == Number::Kind::Signed)
      return fail("invalid value: integer `" + std::to_string(n.i) + "`, expected u64");
    return fail("invalid type: floating point `" + float_text(n.f) + "`, expected u64");
  }
  return invalid_type("u64");
}

bool Reader::boolean(bool& out) {
  int c = peek();
  if (c == 't') {
    if (!literal("true")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    if (!literal("false")) return false;
    out = false;
    return true;
  }
  return invalid_type("a boolean");
}

// A skipped value is still fully checked: strings are decoded and thrown away, and containers call
// back into skip for each value.
bool Reader::skip() {
  int c = peek();
  switch (c) {
    case -1: return fail("EOF while parsing a value");
    case 'n': return literal("null");
    case 't': return literal("true");
    case 'f': return literal("false");
    case '"': {
      ++pos_;
      std::string s;
      return string_body(s);
    }
    case '[':
      return list([](Reader& r) { return r.skip(); });
    case '{':
      return map([](Reader& r, const std::string&) { return r.skip(); });
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n;
    return number(n);
  }
  return fail_here("expected value");
}

// Accepts a bare string or an object with one key and a null value, so "A" and {"A": null} give
// the same index. `index` is set as soon as the name matches, so it counts only if the call
// returns true.
bool Reader::enumeration(std::span<const std::string_view> names, std::size_t& index) {
  auto unknown = [&](const std::string& name) {
    std::string list;
    if (names.size() == 2) {
      list = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
      list = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i)
        list += (i ? ", `" : "`") + std::string(names[i]) + "`";
    }
    return fail("unknown variant `" + name + "`, expected " + list);
  };
  auto match = [&](const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) {
        index = i;
        return true;
      }
    return unknown(name);
  };
  int c = peek();
  if (c == '"') {
    std::string name;
    if (!text(name)) return false;
    return match(name);
  }
  if (c == '{') {
    ++pos_;
    if (!enter()) return false;
    if (peek() != '"') return fail_here("expected value");
    ++pos_;
    std::string name;
    if (!string_body(name)) return false;
    if (peek() != ':') return fail_here("expected `:`");
    ++pos_;
    // The name is checked before the value, so an unknown name is reported even when its value is
    // wrong as well.
    if (!match(name)) return false;
    if (peek() != 'n') return invalid_type("unit variant");
    if (!literal("null")) return false;
    // A second key is refused here too, because only the closing brace may follow the null.
    if (peek() != '}') return fail_here("expected value");
    ++pos_;
    --depth_;
    return true;
  }
  if (c < 0) return fail("EOF while parsing a value");
  return fail_here("expected value");
}

}  // namespace cv::strict
