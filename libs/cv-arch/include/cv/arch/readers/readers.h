// Each build system's reader: `wants` tells which files' texts it needs,
// `read` turns one repository state into a `Reading`. Pure functions of their
// input; they never fail, and skip what they cannot read. Safe to call from
// any thread.
#pragma once

#include <string_view>

#include "cv/arch/readers/records.h"

namespace cv::arch {

namespace cargo {
bool wants(std::string_view path);
Reading read(const ReaderInput& input);
}  // namespace cargo

namespace npm {
bool wants(std::string_view path);
Reading read(const ReaderInput& input);
}  // namespace npm

namespace cmake {
bool wants(std::string_view path);
Reading read(const ReaderInput& input);
}  // namespace cmake

namespace qmake {
bool wants(std::string_view path);
// Spelled in full: the qmake evaluator has a Reading of its own.
::cv::arch::Reading read(const ReaderInput& input);
}  // namespace qmake

namespace readers::golang {
bool wants(std::string_view path);
Reading read(const ReaderInput& input);
}  // namespace readers::golang

namespace readers::python {
bool wants(std::string_view path);
Reading read(const ReaderInput& input);
}  // namespace readers::python

namespace maven {
bool wants(std::string_view path);
Reading read(const ReaderInput& input);
}  // namespace maven

namespace gradle {
bool wants(std::string_view path);
Reading read(const ReaderInput& input);
}  // namespace gradle

namespace dotnet {
bool wants(std::string_view path);
Reading read(const ReaderInput& input);
}  // namespace dotnet

}  // namespace cv::arch
