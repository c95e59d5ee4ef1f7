// Memory for the trees of one file's reading. While a window is open on a
// thread, the parses there take their nodes from blocks the thread keeps,
// handed back whole when the window closes: a parse makes no heap
// allocation per node, and dropping its tree walks nothing. Every tree
// parsed in a window is dropped before the window closes (a file's reading
// keeps texts and facts, never trees).
#pragma once

#include <cstddef>

#include <tree_sitter/api.h>

namespace cv::arch::syntax {

class ParseWindow {
 public:
  // Opens this thread's window; inside an open one it adds nothing.
  ParseWindow();
  ~ParseWindow();
  ParseWindow(const ParseWindow&) = delete;
  ParseWindow& operator=(const ParseWindow&) = delete;

 private:
  bool outer_;
};

// While one lives, what tree-sitter allocates on this thread comes from the
// open window, if there is one: around each parse and each edit of a tree.
// Nothing that outlives the window (a pooled cursor) is made meanwhile.
class WindowAllocations {
 public:
  WindowAllocations();
  ~WindowAllocations();
  WindowAllocations(const WindowAllocations&) = delete;
  WindowAllocations& operator=(const WindowAllocations&) = delete;
};

// The parser of `grammar` for this thread: the open window's (made in it,
// ended with it), else the thread's own. Null when the grammar is refused.
TSParser* thread_parser(const TSLanguage* grammar);

// The memory this thread's open window holds for trees, in bytes (0 with
// none open): what a file's parses have taken so far.
std::size_t window_bytes();
// What every thread's windows hold together, in bytes.
std::size_t windows_bytes();

// Drops a tree; one of the open window's is left to the window.
void drop_tree(TSTree* tree);

}  // namespace cv::arch::syntax
