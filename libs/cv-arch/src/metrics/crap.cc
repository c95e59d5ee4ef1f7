/*
 * Decides which values stand out, either by a flat threshold or by setting a value's rank against
 * the number expected that high from a normal tail, which erfc supplies.
 */
#include "cv/arch/metrics/crap.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>

namespace cv::arch::crap {

double erfc(double z) {
  const double t = 1.0 / (1.0 + 0.5 * std::fabs(z));
  const double p =
      t * (1.00002368 +
           t * (0.37409196 +
                t * (0.09678418 +
                     t * (-0.18628806 +
                          t * (0.27886807 + t * (-1.13520398 + t * (1.48851587 + t * (-0.82215223 + t * 0.17087277))))))));
  const double r = t * std::exp(p + (-1.26551223 - z * z));
  // The series is for the positive side; negative z uses erfc(-x) = 2 - erfc(x).
  return z >= 0 ? r : 2.0 - r;
}

std::vector<bool> over(const CrapLimit& limit, const std::vector<double>& values) {
  const std::size_t n = values.size();
  std::vector<bool> out(n, false);
  if (limit.flat) {
    for (std::size_t i = 0; i < n; ++i) out[i] = values[i] > limit.free_up_to;
    return out;
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // strong_order stays a valid ordering with NaN among the values, which the sort needs.
    return std::strong_order(values[a], values[b]) == std::strong_ordering::greater;
  });
  const double a = limit.free_up_to;
  const double d = limit.sigma * 1.4142135623730951;
  for (std::size_t q = 1; q <= n; ++q) {
    const std::size_t i = order[q - 1];
    const double v = values[i];
    const double e = a < v ? erfc((v - a) / d) : 1.0;
    const double expected = std::floor(e * static_cast<double>(n) + 0.000000001);
    // With 100 values and e = 0.02, two are expected, so a value is flagged from rank 3 on.
    out[i] = a < v && expected < static_cast<double>(q);
  }
  return out;
}

}  // namespace cv::arch::crap
