// An optional immutable text shared by reference count: the `by` of a
// fact, which many records of one file name at once. Empty means none.
// Copies share the text; counts are atomic, so any thread may hold one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cv::arch {

class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string s) : p_(std::make_shared<const std::string>(std::move(s))) {}
  static SharedText of(std::optional<std::string> s) {
    return s ? SharedText(std::move(*s)) : SharedText();
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // The text; empty when none.
  std::string_view view() const { return p_ ? std::string_view(*p_) : std::string_view(); }
  // Whether two handles point to one stored text.
  bool same_copy(const SharedText& o) const { return p_ == o.p_; }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.p_ == b.p_ || (a.p_ && b.p_ && *a.p_ == *b.p_);
  }
  // None first, then by bytes.
  friend bool operator<(const SharedText& a, const SharedText& b) {
    if (!a.p_ || !b.p_) return !a.p_ && b.p_;
    return *a.p_ < *b.p_;
  }

 private:
  std::shared_ptr<const std::string> p_;
};

}  // namespace cv::arch
