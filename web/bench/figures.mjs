// Prints the web build's figures: the size of rux.wasm (and gzipped), decode
// and encode times of the shared photographs in node and in Chromium against
// the native programs (plain and -or streams), and the viewer's time to first
// image. Usage (after `make web` and the native build):
//   node web/bench/figures.mjs [--runs N] [--or-encode]
// Native times are whole-program runs of ruxr (best of N), with all
// processors as ruxr uses them and on one processor (taskset -c 0); the
// WebAssembly times are the API calls (best of N, one thread, after the
// module is loaded).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { performance } from 'node:perf_hooks';

import * as rux from '../dist/rux.js';
import { readPnm } from '../test/pnm.mjs';
import { launchChromium, nativeProgram, scratch, serveWeb, sourceDir, webDir } from '../test/support.mjs';

const args = process.argv.slice(2);
const runs = Number(args.includes('--runs') ? args[args.indexOf('--runs') + 1] : 3);
const orEncode = args.includes('--or-encode');
const photos = path.resolve(process.env.RUX_TESTDATA || path.join(sourceDir, '../shared/testdata'));
const work = scratch();
const hasTaskset = spawnSync('taskset', ['-c', '0', 'true']).status === 0;

const best = (times) => Math.min(...times);
function timeNative(argv, oneCore) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const command = oneCore ? ['taskset', ['-c', '0', nativeProgram('ruxr'), ...argv]] : [nativeProgram('ruxr'), argv];
    const start = performance.now();
    const result = spawnSync(command[0], command[1], { cwd: work });
    times.push(performance.now() - start);
    if (result.status !== 0) throw new Error(`ruxr ${argv.join(' ')}: ${result.stderr}`);
  }
  return best(times);
}
async function timeCall(call) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await call();
    times.push(performance.now() - start);
  }
  return best(times);
}
const f = (ms) => (ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${ms.toFixed(1)} ms`);
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;

// ---- size
const wasm = fs.readFileSync(path.join(webDir, 'dist/rux.wasm'));
const js = fs.readFileSync(path.join(webDir, 'dist/rux.js'));
console.log('== size');
console.log(`rux.wasm ${wasm.length} bytes, gzipped ${zlib.gzipSync(wasm, { level: 9 }).length} bytes`);
console.log(`rux.js   ${js.length} bytes, gzipped ${zlib.gzipSync(js, { level: 9 }).length} bytes`);
let start = performance.now();
await rux.load();
console.log(`module load in node (read, compile, instantiate): ${f(performance.now() - start)}`);

// ---- the photographs, their streams
const images = fs.readdirSync(photos).filter((n) => /\.p[gp]m$/.test(n)).sort();
const cases = [];
for (const name of images) {
  const file = path.join(photos, name);
  const pnm = readPnm(new Uint8Array(fs.readFileSync(file)));
  const plain = path.join(work, `${name}.ruxr`);
  const searched = path.join(work, `${name}-or.ruxr`);
  spawnSync(nativeProgram('ruxr'), ['c', file, plain]);
  spawnSync(nativeProgram('ruxr'), ['c', '-or', file, searched]);
  cases.push({ name, file, pnm, plain, searched, image: { width: pnm.width, height: pnm.height, data: pnm.data } });
}

const rows = [];
for (const c of cases) {
  const plainBytes = new Uint8Array(fs.readFileSync(c.plain));
  const searchedBytes = new Uint8Array(fs.readFileSync(c.searched));
  const out = path.join(work, 'out.pnm');
  const row = { name: `${c.name} ${c.pnm.width}x${c.pnm.height}` };
  row.encode = { native: timeNative(['c', c.file, path.join(work, 'x.ruxr')], false),
                 node: await timeCall(() => rux.encode(c.image)) };
  row.decode = { native: timeNative(['d', c.plain, out], false), node: await timeCall(() => rux.decode(plainBytes)) };
  row.decodeOr = { native: timeNative(['d', c.searched, out], false),
                   native1: hasTaskset ? timeNative(['d', c.searched, out], true) : NaN,
                   node: await timeCall(() => rux.decode(searchedBytes)) };
  if (orEncode) {
    row.encodeOr = { native: timeNative(['c', '-or', c.file, path.join(work, 'x.ruxr')], false),
                     node: await (async () => { const s = performance.now(); await rux.encode(c.image, { search: 'mse' });
                                                return performance.now() - s; })() };
  }
  c.plainBytes = plainBytes;
  c.searchedBytes = searchedBytes;
  rows.push(row);
}

// ---- Chromium: the same calls in a page, and the viewer's first image
const site = await serveWeb();
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`${site.origin}/viewer/`);
  for (const [i, c] of cases.entries()) {
    const timings = await page.evaluate(async ({ plain, searched, image, runs, orEncode }) => {
      const rux = await import('../dist/rux.js');
      await rux.load();
      const bytes = (a) => new Uint8Array(a);
      const time = async (call, n = runs) => {
        let best = Infinity;
        for (let k = 0; k < n; k++) {
          const s = performance.now();
          await call();
          best = Math.min(best, performance.now() - s);
        }
        return best;
      };
      const img = { width: image.width, height: image.height, data: bytes(image.data) };
      return {
        encode: await time(() => rux.encode(img)),
        decode: await time(() => rux.decode(bytes(plain))),
        decodeOr: await time(() => rux.decode(bytes(searched))),
        encodeOr: orEncode ? await time(() => rux.encode(img, { search: 'mse' }), 1) : NaN,
      };
    }, { plain: Array.from(c.plainBytes), searched: Array.from(c.searchedBytes),
         image: { width: c.image.width, height: c.image.height, data: Array.from(c.image.data) }, runs, orEncode });
    rows[i].encode.chromium = timings.encode;
    rows[i].decode.chromium = timings.decode;
    rows[i].decodeOr.chromium = timings.decodeOr;
    if (orEncode) rows[i].encodeOr.chromium = timings.encodeOr;
  }

  // Time to first image: a fresh page (empty cache) that opens a plain
  // photograph stream from the address, from navigation start to the image
  // drawn.
  const served = path.join(webDir, 'test-output/figures');
  fs.mkdirSync(served, { recursive: true });
  const firsts = [];
  for (const [kind, key] of [['plain', 'plain'], ['-or', 'searched']]) {
    const c = cases.find((x) => x.name.startsWith('chelsea')) || cases[0];
    const name = `${kind === 'plain' ? 'plain' : 'or'}-${c.name}.ruxr`;
    fs.copyFileSync(c[key], path.join(served, name));
    const times = [];
    for (let k = 0; k < runs; k++) {
      const context = await browser.newContext();
      const fresh = await context.newPage();
      await fresh.goto(`${site.origin}/viewer/?open=../test-output/figures/${name}`);
      await fresh.waitForFunction(() => document.body.dataset.firstImageMs || document.body.dataset.state === 'error');
      times.push(Number(await fresh.evaluate(() => document.body.dataset.firstImageMs)));
      await context.close();
    }
    firsts.push(`${kind} ${c.name}: ${f(best(times))}`);
  }

  console.log(`\n== times (best of ${runs}; native: whole ruxr runs, all processors${hasTaskset ? ', [one processor]' : ''})`);
  const line = (label, t, extra = '') =>
    `  ${label.padEnd(10)} native ${f(t.native).padStart(9)}${extra}  node ${f(t.node).padStart(9)} (${ratio(t.node, t.native)})` +
    `  chromium ${f(t.chromium).padStart(9)} (${ratio(t.chromium, t.native)})`;
  for (const row of rows) {
    console.log(row.name);
    console.log(line('encode', row.encode));
    console.log(line('decode', row.decode));
    console.log(line('decode -or', row.decodeOr, hasTaskset ? ` [${f(row.decodeOr.native1)}]` : ''));
    if (row.encodeOr) console.log(line('encode -or', row.encodeOr));
  }
  console.log(`\n== viewer: time to first image (navigation start to image drawn, fresh page, best of ${runs})`);
  for (const line of firsts) console.log(`  ${line}`);
} finally {
  await browser.close();
  site.server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
