// Parses the URL benchmark's input list with Node's built-in URL and prints URLs per second,
// by the wall clock and by the process's CPU time.
// usage: node url_node.mjs <inputs.json> [seconds]
import { readFileSync } from 'node:fs';

const inputs = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const seconds = Number(process.argv[3] ?? 3);

let sink = 0;
const pass = () => {
  for (const [input, base] of inputs) {
    try {
      const url = base === null ? new URL(input) : new URL(input, base);
      sink += url.href.length;
    } catch {
      sink += 1;
    }
  }
};
for (let i = 0; i < 20; ++i) pass();  // warm-up
let parsed = 0;
const cpuStart = process.cpuUsage();
const start = process.hrtime.bigint();
let elapsed = 0;
while (elapsed < seconds) {
  pass();
  parsed += inputs.length;
  elapsed = Number(process.hrtime.bigint() - start) / 1e9;
}
const cpu = process.cpuUsage(cpuStart);
const cpuSeconds = (cpu.user + cpu.system) / 1e6;
console.log(JSON.stringify({
  urls_per_second: parsed / elapsed,          // wall clock
  urls_per_cpu_second: parsed / cpuSeconds,   // process CPU time (GC threads included)
  inputs: inputs.length,
  sink,
}));
