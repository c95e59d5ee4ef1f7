// Installing a 100 MiB language pack from a loopback server (signature and
// archive fetched into memory, the signature checked, the archive verified,
// unpacked and put in place of the installed one) against the bare work of
// `minisign -V` and `tar -xzf` on the same archive already on disk, in the
// same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "cv/core/packs/packs.h"
#include "cv/model/wire.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
namespace packs = cv::core::packs;
constexpr std::size_t kBytes = 100u * 1024 * 1024;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::abort();
  }
}

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/cv-packs-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    const fs::path src = dir / "src";
    fs::create_directories(src);
    {
      std::ofstream(src / "pack.toml") << "language = \"Go\"\nversion = \"1.0.0\"\ngrammar = \"go.wasm\"\n";
      // Incompressible, so the archive itself is 100 MiB.
      std::mt19937_64 random(7);
      std::string grammar(kBytes, '\0');
      for (std::size_t i = 0; i + 8 <= grammar.size(); i += 8) {
        const auto v = random();
        std::memcpy(grammar.data() + i, &v, 8);
      }
      std::ofstream(src / "go.wasm", std::ios::binary) << grammar;
    }
    archive = dir / "go-1.0.0.tar.gz";
    run("tar -czf " + archive.string() + " -C " + src.string() + " pack.toml go.wasm");
    fs::remove_all(src);
    run(std::string(CV_MINISIGN_PROGRAM) + " -G -W -p " + (dir / "pub").string() + " -s " + (dir / "sec").string());
    run(std::string(CV_MINISIGN_PROGRAM) + " -S -s " + (dir / "sec").string() + " -m " + archive.string() +
        " -t \"$(printf 'file:go-1.0.0.tar.gz\\tversion:1.0.0')\"");
    const std::string sig_file = slurp(archive.string() + ".minisig");
    const std::string pub_file = slurp(dir / "pub");
    auto b64 = [](const std::string& s) {
      return cv::model::base64_encode(cv::model::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    key = b64(pub_file);
    signature = b64(sig_file);
    bytes = slurp(archive);
    server.on("GET", "/packs/go-1.0.0.tar.gz",
              [this](const auto&) { return cv::sync::standin::Reply{200, bytes, "application/gzip"}; });
    server.on("GET", "/packs/go-1.0.0.tar.gz.sig",
              [this](const auto&) { return cv::sync::standin::Reply{200, signature, "text/plain"}; });
    offer = {"Go", "1.0.0", "go-1.0.0.tar.gz", bytes.size()};
  }
  ~Fixture() { fs::remove_all(dir); }
  fs::path dir;
  fs::path archive;
  std::string key;
  std::string signature;
  std::string bytes;
  packs::PackOffer offer;
  cv::sync::standin::StandIn server;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_InstallPack(benchmark::State& state) {
  auto& f = fixture();
  const fs::path folder = f.dir / "data/packs";
  for (auto _ : state) {
    auto r = packs::install(f.server.url() + "/packs", f.offer, folder, f.key);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_InstallPack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The bare baseline: verify and unpack the archive that is already on disk,
// replacing the folder of the last run.
void BM_MinisignThenTar(benchmark::State& state) {
  auto& f = fixture();
  const fs::path out = f.dir / "bare/go";
  const std::string verify = std::string(CV_MINISIGN_PROGRAM) + " -V -q -p " + (f.dir / "pub").string() + " -m " +
                             f.archive.string();
  const std::string unpack = "tar -xzf " + f.archive.string() + " -C " + out.string();
  for (auto _ : state) {
    fs::remove_all(out);
    run(verify);
    fs::create_directories(out);
    run(unpack);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_MinisignThenTar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
