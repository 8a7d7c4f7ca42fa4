// The window-state file at start-up (load) and at exit (save), for the one record this
// program writes and for a file of 1,000 window labels. Save includes the crash-safe write:
// temporary file, flush to disk, rename.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "services/window_state/file_replace.h"
#include "services/window_state/window_state.h"
#include "services/window_state/window_state_store.h"
#include "src/base/random.h"
#include "src/shell/testing/fake_application.h"

namespace {

using brevanto::Result;
using namespace brevanto::window_state;

// Owns a scratch directory for as long as it lives. The random number in the name keeps benchmarks
// and parallel runs from writing into each other's files.
class BenchFolder {
 public:
  BenchFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("brevanto-bench-window-state-" + std::to_string(brevanto::random::next_u32()))) {
    std::filesystem::create_directories(path_);
  }
  ~BenchFolder() {
    // The overload taking an error code reports a failed removal through it instead of throwing,
    // since an exception leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Builds records whose labels all differ, so emplace drops none and the map holds exactly `labels`
// entries. For i = 3 the label is "window-3" and the values start 1283, 820, 103, 53, with the
// first flag false because 3 is odd.
WindowStateMap records(std::int64_t labels) {
  WindowStateMap map;
  for (std::int64_t i = 0; i < labels; ++i) {
    const auto n = static_cast<std::int32_t>(i);
    map.emplace(i == 0 ? std::string("main") : "window-" + std::to_string(i),
                WindowState{1280u + static_cast<std::uint32_t>(i), 820, 100 + n, 50 + n, 90 + n,
                            40 + n, i % 2 == 0, true, true, false});
  }
  return map;
}

// A started store whose file holds `labels` records; no window is open, as at exit after the
// main window closed.
struct Fixture {
  // The lambda keeps its own copy of the path, taken while the store is being constructed, so the
  // folder must already exist by then.
  explicit Fixture(std::int64_t labels)
      : store([folder = folder.path()]() -> Result<std::filesystem::path> { return folder; }) {
    const auto text = format_state_file(records(labels));
    // If this throws, the folder member is already complete, so its destructor still removes the
    // directory.
    if (!replace_file_contents(folder.path() / ".window-state.json", text)) {
      throw std::runtime_error("cannot write the file");
    }
    store.load();
    bytes = static_cast<std::int64_t>(text.size());
  }

  // Declared before the store because members are initialised in this order and destroyed in
  // reverse: the directory is there first and goes last.
  BenchFolder folder;
  brevanto::shell::testing::FakeApplication app;
  WindowStateStore store;
  std::int64_t bytes = 0;
};

void BM_SaveStateFile(benchmark::State& state) {
  Fixture fixture(state.range(0));
  for (auto _ : state) {
    auto saved = fixture.store.save(fixture.app, WindowStateFlags::all());
    if (!saved) state.SkipWithError(saved.error().message.c_str());
  }
  // The rate uses the text's length measured at set-up, not a size reported by each save.
  state.SetBytesProcessed(state.iterations() * fixture.bytes);
}
BENCHMARK(BM_SaveStateFile)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_LoadStateFile(benchmark::State& state) {
  Fixture fixture(state.range(0));
  for (auto _ : state) fixture.store.load();
  // Checked after the timed loop: with argument 1000 the store must hold 1000 records, otherwise a
  // load that read nothing would pass for a very fast one.
  if (fixture.store.records().size() != static_cast<std::size_t>(state.range(0))) {
    state.SkipWithError("the file was not loaded");
  }
  state.SetBytesProcessed(state.iterations() * fixture.bytes);
}
BENCHMARK(BM_LoadStateFile)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The text alone, without the disk.
void BM_FormatStateFile(benchmark::State& state) {
  const auto map = records(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(format_state_file(map));
}
BENCHMARK(BM_FormatStateFile)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Parses the same text from memory, so the gap to BM_LoadStateFile shows what reaching the file
// and the store's own work add.
void BM_ParseStateFile(benchmark::State& state) {
  const auto text = format_state_file(records(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_state_file(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseStateFile)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
