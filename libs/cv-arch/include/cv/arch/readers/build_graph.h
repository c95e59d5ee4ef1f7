// The module graph of one repository state from its build files: runs every
// reader of the table, joins and cleans their readings, gives each file an
// owner and gathers loose and foreign source files into folder modules. A
// pure function of its input (no file system, process or network); any
// number of states may be read at once on different threads.
#pragma once

#include <string_view>

#include "cv/arch/readers/graph.h"
#include "cv/arch/readers/records.h"

namespace cv::arch::readers {

Graph build_graph(const ReaderInput& input);

// Whether a module name still holds a template placeholder: a word between
// two at-signs ("@PROJECT_NAME@") or "%{".
bool has_placeholder(std::string_view name);

}  // namespace cv::arch::readers
