// URLs parsed (and serialised) per second on the list that bench/url_bench_inputs.mjs writes:
// the web-platform-tests URL cases plus realistic mail links and IDN hosts. The list's path is
// given in BREVANTO_URL_BENCH_INPUTS (bench/run_url_bench.sh sets it). Also the grant's URL
// pattern on the same list's absolute inputs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/base/json.h"
#include "src/base/url/url.h"
#include "src/base/url/url_pattern.h"

namespace {

struct Input {
  std::string input;
  std::optional<std::string> base;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> list = [] {
    std::vector<Input> out;
    const char* path = std::getenv("BREVANTO_URL_BENCH_INPUTS");
    if (path == nullptr) return out;
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    auto doc = brevanto::json::parse_strict(text.str());
    if (!doc || !doc->value.is_array()) return out;
    for (const auto& row : doc->value) {
      Input item{row.at(0).get<std::string>(), std::nullopt};
      if (!row.at(1).is_null()) item.base = row.at(1).get<std::string>();
      out.push_back(std::move(item));
    }
    return out;
  }();
  return list;
}

void BM_UrlParse(benchmark::State& state) {
  const auto& list = inputs();
  if (list.empty()) {
    state.SkipWithError("set BREVANTO_URL_BENCH_INPUTS (bench/run_url_bench.sh does)");
    return;
  }
  std::size_t sink = 0;
  for (auto _ : state) {
    for (const auto& item : list) {
      const auto url = item.base ? brevanto::url::Url::parse(item.input, *item.base)
                                 : brevanto::url::Url::parse(item.input);
      sink += url ? url->href().size() : 1;
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_UrlParse)->MinTime(3.0);

// The same URLs against a pattern (state.range(0) picks it): the grant's origin pattern, and one
// with optional and repeated groups, which the wildcard matcher also takes.
constexpr const char* kPatterns[] = {
    "https://mail.brevanto.com/*",
    "http{s}?://{*.}?brevanto.com/:section+/*?",
};

void BM_GrantPatternTest(benchmark::State& state) {
  const auto& list = inputs();
  const auto pattern = brevanto::url::UrlPattern::create(kPatterns[state.range(0)]);
  if (list.empty() || !pattern) {
    state.SkipWithError("no inputs or no pattern");
    return;
  }
  std::vector<brevanto::url::Url> urls;
  for (const auto& item : list) {
    auto url = item.base ? brevanto::url::Url::parse(item.input, *item.base)
                         : brevanto::url::Url::parse(item.input);
    if (url) urls.push_back(std::move(url).value());
  }
  std::size_t matched = 0;
  for (auto _ : state) {
    for (const auto& url : urls) matched += pattern->test(url) ? 1 : 0;
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_GrantPatternTest)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
