// Reading the same files on many threads at once gives the same facts as
// reading them one by one: the analysers share nothing between reads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cv/arch/code/read_file.h"

namespace cv::arch {
namespace {

// The path is handed to the reader together with the text, and it also labels a failed comparison.
struct File {
  std::string path;
  std::string text;
};

// Builds 200 small sources, 25 for each of eight remainders of `i`. The number is spliced into the
// path and the text, so no two entries are alike: `i` = 10 has remainder 2 and gives
// `py/pkg/s10.py` with class `S10`. A result that landed in another file's slot would therefore
// show up as a difference.
std::vector<File> corpus() {
  std::vector<File> out;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    // The modulus and the cases belong together: `default` takes remainder 7 alone, so a ninth
    // kind of source needs both `% 9` and a case of its own, or it is never generated.
    switch (i % 8) {
      case 0:
        out.push_back({"web/src/c" + n + ".tsx",
                       "import { Base } from \"./base\";\nimport * as util from \"../util\";\n"
                       "export interface P" + n + " { label: string; count?: number }\n"
                       "export class C" + n + " extends Base<P" + n + "> {\n"
                       "  private cache = new Map<string, number>();\n"
                       "  render(x: number): JSX.Element { return x > " + n +
                       " ? <div>{util.format(this.cache)}</div> : <span/>; }\n}\n"});
        break;
      case 1:
        out.push_back({"web/src/m" + n + ".js",
                       "const fs = require(\"fs\");\nexport default function load" + n +
                       "(a, b) {\n  if (a && b) return fs.readFileSync(\"./data/" + n + ".json\");\n"
                       "  for (const x of a) { b.push(new Thing(x)); }\n  return import(\"./lazy\");\n}\n"});
        break;
      case 2:
        out.push_back({"py/pkg/s" + n + ".py",
                       "from __future__ import annotations\nimport typing as t\nfrom .repo import Repo\n"
                       "T = t.TypeVar(\"T\")\nclass S" + n + "(Repo, t.Generic[T]):\n"
                       "    limit: int = " + n + "\n"
                       "    def __init__(self, repo: Repo, *args) -> None:\n"
                       "        self.repo = repo\n        self._cache: dict[str, Repo] = {}\n"
                       "    def run(self, item: \"Optional[Item]\") -> bool:\n"
                       "        try:\n            return isinstance(item, (Item, Other)) and self.repo.save(item)\n"
                       "        except (KeyError, errors.Timeout) as e:\n            raise NotImplementedError\n"
                       "def main():\n    S" + n + "(Repo()).run(None)\n"
                       "if __name__ == \"__main__\":\n    main()\n"});
        break;
      case 3:
        out.push_back({"src/main/kotlin/a/K" + n + ".kt",
                       "package a\nimport b.*\nimport c.Repo as R\n@Ann\nclass K" + n + "(private val repo: R) : Base(), Api {\n"
                       "  companion object {\n    fun make() = K" + n + "(R())\n  }\n"
                       "  override fun run(items: List<Item>) {\n    items.forEach { it -> repo.save(it) }\n  }\n}\n"
                       "fun Item.touch() = MAX\n"});
        break;
      case 4:
        out.push_back({"src/main/java/a/J" + n + ".java",
                       "package a;\nimport java.util.*;\npublic class J" + n + " extends Base<T> implements Runnable {\n"
                       "  private final Repo repo;\n  J" + n + "(Repo r) { this.repo = r; }\n"
                       "  @Override public void run() { for (Item it : repo.all()) { if (it instanceof Special s) s.go(); } }\n}\n"});
        break;
      case 5:
        out.push_back({"src/r" + n + ".rs",
                       "use crate::store::Entry;\n#[derive(Clone, Copy, Encode)]\npub struct Id" + n + "(u64);\n"
                       "impl Store for Id" + n + " { fn put(&mut self, key: Key) -> Result<Entry, Error> { self.index.insert(key); io::stdin(); } }\n"
                       "#[cfg(test)]\nmod tests;\n"});
        break;
      case 6:
        out.push_back({"src/Shop/S" + n + ".cs",
                       "using System;\nnamespace Shop.Internal;\npublic sealed class S" + n + "<T> : Base<Item>, IDisposable {\n"
                       "  private IRepository repository;\n  public void Save(Order order) { repository.Add(order); items.ForEach((x) => x.Go()); }\n}\n"});
        break;
      default:
        out.push_back({"web/lib/t" + n + ".ts",
                       "namespace A.B { export const v = " + n + "; }\ndeclare global { interface Window { x: number } }\n"
                       "export enum E { a, b = 2 }\nexport abstract class K" + n +
                       " { constructor(private readonly db: Db) {} abstract go(): void; }\n"});
    }
  }
  return out;
}

// Encodes the facts of `files[i]` into slot `i` of the result, whichever thread did the work, so
// two runs can be compared index by index. `threads` must be at least 1; with 0 no worker starts
// and the slots stay empty.
std::vector<model::Bytes> read_on_threads(const std::vector<File>& files, unsigned threads) {
  // Sized in full before a thread starts. The workers then write to separate elements and the
  // vector never reallocates, which is why no lock is needed.
  std::vector<model::Bytes> out(files.size());
  // The one thing the workers write in common. `fetch_add` returns the old value, so no index is
  // handed out twice.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      // A worker takes the next index until it draws one past the end, then stops. Each worker
      // overshoots once: with 200 files and 8 threads the counter ends at 208.
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
        out[i] = Facts::to_cbor(code::read_file(files[i].path, files[i].text));
    });
  // The lambda holds `out`, `next` and `files` by reference, so the threads must finish before the
  // function returns. Destroying a joinable `std::thread` would also end the program.
  for (std::thread& t : pool) t.join();
  return out;
}

TEST(ReadDeterminism, EightThreadsTwiceGiveTheFactsOfOne) {
  const std::vector<File> files = corpus();
  // The baseline uses the same function with a single worker, so the number of threads is the only
  // thing that differs between the runs.
  const auto one = read_on_threads(files, 1);
  const auto first = read_on_threads(files, 8);
  // The second run starts after the first has ended, so it would also catch a reader that keeps
  // something from earlier reads.
  const auto second = read_on_threads(files, 8);
  // The comparison is of encoded bytes, so a list that comes out in another order fails just as a
  // missing fact does.
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(first[i], one[i]) << files[i].path;
    EXPECT_EQ(second[i], one[i]) << files[i].path;
  }
  // The corpus is read for real: every file has facts.
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_GT(one[i].size(), 40u) << files[i].path;
}

}  // namespace
}  // namespace cv::arch
