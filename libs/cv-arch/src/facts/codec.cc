/*
 * Reads optional values, text lists and variant names from CBOR, and writes optional text back.
 * Each optional reader first skips tags and takes a null if one is there, and reads the typed
 * value only if none was. The writers put null for an absent value, which the matching readers
 * turn back into an absent one.
 */
#include "codec.h"

namespace cv::arch::codec {

ReadResult<std::vector<std::string>> read_texts(Reader& r) {
  std::vector<std::string> out;
  CV_TRY(read_list(r, out, [](Reader& rr) { return rr.text(); }));
  return out;
}

// The index returned here is cast straight to the enum by read_enum, so `names` has to follow the
// enumerators' numeric order from 0.
ReadResult<std::size_t> read_variant(Reader& r, const std::string_view* names, std::size_t n) {
  model::cbor::Head h;
  for (;;) {
    // Peeking leaves the head in the input: a tag (major type 6) is then consumed and the loop
    // goes round for nested ones, while any other head stays for the read below.
    CV_TRY_ASSIGN(h, r.peek());
    if (h.major != 6) break;
    CV_TRY(r.head());
  }
  std::string text;
  if (h.major == 3) {
    CV_TRY_ASSIGN(text, r.text());
  } else if (h.major == 2 && !h.indefinite) {
    CV_TRY_ASSIGN(auto bytes, r.small_bytes("enum"));
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    return err(ReadError::invalid_type(h.describe(), "enum"));
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (names[i] == text) return i;
  }
  std::string msg = "unknown variant `" + text + "`, expected one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) msg += ", ";
    msg += "`";
    msg += names[i];
    msg += "`";
  }
  return err(ReadError::semantic(std::move(msg)));
}

ReadResult<SharedText> read_shared_text_opt(Reader& r) {
  CV_TRY_ASSIGN(bool none, r.skip_tags_take_null());
  if (none) return SharedText();
  CV_TRY_ASSIGN(std::string s, r.text());
  return SharedText(std::move(s));
}

ReadResult<std::optional<std::string>> read_text_opt(Reader& r) {
  CV_TRY_ASSIGN(bool none, r.skip_tags_take_null());
  if (none) return std::optional<std::string>();
  CV_TRY_ASSIGN(std::string s, r.text());
  return std::optional<std::string>(std::move(s));
}

ReadResult<std::optional<bool>> read_bool_opt(Reader& r) {
  CV_TRY_ASSIGN(bool none, r.skip_tags_take_null());
  if (none) return std::optional<bool>();
  CV_TRY_ASSIGN(bool b, r.boolean());
  return std::optional<bool>(b);
}

ReadResult<std::optional<std::uint64_t>> read_u64_opt(Reader& r) {
  CV_TRY_ASSIGN(bool none, r.skip_tags_take_null());
  if (none) return std::optional<std::uint64_t>();
  CV_TRY_ASSIGN(std::uint64_t v, r.u64());
  return std::optional<std::uint64_t>(v);
}

void shared_text_opt(Writer& w, const SharedText& t) {
  if (t) {
    w.text(t.view());
  } else {
    w.null();
  }
}

void text_opt(Writer& w, const std::optional<std::string>& t) {
  // An empty but present string is written as text, not null.
  if (t) {
    w.text(*t);
  } else {
    w.null();
  }
}

}  // namespace cv::arch::codec
