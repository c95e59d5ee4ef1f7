// Asks the version gate from two threads at once and prints each outcome,
// for the tests that put a fake git first on the PATH.
#include <cstdio>
#include <string>
#include <thread>

#include "cv/git/version.h"

int main() {
  std::string a, b;
  auto ask = [](std::string& out) {
    auto r = cv::git::check_version();
    out = r ? "ok " + *r : r.error().message();
  };
  std::thread t1(ask, std::ref(a)), t2(ask, std::ref(b));
  t1.join();
  t2.join();
  std::printf("%s\n%s\n", a.c_str(), b.c_str());
  return 0;
}
