#include "cv/arch/syntax/parse_window.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace cv::arch::syntax {
namespace {

constexpr std::size_t kAlign = 16;
constexpr std::size_t kFirstBlock = std::size_t{1} << 20;
constexpr std::size_t kLargestBlock = std::size_t{16} << 20;
// Blocks kept from one window to the next: most files' trees fit, and a
// thread that reads a large file once does not hold its memory after.
constexpr std::size_t kKept = std::size_t{8} << 20;

[[noreturn]] void out_of_memory(std::size_t n) {
  // As tree-sitter's own allocator does: its callers take no null.
  std::fprintf(stderr, "tree-sitter failed to allocate %zu bytes\n", n);
  std::abort();
}

// What every thread's blocks hold together.
std::atomic<std::size_t>& all_held() {
  static std::atomic<std::size_t> bytes{0};
  return bytes;
}

struct Block {
  char* begin;
  char* end;
};

struct Arena {
  std::vector<Block> blocks;  // in the order they are filled
  std::size_t current = 0;
  char* at = nullptr;
  char* end = nullptr;
  bool open = false;
  unsigned allocating = 0;
  std::size_t held = 0;  // the blocks' bytes
  std::vector<std::pair<const TSLanguage*, TSParser*>> parsers;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    all_held().fetch_sub(held, std::memory_order_relaxed);
    for (const Block& b : blocks) std::free(b.begin);
  }

  // Each piece starts with its size, for a realloc's copy.
  void* take(std::size_t n) {
    const std::size_t need = (n + 2 * kAlign - 1) / kAlign * kAlign;
    if (need < n) out_of_memory(n);
    if (static_cast<std::size_t>(end - at) < need) next_block(need);
    char* p = at;
    at += need;
    std::memcpy(p, &n, sizeof n);
    return p + kAlign;
  }
  static std::size_t size_of(const void* p) {
    std::size_t n;
    std::memcpy(&n, static_cast<const char*>(p) - kAlign, sizeof n);
    return n;
  }
  void next_block(std::size_t need) {
    while (!blocks.empty() && current + 1 < blocks.size()) {
      const Block& b = blocks[++current];
      if (static_cast<std::size_t>(b.end - b.begin) >= need) {
        at = b.begin;
        end = b.end;
        return;
      }
    }
    std::size_t size = blocks.empty() ? kFirstBlock
                                      : std::min(kLargestBlock, 2 * static_cast<std::size_t>(blocks.back().end -
                                                                                             blocks.back().begin));
    size = std::max(size, need);
    char* b = static_cast<char*>(std::malloc(size));
    if (!b) out_of_memory(size);
    blocks.push_back(Block{b, b + size});
    held += size;
    all_held().fetch_add(size, std::memory_order_relaxed);
    current = blocks.size() - 1;
    at = b;
    end = b + size;
  }
  bool owns(const void* p) const {
    const std::less<const void*> before;
    for (const Block& b : blocks)
      if (!before(p, b.begin) && before(p, b.end)) return true;
    return false;
  }
  // Everything taken is free again; blocks past what is kept go back to
  // the heap.
  void reset() {
    std::size_t kept = 0, keep = 0;
    for (; keep < blocks.size(); ++keep) {
      kept += static_cast<std::size_t>(blocks[keep].end - blocks[keep].begin);
      if (keep > 0 && kept > kKept) break;
    }
    for (std::size_t i = keep; i < blocks.size(); ++i) {
      held -= static_cast<std::size_t>(blocks[i].end - blocks[i].begin);
      all_held().fetch_sub(static_cast<std::size_t>(blocks[i].end - blocks[i].begin), std::memory_order_relaxed);
      std::free(blocks[i].begin);
    }
    blocks.resize(keep);
    current = 0;
    at = blocks.empty() ? nullptr : blocks[0].begin;
    end = blocks.empty() ? nullptr : blocks[0].end;
  }
};

// The allocator hooks read this plain pointer: a thread without a window
// pays one load and a test per call.
thread_local Arena* t_arena = nullptr;

struct ArenaOwner {
  std::unique_ptr<Arena> arena;
  ~ArenaOwner() {
    // Other thread-local objects ended later still free through the hooks.
    t_arena = nullptr;
  }
};

Arena& thread_arena() {
  thread_local ArenaOwner owner;
  if (!owner.arena) {
    owner.arena = std::make_unique<Arena>();
    t_arena = owner.arena.get();
  }
  return *owner.arena;
}

void* hook_malloc(std::size_t n) {
  if (Arena* a = t_arena; a && a->allocating) return a->take(n);
  return std::malloc(n);
}

void* hook_calloc(std::size_t count, std::size_t size) {
  if (Arena* a = t_arena; a && a->allocating) {
    std::size_t n;
    if (__builtin_mul_overflow(count, size, &n)) out_of_memory(SIZE_MAX);
    void* p = a->take(n);
    std::memset(p, 0, n);
    return p;
  }
  return std::calloc(count, size);
}

void* hook_realloc(void* p, std::size_t n) {
  if (Arena* a = t_arena; a && a->open) {
    if (p && a->owns(p)) {
      void* q = a->take(n);
      std::memcpy(q, p, std::min(n, Arena::size_of(p)));
      return q;
    }
    if (!p && a->allocating) return a->take(n);
  }
  return std::realloc(p, n);
}

void hook_free(void* p) {
  if (Arena* a = t_arena; a && a->open && a->owns(p)) return;
  std::free(p);
}

// Set once, before the first window: a thread that read the old pointers
// meanwhile allocated from the C heap, which the new free serves too.
void install_hooks() {
  static std::once_flag once;
  std::call_once(once, [] { ts_set_allocator(hook_malloc, hook_calloc, hook_realloc, hook_free); });
}

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};

}  // namespace

ParseWindow::ParseWindow() {
  install_hooks();
  Arena& a = thread_arena();
  outer_ = !a.open;
  a.open = true;
}

ParseWindow::~ParseWindow() {
  if (!outer_) return;
  Arena& a = *t_arena;
  // The window's parsers free into the window (nothing) and their
  // scanners' state into the heap.
  for (const auto& [grammar, parser] : a.parsers) ts_parser_delete(parser);
  a.parsers.clear();
  a.reset();
  a.open = false;
}

WindowAllocations::WindowAllocations() {
  if (Arena* a = t_arena; a && a->open) ++a->allocating;
}

WindowAllocations::~WindowAllocations() {
  if (Arena* a = t_arena; a && a->open && a->allocating) --a->allocating;
}

TSParser* thread_parser(const TSLanguage* grammar) {
  if (Arena* a = t_arena; a && a->open) {
    for (const auto& [g, parser] : a->parsers)
      if (g == grammar) return parser;
    const WindowAllocations in_window;
    TSParser* parser = ts_parser_new();
    if (!ts_parser_set_language(parser, grammar)) {
      ts_parser_delete(parser);
      return nullptr;
    }
    a->parsers.emplace_back(grammar, parser);
    return parser;
  }
  // One parser per thread otherwise: making one allocates its stacks and
  // lexer, a cost every file would pay again.
  thread_local std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!parser || !ts_parser_set_language(parser.get(), grammar)) return nullptr;
  return parser.get();
}

std::size_t window_bytes() {
  const Arena* a = t_arena;
  return a && a->open ? a->held : 0;
}

std::size_t windows_bytes() { return all_held().load(std::memory_order_relaxed); }

void drop_tree(TSTree* tree) {
  if (!tree) return;
  if (Arena* a = t_arena; a && a->open && a->owns(tree)) return;
  ts_tree_delete(tree);
}

}  // namespace cv::arch::syntax
