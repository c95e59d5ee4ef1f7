/*
 * Checks the in-memory pipe that links a client to an in-process agent: reads take what is there,
 * block while it is empty and open, and return zero once it is closed and drained. Readers run on
 * a second thread, so that blocking and waking can be seen.
 */
#include "cv/agent/pipe.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace cv::agent::pipe;
using namespace std::chrono_literals;

TEST(Pipe, ReadsWhatIsThereThenWaits) {
  auto p = Pipe::create();
  EXPECT_EQ(p->write("0123456789"), 10u);
  char buf[4];
  EXPECT_EQ(p->read(buf, 4), 4u);
  EXPECT_EQ(p->read(buf, 4), 4u);
  // Two bytes are left of ten, and a short read returns them without waiting to fill the buffer.
  EXPECT_EQ(p->read(buf, 4), 2u);
  EXPECT_EQ(std::string(buf, 2), "89");
  auto waiting = std::async(std::launch::async, [&] { return p->read(buf, 4); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  p->write("x");
  EXPECT_EQ(waiting.get(), 1u);
}

TEST(Pipe, CloseDeliversTheRestThenEnds) {
  auto p = Pipe::create();
  std::string got;
  auto reader = std::async(std::launch::async, [&] {
    PipeReader r(p);
    char buf[2];
    long n;
    while ((n = r.read(buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  {
    PipeWriter w(p);
    w.write_all("abc");
    // Gives the reader time to take abc and block again, so that the close has to wake it.
    std::this_thread::sleep_for(20ms);
    // Releasing the writing end closes the pipe; the waiting reader ends.
  }
  // The wait also makes it safe to look at got, which the reader thread fills.
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  char buf[1];
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(p->read(buf, 1), 0u);
  p->close();
  EXPECT_EQ(p->read(buf, 1), 0u);
  EXPECT_EQ(p->write("late"), 4u);  // accepted, never an error
}

}  // namespace
