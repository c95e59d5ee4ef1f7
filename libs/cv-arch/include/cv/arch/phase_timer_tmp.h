/*
 * Prints to stderr the wall and CPU milliseconds since the previous lap, or since construction for
 * the first.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
namespace cvtmp {
inline double cpu_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Sums all threads of the process, so a lap's CPU time can exceed its wall time.
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
struct Phase {
  const char* what;
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
  double c = cpu_now();
  void lap(const char* name) {
    auto n = std::chrono::steady_clock::now();
    double cc = cpu_now();
    std::fprintf(stderr, "PHASE %s.%s %.1f ms cpu %.1f ms\n", what, name,
                 std::chrono::duration<double, std::milli>(n - t).count(), (cc - c) * 1000);
    // Taken before the print, so printing counts towards the next lap.
    t = n;
    c = cc;
  }
};
}  // namespace cvtmp
