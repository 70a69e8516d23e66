// Prints the web build's figures: the size of rux.wasm (and gzipped), decode
// and encode times of the shared photographs in node and in Chromium against
// the native programs (plain and -or streams), and the viewer's time to first
// image. Usage (after `make web` and the native build):
//   node web/bench/figures.mjs [--runs N] [--or-encode]
// Native times are the same API calls in-process (native_times.c, built
// here against the build folder's librux.a, one thread) and, for -or
// decoding, whole ruxr runs with all processors as ruxr uses them; the
// WebAssembly times are the API calls (one thread, after the module is
// loaded). All are the best of N.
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

const best = (times) => Math.min(...times);

// The in-process native timer.
const timer = path.join(work, 'native_times');
const built = spawnSync('cc', ['-O2', '-std=c99', '-D_POSIX_C_SOURCE=200809L', '-I', path.join(sourceDir, 'include'),
                               path.join(webDir, 'bench/native_times.c'), path.join(path.dirname(nativeProgram('ruxr')), 'librux.a'),
                               '-lstdc++', '-lm', '-lpthread', '-o', timer], { encoding: 'utf8' });
if (built.status !== 0) throw new Error(`native_times: ${built.stderr}`);
function timeApi(argv) {
  const result = spawnSync(timer, [...argv, String(runs)], { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`native_times ${argv.join(' ')} failed`);
  return Number(result.stdout);
}
function timeNative(argv) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    const result = spawnSync(nativeProgram('ruxr'), argv, { cwd: work });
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
  const raw = path.join(work, `${name}.raw`);
  fs.writeFileSync(raw, pnm.data);
  cases.push({ name, file, pnm, plain, searched, raw, image: { width: pnm.width, height: pnm.height, data: pnm.data } });
}

const rows = [];
for (const c of cases) {
  const plainBytes = new Uint8Array(fs.readFileSync(c.plain));
  const searchedBytes = new Uint8Array(fs.readFileSync(c.searched));
  const out = path.join(work, 'out.pnm');
  const row = { name: `${c.name} ${c.pnm.width}x${c.pnm.height}` };
  const encodeArgs = (search) => ['encode', c.raw, c.pnm.width, c.pnm.height, c.pnm.channels, search].map(String);
  row.encode = { native: timeApi(encodeArgs(0)), node: await timeCall(() => rux.encode(c.image)) };
  row.decode = { native: timeApi(['decode', c.plain]), node: await timeCall(() => rux.decode(plainBytes)) };
  row.decodeOr = { native: timeApi(['decode', c.searched]), ruxr: timeNative(['d', c.searched, out]),
                   node: await timeCall(() => rux.decode(searchedBytes)) };
  if (orEncode) {
    row.encodeOr = { native: timeApi(encodeArgs(2)),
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

  console.log(`\n== times (best of ${runs}; native: the API in-process, one thread; [ruxr: the whole program, all processors])`);
  const line = (label, t, extra = '') =>
    `  ${label.padEnd(10)} native ${f(t.native).padStart(9)}${extra}  node ${f(t.node).padStart(9)} (${ratio(t.node, t.native)})` +
    `  chromium ${f(t.chromium).padStart(9)} (${ratio(t.chromium, t.native)})`;
  for (const row of rows) {
    console.log(row.name);
    console.log(line('encode', row.encode));
    console.log(line('decode', row.decode));
    console.log(line('decode -or', row.decodeOr, ` [ruxr ${f(row.decodeOr.ruxr)}]`));
    if (row.encodeOr) console.log(line('encode -or', row.encodeOr));
  }
  console.log(`\n== viewer: time to first image (navigation start to image drawn, fresh page, best of ${runs})`);
  for (const line of firsts) console.log(`  ${line}`);
} finally {
  await browser.close();
  site.server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
