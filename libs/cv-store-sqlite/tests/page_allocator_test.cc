#include "page_allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using cv::store::give_back_unused;
using cv::store::PageAllocator;

// As large as a read-ahead row of the load.
struct Row {
  std::array<std::uint8_t, 32> hash{};
  std::uint64_t value = 0;
  std::array<std::uint64_t, 3> rest{};
};
static_assert(sizeof(Row) == 64);

using Rows = std::vector<Row, PageAllocator<Row>>;

Rows numbered(std::size_t n) {
  Rows rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Row& r = rows.emplace_back();
    r.hash.fill(static_cast<std::uint8_t>(i));
    r.value = i;
  }
  return rows;
}

// How many of the whole pages in [from, to) are resident.
std::size_t resident_pages(const void* from, const void* to) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
  const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(to) / page * page;
  if (a >= b) return 0;
  std::vector<unsigned char> in((b - a) / page);
  if (::mincore(reinterpret_cast<void*>(a), b - a, in.data()) != 0) return SIZE_MAX;
  return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

// A list thinned in place keeps its rows whole; a mapped one's pages past
// them go back to the system at once, a small one from the heap stays as
// it is, and either grows again with rows that read as written.
TEST(LoadLists, AThinnedListGivesBackThePagesPastItsRows) {
  struct Case {
    std::size_t rows;
    bool mapped;
  };
  for (const Case c : {Case{4096, true}, Case{512, false}}) {
    SCOPED_TRACE(c.rows);
    Rows rows = numbered(c.rows);
    const Row* block = rows.data();
    const Row* block_end = block + rows.capacity();
    const Row* kept_end = block + c.rows / 4;
    if (c.mapped) {
      EXPECT_GT(resident_pages(kept_end, block_end), 0u);
    }

    std::erase_if(rows, [](const Row& r) { return r.value % 4 != 0; });
    give_back_unused(rows, c.rows);

    ASSERT_EQ(rows.data(), block) << "the rows closed up in place";
    ASSERT_EQ(rows.size(), c.rows / 4);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].value, 4 * i);
      ASSERT_EQ(rows[i].hash[31], static_cast<std::uint8_t>(4 * i));
    }
    if (c.mapped) {
      EXPECT_EQ(resident_pages(kept_end, block_end), 0u);
      EXPECT_GT(resident_pages(block, kept_end), 0u);
    }

    for (std::size_t i = 0; i < c.rows; ++i) rows.emplace_back().value = 1'000'000 + i;
    ASSERT_EQ(rows.size(), c.rows / 4 + c.rows);
    EXPECT_EQ(rows[c.rows / 4 - 1].value, c.rows - 4);
    for (std::size_t i = 0; i < c.rows; ++i) ASSERT_EQ(rows[c.rows / 4 + i].value, 1'000'000 + i);
  }
}

}  // namespace
