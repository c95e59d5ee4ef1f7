// A real store file in a test's folder, with the engine start-up builds on
// it, for the in-process tests of start-up steps and workers.
#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "frame/engine_hold.h"
#include "frame/store_open.h"

namespace cv::desktop {

// corvane.sqlite3 in `dir`, opened (or made) and loaded as at start; null
// with a test failure when that fails.
inline std::shared_ptr<EngineHold> open_test_engine(const std::filesystem::path& dir) {
  auto file = dir / "corvane.sqlite3";
  auto store = open_store_file(file);
  EXPECT_TRUE(store) << store.error();
  if (!store) return nullptr;
  auto hold = open_engine(std::move(store).value(), file, dir);
  EXPECT_TRUE(hold) << hold.error();
  if (!hold) return nullptr;
  return std::move(hold).value();
}

}  // namespace cv::desktop
