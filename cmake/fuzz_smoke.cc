// The driver of a fuzz target in the ordinary build: runs the target over
// its seeds and then over a fixed count of mutations of them (bytes flipped,
// set, dropped, repeated, spliced, dictionary words put in), from a fixed
// random seed so a failure repeats. The flags are libFuzzer's spelling:
//
//   fuzz-x [-runs=N] [-dict=file|-] seed files or folders...
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Replays seed inputs through the linked fuzz target, then feeds it mutated ones. main gathers the
// seeds and dictionary first, because Mutator only refers to those lists and picks from them by
// index. Each input goes through run, which notes it in a global before calling the target; the
// signal handler reads that global to save the input of a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so a target without this function still links; its address is then null, which main tests
// before calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;
using Input = std::vector<std::uint8_t>;

// Applied to seeds as they load and to a mutation once its steps are done, so an input may grow
// past it in between.
constexpr std::size_t kMaxInput = 1 << 20;

Input read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Input(std::istreambuf_iterator<char>(in), {});
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// libFuzzer's dictionary lines: name="word" with \\, \" and \xNN escapes.
std::vector<Input> read_dict(const fs::path& path) {
  std::vector<Input> words;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The outermost quotes bound the word, so a name before them is ignored and escaped quotes
    // inside stay part of it.
    auto open = line.find('"');
    auto close = line.rfind('"');
    if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
    Input word;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (line[i] != '\\' || i + 1 >= close) {
        word.push_back(static_cast<std::uint8_t>(line[i]));
      } else if (line[i + 1] == 'x' && i + 3 < close && hex(line[i + 2]) >= 0 && hex(line[i + 3]) >= 0) {
        // \x41 gives 4 * 16 + 1 = 65; the 3 added here and the loop's own step pass all four
        // characters.
        word.push_back(static_cast<std::uint8_t>(hex(line[i + 2]) * 16 + hex(line[i + 3])));
        i += 3;
      } else {
        word.push_back(static_cast<std::uint8_t>(line[++i]));
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

class Mutator {
 public:
  Mutator(const std::vector<Input>& seeds, const std::vector<Input>& dict) : seeds_(seeds), dict_(dict) {}

  // Applies one to four mutations to a copy of a random seed, or to an empty input when there are
  // no seeds.
  Input next() {
    Input in = seeds_.empty() ? Input{} : seeds_[below(seeds_.size())];
    for (std::size_t steps = 1 + below(4); steps > 0; --steps) mutate(in);
    if (in.size() > kMaxInput) in.resize(kMaxInput);
    return in;
  }

 private:
  // A number from 0 to n - 1, or 0 for an empty range, where the modulo would divide by zero.
  // Adding or reordering draws changes every later mutation of a run.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  void insert(Input& in, const Input& bytes) {
    in.insert(in.begin() + static_cast<std::ptrdiff_t>(below(in.size() + 1)), bytes.begin(), bytes.end());
  }

  void mutate(Input& in) {
    // Values 6 and 7 both reach the default, so dictionary words get two chances in eight.
    switch (below(8)) {
      case 0:
        if (!in.empty()) in[below(in.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:
        if (!in.empty()) in[below(in.size())] = static_cast<std::uint8_t>(rng_());
        break;
      case 2:
        if (!in.empty()) {
          std::size_t at = below(in.size());
          // Bounded by what follows `at`: with 10 bytes and at = 7, n is 1 to 3, so the erase
          // stays inside the input.
          std::size_t n = 1 + below(std::min<std::size_t>(in.size() - at, 16));
          in.erase(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        break;
      case 3:
        if (!in.empty()) {
          std::size_t at = below(in.size());
          std::size_t n = 1 + below(std::min<std::size_t>(in.size() - at, 64));
          // Copied out first, because inserting a vector's own range into itself is undefined.
          Input piece(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
          for (std::size_t k = 1 + below(8); k > 0; --k) insert(in, piece);
        }
        break;
      case 4:
        if (!seeds_.empty()) {
          const Input& other = seeds_[below(seeds_.size())];
          if (!other.empty()) {
            std::size_t at = below(other.size());
            insert(in, Input(other.begin() + static_cast<std::ptrdiff_t>(at), other.end()));
          }
        }
        break;
      case 5:
        // The new length is at most the old one, so this only cuts the tail, possibly to nothing.
        in.resize(below(in.size() + 1));
        break;
      default:
        if (!dict_.empty()) insert(in, dict_[below(dict_.size())]);
        break;
    }
  }

  const std::vector<Input>& seeds_;
  const std::vector<Input>& dict_;
  std::mt19937_64 rng_{0x5eed};
};

const Input* current = nullptr;
const char* program = "fuzz";

// On a crash the input that caused it is saved beside the run, to become a
// test's fixture.
void save_current(int sig) {
  // Still null while the target's initializer runs, so a crash there saves no file.
  if (current) {
    std::string path = std::string(fs::path(program).filename().string()) + "-crash";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(current->data(), 1, current->size(), f);
      std::fclose(f);
      std::fprintf(stderr, "%s: signal %d; the input is saved in %s\n", program, sig, path.c_str());
    }
  }
  // With the default action back, the raised signal ends the process as a crash instead of
  // entering this handler again.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void run(const Input& in) {
  current = &in;
  // A copy of exactly the input's size, so a read past it is a read past
  // the allocation.
  auto* copy = static_cast<std::uint8_t*>(std::malloc(in.empty() ? 1 : in.size()));
  // An empty vector's data() may be null, which memcpy must not be given.
  if (!in.empty()) std::memcpy(copy, in.data(), in.size());
  LLVMFuzzerTestOneInput(copy, in.size());
  std::free(copy);
}

}  // namespace

int main(int argc, char** argv) {
  program = argv[0];
  for (int sig : {SIGILL, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) std::signal(sig, save_current);
  // Runs before the flags are read, as it may change argc and argv.
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  // Without -runs only the seeds are run.
  long runs = 0;
  std::vector<Input> seeds, dict;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("-runs=")) {
      runs = std::strtol(argv[i] + 6, nullptr, 10);
    } else if (arg.starts_with("-dict=")) {
      if (arg != "-dict=-") dict = read_dict(std::string(arg.substr(6)));
    } else if (fs::is_directory(arg)) {
      for (const auto& entry : fs::recursive_directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else if (fs::is_regular_file(arg)) {
      files.emplace_back(arg);
    } else {
      std::fprintf(stderr, "%s: no seed at %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  // Directory iteration has no set order; sorting keeps each seed's index, and so the mutations
  // drawn from it, the same between runs.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    seeds.push_back(read_file(file));
    if (seeds.back().size() > kMaxInput) seeds.back().resize(kMaxInput);
    run(seeds.back());
  }
  Mutator mutator(seeds, dict);
  for (long i = 0; i < runs; ++i) run(mutator.next());
  std::printf("%s: %zu seeds and %ld mutations ran\n", argv[0], seeds.size(), runs);
  return 0;
}
