// What the benchmarks report: order statistics of samples, ratios within one run, numeric command
// line options, and the JSON report under artifacts/.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifactsDir } from "../../tests/e2e/lib/paths.mjs";

/** `x` to `digits` decimals, as a number. */
export const round = (x, digits = 2) => +x.toFixed(digits);

/** The middle sample (the upper one of an even count), or 0 without samples. */
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}

/** Count, mean, p50, p95 and max of `values`, each to two decimals. */
export function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  const mean = sorted.reduce((s, v) => s + v, 0) / Math.max(1, sorted.length);
  return { n: sorted.length, mean: round(mean), p50: round(at(0.5)), p95: round(at(0.95)), max: round(sorted.at(-1) ?? 0) };
}

/** `a` over the baseline `b` to two decimals; null when the baseline is not above zero. */
export const ratio = (a, b) => (b > 0 ? round(a / b) : null);

/** The number after `--name` on the command line, else `fallback` (also for 0 or no number). */
export function numberArg(name, fallback) {
  const at = process.argv.indexOf(name);
  return (at > 0 && Number(process.argv[at + 1])) || fallback;
}

/** CPU time process `pid` has used so far (user and system), in ms, from /proc (10 ms ticks). */
export function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

/** Writes `report` to artifacts/bench-<name>.json and prints it. */
export function writeReport(name, report) {
  mkdirSync(artifactsDir, { recursive: true });
  writeFileSync(join(artifactsDir, `bench-${name}.json`), JSON.stringify(report, null, 2));
  console.log(JSON.stringify(report, null, 2));
}
