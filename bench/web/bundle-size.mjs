// Reports the gzip size of the JavaScript the page loads at start (the entry script and its
// static imports), of what the first signed-in screen (the inbox) needs on top of that, and of the
// chunks it loads on demand. Run after `npm run build` in web/.
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const dist = resolve(dirname(fileURLToPath(import.meta.url)), "../../web/dist");
const html = readFileSync(join(dist, "index.html"), "utf8");
const gz = (file) => gzipSync(readFileSync(join(dist, file)), { level: 9 }).length;

// The entry and everything it imports statically (the module graph the page needs before it runs).
const entries = [...html.matchAll(/<script[^>]+src="\/([^"]+\.js)"/g)].map((m) => m[1]);
// The files `roots` need before they run: themselves and their static imports, transitively.
function closure(roots, into = new Set()) {
  const queue = [...roots];
  while (queue.length) {
    const file = queue.shift();
    if (into.has(file)) continue;
    into.add(file);
    const code = readFileSync(join(dist, file), "utf8");
    for (const m of code.matchAll(/(?:^|[;\n}])\s*import\s*(?:[\w$*{}\s,]+from\s*)?["']\.\/([^"']+\.js)["']/g)) {
      queue.push(`assets/${m[1]}`);
    }
  }
  return into;
}
const initial = closure(entries);
const all = readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".js")).map((f) => `assets/${f}`);
// The signed-in shell shows the inbox first: its list and filter panes load on demand right away.
const firstScreenPanes = ["InboxList", "FilterList"];
const firstScreen = closure(
  all.filter((f) => firstScreenPanes.some((name) => f.startsWith(`assets/${name}-`))),
  new Set(initial),
);
const lazy = all.filter((f) => !initial.has(f));
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
const initialSize = [...initial].reduce((sum, f) => sum + gz(f), 0);
console.log(`initial JavaScript (gzip): ${kb(initialSize)} in ${initial.size} file(s): ${[...initial].join(", ")}`);
console.log(`budget 170 KB: ${initialSize <= 170 * 1024 ? "within" : "OVER"} (${((initialSize / (170 * 1024)) * 100).toFixed(0)} %)`);
const firstSize = [...firstScreen].reduce((sum, f) => sum + gz(f), 0);
const added = [...firstScreen].filter((f) => !initial.has(f));
console.log(`first signed-in screen (gzip): ${kb(firstSize)}, adding ${added.join(", ") || "nothing"}`);
console.log(`budget 170 KB: ${firstSize <= 170 * 1024 ? "within" : "OVER"} (${((firstSize / (170 * 1024)) * 100).toFixed(0)} %)`);
console.log("loaded on demand (gzip):");
for (const f of lazy.sort((a, b) => gz(b) - gz(a))) console.log(`  ${kb(gz(f)).padStart(9)}  ${f}`);
