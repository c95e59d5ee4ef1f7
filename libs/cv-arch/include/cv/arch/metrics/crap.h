// Which CRAP values of a state are over the limit: above a flat limit, or,
// on the curve, above the threshold by more values than a normal spread of
// the given width would leave there. Pure; any thread.
#pragma once

#include <vector>

namespace cv::arch::crap {

struct CrapLimit {
  bool flat = false;
  double free_up_to = 8.0;
  double sigma = 2.0;
  bool operator==(const CrapLimit&) const = default;
};

// The complementary error function by the rational approximation the limit
// is defined with (fractional error below 1.2e-7).
double erfc(double z);
// One flag per value, in order.
std::vector<bool> over(const CrapLimit& limit, const std::vector<double>& values);

}  // namespace cv::arch::crap
