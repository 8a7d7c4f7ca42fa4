#!/usr/bin/env bash
# Builds the release preset and parses the same URL list with our parser (bench_url) and with
# Node's built-in URL, in one run; prints both rates and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."

data=testdata

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target bench_url

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
node bench/url_bench_inputs.mjs "$data/wpt/urltestdata.json" "$work/inputs.json"

BREVANTO_URL_BENCH_INPUTS="$work/inputs.json" build/release/bench/bench_url \
  --benchmark_format=json --benchmark_out="$work/cpp.json" --benchmark_out_format=json >/dev/null
node bench/url_node.mjs "$work/inputs.json" 3 > "$work/node.json"

node - "$work/cpp.json" "$work/node.json" <<'JS'
const { readFileSync } = require('node:fs');
const cpp = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const node = JSON.parse(readFileSync(process.argv[3], 'utf8'));
const parse = cpp.benchmarks.find((b) => b.name.startsWith('BM_UrlParse'));
// Google Benchmark rates by CPU time; the wall-clock rate follows from the two times.
const oursCpu = parse.items_per_second;
const ours = parse.items_per_second * parse.cpu_time / parse.real_time;
const grant = cpp.benchmarks.find((b) => b.name.startsWith('BM_GrantPatternTest')).items_per_second;
const m = (x) => (x / 1e6).toFixed(3) + ' M URLs/s';
console.log(`inputs: ${node.inputs} (WPT urltestdata, failures included, + realistic mail links and IDN hosts)`);
console.log(`                                   wall clock          CPU time`);
console.log(`brevanto::url::Url::parse + href: ${m(ours)}   ${m(oursCpu)}`);
console.log(`Node ${process.version} new URL + href: ${m(node.urls_per_second)}   ${m(node.urls_per_cpu_second)}`);
console.log(`ratio (ours / Node):               ${(ours / node.urls_per_second).toFixed(2)}                ${(oursCpu / node.urls_per_cpu_second).toFixed(2)}`);
console.log(`grant pattern test (https://mail.brevanto.com/*), CPU time: ${m(grant)}`);
JS
