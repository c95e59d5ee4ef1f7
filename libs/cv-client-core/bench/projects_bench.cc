// The projects list with 200 workspaces and 2,000 streams against the store's
// own read of the rows; the places of new checkouts with 50 names taken
// against the bare folder probes; taking up a pending checkout of a stream
// without one against the one meta read it needs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "cv/core/engine.h"
#include "cv/core/projects/checkout.h"
#include "cv/core/projects/projects.h"
#include "cv/store/connection.h"

namespace {

using namespace cv;
namespace fs = std::filesystem;

struct Scratch {
  fs::path dir;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "cv-projects-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

core::Engine open_engine(const fs::path& dir) {
  auto conn = store::Connection::open((dir / "corvane.sqlite3").string());
  if (!conn.ok()) std::abort();
  auto s = store::Store::open(std::move(conn).value());
  if (!s.ok()) std::abort();
  auto e = core::Engine::open(std::move(s).value(), "bench");
  if (!e.ok()) std::abort();
  core::install_project_services(*e);
  return std::move(e).value();
}

// 50 projects of 4 checkouts each (folders with a ".git" entry), and 2,000
// streams spread over them.
struct Registry {
  Scratch scratch;
  core::Engine engine = open_engine(scratch.dir);
  Registry() {
    for (int p = 0; p < 50; ++p) {
      const std::string id = "git:" + std::to_string(1000 + p);
      for (int w = 0; w < 4; ++w) {
        fs::path folder = scratch.dir / ("p" + std::to_string(p) + "-" + std::to_string(w));
        fs::create_directories(folder / ".git");
        if (!engine.store.remember_workspace(id, "project" + std::to_string(p), std::nullopt, folder.string(), p * 4 + w)
                 .ok())
          std::abort();
      }
    }
    for (int s = 0; s < 2000; ++s) {
      const std::string project = "git:" + std::to_string(1000 + s % 50);
      if (!engine.insert_stream("s", std::nullopt, project, std::nullopt, 1).ok()) std::abort();
    }
  }
};

void BM_ListProjects(benchmark::State& state) {
  Registry r;
  for (auto _ : state) {
    auto listed = core::projects::list_projects(r.engine);
    if (!listed || listed->size() != 50) std::abort();
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListProjects)->Unit(benchmark::kMillisecond)->MinTime(1);

// Baseline: the store's rows of projects and workspaces alone.
void BM_BareProjectRows(benchmark::State& state) {
  Registry r;
  for (auto _ : state) {
    auto rows = r.engine.store.projects();
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_BareProjectRows)->Unit(benchmark::kMillisecond)->MinTime(1);

// A projects folder whose "demo" and "demo-2" to "demo-50" hold a file, and
// a stream of a project named demo with its remote.
struct Places {
  Scratch scratch;
  core::Engine engine = open_engine(scratch.dir);
  fs::path projects = scratch.dir / "projects";
  std::string stream;
  std::string project = "git:demo";
  Places() {
    for (int n = 1; n <= 50; ++n) {
      fs::path taken = projects / (n == 1 ? std::string("demo") : "demo-" + std::to_string(n));
      fs::create_directories(taken);
      std::ofstream(taken / "x") << "x";
    }
    if (!core::checkout::set_projects_dir(engine, projects.string()).ok()) std::abort();
    fs::create_directories(scratch.dir / "work" / ".git");
    if (!engine.store.remember_workspace(project, "demo", std::string_view("https://h/team/demo.git"),
                                         (scratch.dir / "work").string(), 1)
             .ok())
      std::abort();
    stream = engine.insert_stream("s", std::nullopt, project, std::string("https://h/team/demo.git"), 1).value().id;
  }
};

void BM_ProjectSource(benchmark::State& state) {
  Places p;
  for (auto _ : state) {
    auto source = core::checkout::project_source(p.engine, p.stream);
    if (!source || !source->suggested.ends_with("demo-51")) std::abort();
    benchmark::DoNotOptimize(source);
  }
}
BENCHMARK(BM_ProjectSource)->Unit(benchmark::kMicrosecond)->MinTime(1);

void BM_CheckoutPlace(benchmark::State& state) {
  Places p;
  for (auto _ : state) {
    auto place = core::checkout::checkout_place(p.engine, p.project);
    if (!place || !place->suggested.ends_with("demo-51")) std::abort();
    benchmark::DoNotOptimize(place);
  }
}
BENCHMARK(BM_CheckoutPlace)->Unit(benchmark::kMicrosecond)->MinTime(1);

// Baseline: the 51 folder probes alone.
void BM_BareFolderProbes(benchmark::State& state) {
  Places p;
  for (auto _ : state) {
    int taken = 0;
    for (int n = 1; n <= 51; ++n) {
      fs::path f = p.projects / (n == 1 ? std::string("demo") : "demo-" + std::to_string(n));
      std::error_code ec;
      fs::directory_iterator it(f, ec);
      taken += !ec && it != fs::directory_iterator();
    }
    if (taken != 50) std::abort();
  }
}
BENCHMARK(BM_BareFolderProbes)->Unit(benchmark::kMicrosecond)->MinTime(1);

// A stream without a pending checkout: no git runs, one meta read.
void BM_ClaimPendingWithoutRecord(benchmark::State& state) {
  Places p;
  for (auto _ : state) {
    auto claimed = core::checkout::claim_pending(p.engine, p.stream, 2);
    if (!claimed || *claimed) std::abort();
  }
}
BENCHMARK(BM_ClaimPendingWithoutRecord)->Unit(benchmark::kMicrosecond)->MinTime(1);

// Baseline: the meta read alone.
void BM_BareMetaRead(benchmark::State& state) {
  Places p;
  const std::string key = "checkout.pending:" + p.stream;
  for (auto _ : state) {
    auto v = p.engine.store.meta_get(key);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_BareMetaRead)->Unit(benchmark::kMicrosecond)->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
