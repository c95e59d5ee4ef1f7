/*
 * Writes and reads CBOR (RFC 8949). Writer picks the shortest head for a number, while Reader also
 * takes longer heads, indefinite lengths and tags it can drop. Typed readers start from a head,
 * check its major type and then take the content after it. They share pos_, the place in the
 * input, and budget_, the nesting depth still allowed. Containers are walked with a cursor:
 * begin_map or begin_list, then next_key or next_element until it gives false, with the caller
 * reading or skipping each value in between.
 */
#include "cv/model/cbor.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace cv::model::cbor {

namespace {

// Exponent 0 holds zero and the subnormals, counted in steps of 2^-24. Other finite values get the
// implied bit 0x400, and exp - 25 takes off the bias of 15 and the 10 mantissa bits. For 0x3e00,
// exp is 15 and mant 0x200, so 1536 * 2^-10 gives 1.5.
double half_to_double(std::uint16_t h) {
  const bool neg = h & 0x8000;
  const int exp = (h >> 10) & 0x1f;
  const int mant = h & 0x3ff;
  double v;
  if (exp == 0) {
    v = std::ldexp(static_cast<double>(mant), -24);
  } else if (exp == 31) {
    if (mant == 0) {
      v = std::numeric_limits<double>::infinity();
    } else {
      // Keep the payload in the top mantissa bits, as a widening cast would.
      std::uint64_t bits = 0x7ff0000000000000ull | (static_cast<std::uint64_t>(mant) << 42);
      return std::bit_cast<double>(bits | (neg ? 0x8000000000000000ull : 0));
    }
  } else {
    v = std::ldexp(static_cast<double>(mant | 0x400), exp - 25);
  }
  return neg ? -v : v;
}

// A half-precision candidate for `f`; exactness is checked by the caller.
std::uint16_t float_to_half_truncating(float f) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  const int exp = static_cast<int>((bits >> 23) & 0xff);
  const std::uint32_t mant = bits & 0x7fffff;
  if (exp == 0xff) {
    std::uint16_t m = static_cast<std::uint16_t>(mant >> 13);
    // A NaN whose payload lies only in the 13 dropped bits would otherwise come out as infinity.
    if (mant != 0 && m == 0) m = 1;
    return sign | 0x7c00 | m;
  }
  const int e = exp - 127 + 15;
  // Too large for a half: the infinity given here fails the bit comparison in Writer::f64, which
  // then writes a wider form.
  if (e >= 31) return sign | 0x7c00;
  if (e <= 0) {
    if (e < -10) return sign;
    // A subnormal half has no implied bit, so the float's is made explicit and the whole is
    // shifted to steps of 2^-24. For 2^-24 itself, exp is 103 and e is -9, so 0x800000 >> 23 gives
    // 1.
    const std::uint32_t full = mant | 0x800000;
    return sign | static_cast<std::uint16_t>(full >> (14 - e));
  }
  return sign | static_cast<std::uint16_t>(e << 10) | static_cast<std::uint16_t>(mant >> 13);
}

// Shortest round-trip digits in plain positional notation, with ".0" for
// whole numbers: 1.5 -> "1.5", 2^68 -> "295147905179352830000.0".
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // The result code is not looked at because the shortest scientific form of a double takes at
  // most 24 characters.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  const int exp = std::stoi(std::string(sci.substr(e_pos + 1)));
  const int point = exp + 1;  // digits before the decimal point
  // The layout depends on where the point falls: 5e-02 has point -1 and gives 0.05, 1e+02 has
  // point 3 and gives 100.0, 1.5e+00 has point 1 and gives 1.5.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string int128_text(bool negative, unsigned __int128 magnitude) {
  // value = -1 - magnitude when negative
  unsigned __int128 m = negative ? magnitude + 1 : magnitude;
  // Filled from the end, as digits come out lowest first. A 128-bit number has at most 39 digits,
  // so there is room for the sign too.
  char buf[48];
  int i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  if (negative) buf[--i] = '-';
  return std::string(buf + i, buf + sizeof buf);
}

std::string integer_text(bool negative, unsigned __int128 magnitude) {
  return "integer `" + int128_text(negative, magnitude) + "`";
}

}  // namespace

// ---- Writer ---------------------------------------------------------------

void Writer::head(std::uint8_t major, std::uint64_t n) {
  // The major type sits in the top three bits and the low five hold n itself or the code of its
  // width. With major 0, 10 becomes 0a, 24 becomes 18 18 and 500 becomes 19 01 f4, high byte
  // first.
  const std::uint8_t m = static_cast<std::uint8_t>(major << 5);
  if (n < 24) {
    out_.push_back(m | static_cast<std::uint8_t>(n));
    return;
  }
  int width;
  std::uint8_t info;
  if (n <= 0xff) {
    width = 1, info = 24;
  } else if (n <= 0xffff) {
    width = 2, info = 25;
  } else if (n <= 0xffffffffull) {
    width = 4, info = 26;
  } else {
    width = 8, info = 27;
  }
  out_.push_back(m | info);
  for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

void Writer::sint(std::int64_t v) {
  if (v >= 0) {
    head(0, static_cast<std::uint64_t>(v));
  } else {
    // CBOR stores a negative v as -1 - v, so -500 is written as 499. Adding 1 before negating
    // keeps the smallest int64 from overflowing.
    head(1, static_cast<std::uint64_t>(-(v + 1)));
  }
}

void Writer::f64(double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const float f = static_cast<float>(v);
  // Bits are compared, not values, so -0.0 keeps its sign and a NaN, which never equals itself,
  // can still take a short form. 1.5 fits a half and becomes f9 3e 00, 100000.0 needs a float, and
  // 0.1 stays a double.
  if (std::bit_cast<std::uint64_t>(static_cast<double>(f)) == bits) {
    const std::uint16_t h = float_to_half_truncating(f);
    if (std::bit_cast<std::uint64_t>(half_to_double(h)) == bits) {
      out_.push_back(0xf9);
      out_.push_back(static_cast<std::uint8_t>(h >> 8));
      out_.push_back(static_cast<std::uint8_t>(h));
      return;
    }
    const std::uint32_t s = std::bit_cast<std::uint32_t>(f);
    out_.push_back(0xfa);
    for (int i = 3; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(s >> (8 * i)));
    return;
  }
  out_.push_back(0xfb);
  for (int i = 7; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void Writer::text(std::string_view s) {
  // The length counts bytes, not characters. The text is not checked here, so callers must pass
  // valid UTF-8: Reader::text refuses anything else.
  head(3, s.size());
  // Byte pointers, so the copy is one memmove rather than a char-by-char loop.
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  out_.insert(out_.end(), p, p + s.size());
}

void Writer::bytes(ByteView b) {
  head(2, b.size());
  out_.insert(out_.end(), b.begin(), b.end());
}

// ---- Errors ---------------------------------------------------------------

ReadError ReadError::missing_field(std::string_view key) {
  return semantic(fmt::format("missing field `{}`", key));
}
ReadError ReadError::duplicate_field(std::string_view key) {
  return semantic(fmt::format("duplicate field `{}`", key));
}
ReadError ReadError::invalid_type(std::string_view found, std::string_view expected) {
  return semantic(fmt::format("invalid type: {}, expected {}", found, expected));
}
ReadError ReadError::invalid_value(std::string_view found, std::string_view expected) {
  return semantic(fmt::format("invalid value: {}, expected {}", found, expected));
}
ReadError ReadError::invalid_length(std::uint64_t count, std::string_view expected) {
  return semantic(fmt::format("invalid length {}, expected {}", count, expected));
}

std::string ReadError::to_string() const {
  switch (type) {
    case Type::EndOfInput:
      return "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })";
    case Type::Syntax:
      return fmt::format("Syntax({})", offset);
    case Type::RecursionLimit:
      return "RecursionLimitExceeded";
    case Type::Semantic: {
      std::string out = "Semantic(";
      out += at ? fmt::format("Some({})", *at) : std::string("None");
      out += ", \"";
      for (char c : message) {
        // Quotes and backslashes are escaped so that the message's end stays clear inside the
        // quoted text.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += "\")";
      return out;
    }
  }
  return {};
}

// ---- Heads ----------------------------------------------------------------

double Head::float_value() const {
  // Only for heads where is_float() holds: any info other than 25 or 26 is taken as the bits of a
  // double. Reader::head has already gathered those bits into arg.
  switch (info) {
    case 25:
      return half_to_double(static_cast<std::uint16_t>(arg));
    case 26:
      return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(arg)));
    default:
      return std::bit_cast<double>(arg);
  }
}

std::string Head::describe() const {
  switch (major) {
    case 0:
      return integer_text(false, arg);
    case 1:
      // The head holds -1 - value, and integer_text undoes that: arg 499 is shown as -500.
      return integer_text(true, arg);
    case 2:
      return "bytes";
    case 3:
      return "string";
    case 4:
      return "sequence";
    case 5:
      return "map";
    case 6:
      return "tag";
    default:
      break;
  }
  if (is_float()) return "floating point `" + float_text(float_value()) + "`";
  switch (info) {
    case 20:
      return "boolean `false`";
    case 21:
      return "boolean `true`";
    case 22:
      return "null";
    case 23:
      return "undefined";
    case 31:
      return "break";
    default:
      return "simple";
  }
}

bool valid_utf8(ByteView s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Runs of ASCII, 32 and then 8 bytes at a time: most texts are mostly ASCII.
    while (n - i >= 32) {
      std::uint64_t w[4];
      // Copied with memcpy because the text may start at any address. A byte outside ASCII has its
      // top bit set, so one mask over the joined words tests all 32 bytes.
      std::memcpy(w, s.data() + i, 32);
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
      i += 32;
    }
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      len = 2, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    // A character cut off by the end of the input fails here, before its missing bytes are read.
    if (n - i < static_cast<std::size_t>(len)) return false;
    for (int k = 1; k < len; ++k) {
      const std::uint8_t cc = s[i + k];
      if ((cc & 0xc0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3f);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin, indexed by length, refuses overlong forms: c0 80 decodes to 0, below the 0x80 that two
    // bytes must reach. Surrogates such as ed a0 80 (0xd800) and values past 0x10ffff fail as
    // well.
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// ---- Reader ---------------------------------------------------------------

ReadResult<Head> Reader::head() {
  Head h;
  h.offset = pos_;
  if (pos_ >= in_.size()) return err(ReadError::end_of_input());
  const std::uint8_t b = in_[pos_++];
  h.major = b >> 5;
  h.info = b & 31;
  if (h.info < 24) {
    h.arg = h.info;
  } else if (h.info <= 27) {
    // Info 24 to 27 stand for 1, 2, 4 and 8 bytes, high byte first. A longer head than needed is
    // accepted: 18 05 reads as 5.
    const std::size_t width = std::size_t{1} << (h.info - 24);
    if (in_.size() - pos_ < width) return err(ReadError::end_of_input());
    for (std::size_t i = 0; i < width; ++i) h.arg = h.arg << 8 | in_[pos_++];
  } else if (h.info < 31) {
    return err(ReadError::syntax(h.offset));
  } else if (h.major == 0 || h.major == 1 || h.major == 6) {
    return err(ReadError::syntax(h.offset));
  } else if (h.major != 7) {
    h.indefinite = true;
  }
  return h;
}

ReadResult<Head> Reader::peek() {
  const std::size_t saved = pos_;
  auto h = head();
  // The position is put back on failure too, so a peek never moves the reader.
  pos_ = saved;
  return h;
}

ReadResult<Head> Reader::head_skipping_tags() {
  // A loop rather than recursion, so a long chain of tags takes nothing from the nesting budget.
  for (;;) {
    CV_TRY_ASSIGN(Head h, head());
    if (h.major != 6) return h;
  }
}

ReadResult<bool> Reader::skip_tags_take_null() {
  for (;;) {
    CV_TRY_ASSIGN(Head h, peek());
    // Tags 2 and 3 mark big integers and must stay in place for integer() to see them. Other tags
    // are consumed even when the answer is false, which leaves the reader at the value itself.
    if (h.major == 6 && h.arg != 2 && h.arg != 3) {
      CV_TRY(head());
      continue;
    }
    if (h.is_null_or_undefined()) {
      CV_TRY(head());
      return true;
    }
    return false;
  }
}

ReadResult<void> Reader::enter() {
  // Callers pair this with leave() once the container has ended, so the budget bounds the depth of
  // nesting, not the number of containers.
  if (budget_ == 0) return err(ReadError::recursion());
  --budget_;
  return Ok{};
}

ReadResult<void> Reader::take(std::uint64_t n, ByteView& out) {
  // Compared with what is left, since pos_ + n could overflow for a 64-bit length. The view handed
  // out points into the input and is valid only as long as that is.
  if (n > in_.size() - pos_) return err(ReadError::end_of_input());
  out = in_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return Ok{};
}

ReadResult<void> Reader::text_chunk(const Head& h, std::string* out) {
  ByteView v;
  CV_TRY(take(h.arg, v));
  // Each chunk must be valid UTF-8 by itself, so a character split over two chunks is refused.
  // With a null out the text is still checked, which skip() relies on.
  if (!valid_utf8(v)) return err(ReadError::syntax(h.offset));
  if (out) out->append(reinterpret_cast<const char*>(v.data()), v.size());
  return Ok{};
}

ReadResult<void> Reader::bytes_chunks(const Head& h, Bytes* out) {
  // h is an indefinite byte or text string; its chunks are definite strings
  // of the same major type, up to the break.
  for (;;) {
    CV_TRY_ASSIGN(Head c, head());
    if (c.is_break()) return Ok{};
    // A tag, another type or a nested indefinite string between the chunks is a syntax error.
    if (c.major != h.major || c.indefinite) return err(ReadError::syntax(c.offset));
    if (h.major == 3) {
      CV_TRY(text_chunk(c, nullptr));
      if (out) {
        const std::size_t end = pos_;
        out->insert(out->end(), in_.begin() + static_cast<std::ptrdiff_t>(end - c.arg),
                    in_.begin() + static_cast<std::ptrdiff_t>(end));
      }
    } else {
      ByteView v;
      CV_TRY(take(c.arg, v));
      if (out) out->insert(out->end(), v.begin(), v.end());
    }
  }
}

ReadResult<std::string> Reader::text() {
  CV_TRY_ASSIGN(Head h, head_skipping_tags());
  if (h.major != 3) return err(ReadError::invalid_type(h.describe(), "string"));
  std::string out;
  if (!h.indefinite) {
    CV_TRY(text_chunk(h, &out));
    return out;
  }
  for (;;) {
    CV_TRY_ASSIGN(Head c, head());
    if (c.is_break()) return out;
    if (c.major != 3 || c.indefinite) return err(ReadError::syntax(c.offset));
    CV_TRY(text_chunk(c, &out));
  }
}

ReadResult<Reader::Integer> Reader::integer() {
  for (;;) {
    CV_TRY_ASSIGN(Head h, head());
    // The pair stands for magnitude, or for -1 - magnitude when negative, and covers plain and big
    // integers alike.
    if (h.major == 0 || h.major == 1) return Integer{h.major == 1, h.arg};
    if (h.major != 6) return err(ReadError::invalid_type(h.describe(), "integer"));
    // Other tags are dropped. After tag 2 or 3 the byte string must follow at once: c2 42 01 00 is
    // 256 and c3 42 01 00 is -257.
    if (h.arg != 2 && h.arg != 3) continue;
    CV_TRY_ASSIGN(Head b, head());
    if (b.major != 2) return err(ReadError::invalid_type(b.describe(), "bytes"));
    Bytes digits;
    if (b.indefinite) {
      CV_TRY(bytes_chunks(b, &digits));
    } else {
      ByteView v;
      CV_TRY(take(b.arg, v));
      digits.assign(v.begin(), v.end());
    }
    // Leading zeros do not count towards the 16 bytes that fit the magnitude. An empty byte string
    // reads as 0.
    std::size_t first = 0;
    while (first < digits.size() && digits[first] == 0) ++first;
    if (digits.size() - first > 16) return err(ReadError::semantic("bigint too large"));
    unsigned __int128 m = 0;
    for (std::size_t i = first; i < digits.size(); ++i) m = m << 8 | digits[i];
    return Integer{h.arg == 3, m};
  }
}

ReadResult<std::uint64_t> Reader::u64() {
  CV_TRY_ASSIGN(Integer i, integer());
  if (i.negative) return err(ReadError::semantic("unexpected negative integer"));
  if (i.magnitude > std::numeric_limits<std::uint64_t>::max())
    return err(ReadError::semantic("integer too large"));
  return static_cast<std::uint64_t>(i.magnitude);
}

namespace {
template <class T>
ReadResult<T> narrow(ReadResult<std::uint64_t> v, std::string_view name) {
  if (!v.ok()) return err(std::move(v).error());
  // The number is read in full before its range is tested, so 300 read as u8 gives an invalid
  // value error that names 300.
  if (*v > std::numeric_limits<T>::max())
    return err(ReadError::invalid_value(integer_text(false, *v), name));
  return static_cast<T>(*v);
}
}  // namespace

ReadResult<std::uint32_t> Reader::u32() { return narrow<std::uint32_t>(u64(), "u32"); }
ReadResult<std::uint16_t> Reader::u16() { return narrow<std::uint16_t>(u64(), "u16"); }
ReadResult<std::uint8_t> Reader::u8() { return narrow<std::uint8_t>(u64(), "u8"); }

ReadResult<std::int64_t> Reader::i64() {
  CV_TRY_ASSIGN(Integer i, integer());
  constexpr unsigned __int128 kMax = std::numeric_limits<std::int64_t>::max();
  // One limit serves both signs: the largest magnitude, 2^63 - 1, gives the smallest int64 as -1 -
  // m without overflow.
  if (i.magnitude > kMax) return err(ReadError::semantic("integer too large"));
  const auto m = static_cast<std::int64_t>(i.magnitude);
  return i.negative ? -1 - m : m;
}

ReadResult<bool> Reader::boolean() {
  for (;;) {
    CV_TRY_ASSIGN(Head h, head());
    if (h.major == 6) continue;
    if (h.major == 7 && h.info == 20) return false;
    if (h.major == 7 && h.info == 21) return true;
    return err(ReadError::semantic("expected bool", h.offset));
  }
}

ReadResult<double> Reader::f64() {
  CV_TRY_ASSIGN(Head h, head_skipping_tags());
  // Integers are not converted: a whole number must be stored as a float, as Writer::f64 does.
  if (!h.is_float()) return err(ReadError::invalid_type(h.describe(), "float"));
  return h.float_value();
}

ReadResult<Bytes> Reader::byte_buffer() {
  CV_TRY_ASSIGN(Head h, head_skipping_tags());
  Bytes out;
  if (h.major == 2) {
    if (h.indefinite) {
      CV_TRY(bytes_chunks(h, &out));
    } else {
      ByteView v;
      CV_TRY(take(h.arg, v));
      out.assign(v.begin(), v.end());
    }
    return out;
  }
  // A list of integers from 0 to 255 is read as bytes too, one u8() for each element.
  if (h.major != 4) return err(ReadError::invalid_type(h.describe(), "byte buffer"));
  CV_TRY(enter());
  // Nothing is reserved from the claimed count, so a list that claims more than it holds ends with
  // an end-of-input error.
  for (std::uint64_t left = h.arg;;) {
    CV_TRY_ASSIGN(bool more, another(h.indefinite, left));
    if (!more) break;
    CV_TRY_ASSIGN(std::uint8_t b, u8());
    out.push_back(b);
  }
  leave();
  return out;
}

ReadResult<ByteView> Reader::small_bytes(std::string_view expected) {
  CV_TRY_ASSIGN(Head h, head_skipping_tags());
  // Only a definite string of up to kScratchBytes is taken, so the result can be a view into the
  // input instead of a copy.
  if (h.major != 2 || h.indefinite || h.arg > kScratchBytes)
    return err(ReadError::invalid_type(h.describe(), expected));
  ByteView v;
  CV_TRY(take(h.arg, v));
  return v;
}

// Passes over one whole value with any tags before it. Structure and UTF-8 are still checked, so
// skipped content can fail the read.
ReadResult<void> Reader::skip() {
  Head h;
  do {
    CV_TRY_ASSIGN(h, head());
  } while (h.major == 6);
  switch (h.major) {
    case 0:
    case 1:
      return Ok{};
    case 2:
    case 3:
      if (h.indefinite) return bytes_chunks(h, nullptr);
      if (h.major == 3) return text_chunk(h, nullptr);
      {
        ByteView v;
        return take(h.arg, v);
      }
    case 4:
    case 5: {
      CV_TRY(enter());
      const int per_entry = h.major == 5 ? 2 : 1;
      for (std::uint64_t left = h.arg;;) {
        CV_TRY_ASSIGN(bool more, another(h.indefinite, left));
        if (!more) break;
        // A map entry is a key and a value. The recursion goes only as deep as enter() allows.
        for (int k = 0; k < per_entry; ++k) CV_TRY(skip());
      }
      leave();
      return Ok{};
    }
    default:
      // A break is no value. In bf 01 ff the key 01 has no value, so the second skip() of the
      // entry meets the break and fails.
      if (h.is_break()) return err(ReadError::syntax(h.offset));
      return Ok{};
  }
}

ReadResult<Reader::MapCursor> Reader::begin_map() {
  CV_TRY_ASSIGN(Head h, head_skipping_tags());
  if (h.major != 5) return err(ReadError::invalid_type(h.describe(), "map"));
  // The matching leave() is in next_key, so a caller must go on until that returns false to get
  // the depth back.
  CV_TRY(enter());
  return MapCursor{h.indefinite, h.arg};
}

ReadResult<bool> Reader::another(bool indefinite, std::uint64_t& left) {
  if (!indefinite) {
    if (left == 0) return false;
    --left;
    return true;
  }
  // Only the break ends an indefinite container. It is consumed here, while the head of a further
  // element is left for the next read.
  CV_TRY_ASSIGN(Head p, peek());
  if (!p.is_break()) return true;
  CV_TRY(head());
  return false;
}

ReadResult<bool> Reader::next_key(MapCursor& cursor, std::string_view& key) {
  CV_TRY_ASSIGN(bool more, another(cursor.indefinite, cursor.left));
  if (!more) {
    leave();
    return false;
  }
  CV_TRY_ASSIGN(Head k, head_skipping_tags());
  // Byte strings serve as keys as well as texts, but only texts are checked for UTF-8. The key is
  // a view into the input, and a repeated key is returned again without an error.
  if ((k.major != 2 && k.major != 3) || k.indefinite || k.arg > kScratchBytes)
    return err(ReadError::invalid_type(k.describe(), "str or bytes"));
  ByteView v;
  CV_TRY(take(k.arg, v));
  if (k.major == 3 && !valid_utf8(v)) return err(ReadError::syntax(k.offset));
  key = std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
  return true;
}

ReadResult<Reader::ListCursor> Reader::begin_list(std::string_view element) {
  CV_TRY_ASSIGN(Head h, head_skipping_tags());
  if (h.major == 4) {
    CV_TRY(enter());
    ListCursor c;
    c.indefinite = h.indefinite;
    c.left = h.arg;
    return c;
  }
  if (h.major == 2 && !h.indefinite && h.arg <= kScratchBytes) {
    ListCursor c;
    c.form = ListCursor::Form::Bytes;
    CV_TRY(take(h.arg, c.bytes));
    // The bytes stand as integer elements, which no list of texts or
    // records accepts: only the empty byte string reads, as an empty list.
    if (!c.bytes.empty())
      return err(ReadError::invalid_type(integer_text(false, c.bytes[0]), element));
    return c;
  }
  return err(ReadError::invalid_type(h.describe(), "array"));
}

ReadResult<bool> Reader::next_element(ListCursor& cursor) {
  // The byte string form never called enter(), so it must end without leave(), or the budget would
  // grow.
  if (cursor.form == ListCursor::Form::Bytes) return false;
  CV_TRY_ASSIGN(bool more, another(cursor.indefinite, cursor.left));
  if (!more) leave();
  return more;
}

}  // namespace cv::model::cbor
