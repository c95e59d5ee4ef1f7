// M3: Qt's sections ("signals:", "public slots:") and keywords ("Q_INVOKABLE",
// "emit"), which the grammar reads as labels and types; a signals section
// becomes "public".
#include "mask.h"

namespace cv::arch::c {

void qt_words(Masking& mk) {
  const auto& p = mk.p;
  const std::string_view t = mk.t;
  std::vector<Range>& ranges = mk.ranges;
  std::vector<Range>& signal_ranges = mk.signal_ranges;
  if (has(t, "Q_") || has(t, "signals") || has(t, "slots") || has(t, "emit")) {
    for (const auto& m : pattern(p, Pattern::signals_section).find_all(t)) {
      ranges.emplace_back(m[1].begin, m[1].end);
      signal_ranges.emplace_back(m[1].begin, m[1].end);
    }
    for (const auto& m : pattern(p, Pattern::qt_keyword).find_all(t)) ranges.emplace_back(m[1].begin, m[1].end);
  }
}

}  // namespace cv::arch::c
