// What the browser test and the figures script share: a static server over
// web/, Debian's Chromium started through playwright-core, the native
// programs, and a small PNG writer.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const sourceDir = path.resolve(webDir, '..');
export const vectors = path.join(sourceDir, 'tests/data/vectors');

// The native build: RUX_BUILD_DIR, else build/ beside web/.
export const buildDir = path.resolve(process.env.RUX_BUILD_DIR || path.join(sourceDir, 'build'));
export const nativeProgram = (name) => {
  const file = path.join(buildDir, name);
  if (!fs.existsSync(file)) throw new Error(`${file} not found: build the native programs first (make build)`);
  return file;
};

// Runs a native program; throws with its output when it fails.
export function runNative(name, args, cwd) {
  const result = spawnSync(nativeProgram(name), args, { cwd, encoding: 'utf8' });
  if (result.status !== 0)
    throw new Error(`${name} ${args.join(' ')} exited with ${result.status}: ${result.stdout}${result.stderr}`);
  return result;
}

export const scratch = () => fs.mkdtempSync(path.join(os.tmpdir(), 'rux-web-'));

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
                '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
                '.wasm': 'application/wasm', '.png': 'image/png' };

// A static server over web/ on the loopback address, as any static server
// would serve the folder.
export async function serveWeb() {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    let file = path.normalize(path.join(webDir, decodeURIComponent(url.pathname)));
    if (!file.startsWith(webDir)) { response.writeHead(403).end(); return; }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    fs.readFile(file, (error, data) => {
      if (error) { response.writeHead(404).end('not found'); return; }
      response.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
      response.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// Debian's Chromium: RUX_CHROMIUM, else chromium or chromium-headless-shell
// on PATH.
export function findChromium() {
  const named = process.env.RUX_CHROMIUM;
  if (named) return named;
  for (const dir of (process.env.PATH || '').split(path.delimiter))
    for (const name of ['chromium', 'chromium-headless-shell', 'chromium-browser']) {
      const file = path.join(dir, name);
      if (fs.existsSync(file)) return file;
    }
  throw new Error('no Chromium found: install Debian\'s chromium or set RUX_CHROMIUM');
}

export async function launchChromium() {
  const { chromium } = await import('playwright-core');
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // The sandbox cannot start as root; playwright-core passes --no-sandbox then.
    chromiumSandbox: !root,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// ---- PNG (8-bit RGB or grey, no compression tricks) -------------------

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
export function writePng(width, height, channels, samples) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = channels === 3 ? 2 : 0;
  const rows = Buffer.alloc((width * channels + 1) * height);
  for (let y = 0; y < height; y++)
    Buffer.from(samples.subarray(y * width * channels, (y + 1) * width * channels))
      .copy(rows, y * (width * channels + 1) + 1);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
                        chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}
