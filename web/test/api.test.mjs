// The JavaScript API under node: every conformance case encoded and decoded
// through it, byte for byte, then its errors, options and progress.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import * as rux from '../dist/rux.js';
import { readPnm, writePpm, fromRgba, firstDifference } from './pnm.mjs';
import { runNative, scratch } from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const vectors = path.resolve(here, '../../tests/data/vectors');
const read = (...parts) => new Uint8Array(fs.readFileSync(path.join(...parts)));

function assertSameBytes(actual, expected, what) {
  const at = firstDifference(actual, expected);
  assert.equal(at, -1, `${what}: first difference at byte ${at} (lengths ${actual.length} and ${expected.length})`);
}

// The JavaScript options of a `ruxr c` / `rux c` command line, or null for
// an input the API does not take (raw 4:2:0 planes).
function encodeOptions(program, args) {
  const options = program === 'rux' ? { basic: true } : {};
  let input = null;
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (a === '-q') options.quality = Number(args[++i]);
    else if (a === '-qc') options.chromaQuality = Number(args[++i]);
    else if (a === '-ac' || a === '-ac+') options.fullChroma = true;
    else if (a === '-ac-') options.fullChroma = false;
    else if (a === '-plc') options.lowContrast = Number(args[++i]);
    else if (a === '-peq') options.edgePriority = Number(args[++i]);
    else if (a === '-ov') options.search = 'visual';
    else if (a === '-or') options.search = 'mse';
    else if (a === '-y') input = { raw: 'y', width: Number(args[++i]), height: Number(args[++i]) };
    else if (a === '-yuv') return null;
    else if (!a.startsWith('-') && input === null) input = { file: a };
    else if (!a.startsWith('-') && input.file === undefined && input.stream === undefined) input.file = a;
    else if (!a.startsWith('-')) input.stream = a;
  }
  return { options, input };
}

function loadImage(dir, input) {
  if (input.raw === 'y') return { width: input.width, height: input.height, data: read(dir, input.file) };
  const pnm = readPnm(read(dir, input.file));
  return { width: pnm.width, height: pnm.height, data: pnm.data };
}

const cases = fs.readdirSync(vectors).filter((name) => fs.statSync(path.join(vectors, name)).isDirectory()).sort();

describe('conformance cases through the JavaScript API', () => {
  for (const name of cases) {
    const dir = path.join(vectors, name);
    const lines = fs.readFileSync(path.join(dir, 'command'), 'utf8').split('\n')
      .map((line) => line.replace(/\(.*\)/, '').trim()).filter(Boolean);
    test(name, async (t) => {
      let checked = 0;
      for (const line of lines) {
        const [program, verb, ...args] = line.split(/\s+/);
        if (verb === 'c') {
          const parsed = encodeOptions(program, args);
          if (parsed === null) continue;
          const { options, input } = parsed;
          const stream = await rux.encode(loadImage(dir, input), options);
          assertSameBytes(stream, read(dir, input.stream), `${line}: stream`);
          checked++;
        } else if (verb === 'd') {
          if (args.includes('-yuv')) continue;
          const [streamFile, outFile] = args.filter((a) => !a.startsWith('-'));
          if (!fs.existsSync(path.join(dir, outFile))) continue;
          const expected = readPnm(read(dir, outFile));
          const image = await rux.decode(read(dir, streamFile), { alternateFilter: args.includes('-ad') });
          assert.deepEqual([image.width, image.height], [expected.width, expected.height], `${line}: size`);
          assertSameBytes(fromRgba(image.data, expected.channels), expected.data, `${line}: pixels`);
          if (expected.channels === 1)
            assertSameBytes(fromRgba(image.data, 3).filter((_, i) => i % 3 === 1), expected.data, `${line}: grey G`);
          checked++;
        }
      }
      if (checked === 0) t.skip('no line the API can run');
    });
  }
});

// Every quality of both formats, and the searches at a few, against the
// native programs: each quality has its own rate weights and chroma
// quantiser (values of pow and of tables), which a different maths library
// or a slip in the options could change.
describe('a photograph crop at every quality, against the native programs', () => {
  const photo = path.resolve(here, '../../../shared/testdata/chelsea.ppm');
  const have = fs.existsSync(photo);
  const work = scratch();
  const crop = (width, height, left, top) => {
    const full = readPnm(read(photo));
    const data = new Uint8Array(width * height * 3);
    for (let y = 0; y < height; y++)
      data.set(full.data.subarray(((top + y) * full.width + left) * 3, ((top + y) * full.width + left + width) * 3),
               y * width * 3);
    const file = path.join(work, `crop${width}.ppm`);
    fs.writeFileSync(file, writePpm(width, height, data));
    return { file, image: { width, height, data } };
  };
  const runs = [];
  for (let quality = 0; quality <= 100; quality++) {
    runs.push(['ruxr', 96, ['-q', quality], { quality }]);
    runs.push(['rux', 96, ['-q', quality], { quality, basic: true }]);
  }
  for (const quality of [5, 40, 85]) {
    runs.push(['ruxr', 24, ['-ov', '-q', quality], { quality, search: 'visual' }]);
    runs.push(['ruxr', 24, ['-or', '-ac', '-q', quality], { quality, search: 'mse', fullChroma: true }]);
  }
  // The ends of the effort scale are the plain encoder and the searches.
  runs.push(['ruxr', 96, ['-q', 60], { quality: 60, effort: 0, tune: 'visual' }]);
  runs.push(['ruxr', 24, ['-or', '-q', 60], { quality: 60, effort: 9, tune: 'psnr' }]);
  runs.push(['ruxr', 24, ['-ov', '-q', 60], { quality: 60, effort: 9, tune: 'visual' }]);
  test('streams and decoded images', { skip: !have && 'no shared photographs' }, async () => {
    const crops = { 96: crop(96, 72, 200, 100), 24: crop(24, 24, 240, 120) };
    for (const [program, size, args, options] of runs) {
      const { file, image } = crops[size];
      const native = path.join(work, 'native.stream');
      runNative(program, ['c', ...args.map(String), file, native], work);
      const stream = await rux.encode(image, options);
      assertSameBytes(stream, read(native), `${program} c ${args.join(' ')}: stream`);
      const decodedFile = path.join(work, 'native.ppm');
      runNative(program, ['d', native, decodedFile], work);
      const decoded = await rux.decode(stream);
      assertSameBytes(fromRgba(decoded.data, 3), readPnm(read(decodedFile)).data, `${program} d: pixels`);
    }
    fs.rmSync(work, { recursive: true, force: true });
  });
});

describe('errors', () => {
  const stream = read(vectors, 'full-default-chelsea33', 'stream.ruxr');
  const bad = [
    ['not a stream', () => rux.decode(new TextEncoder().encode('this is a text file, not an image')),
     rux.Status.BAD_STREAM, /not a stream/],
    ['a header cut short', () => rux.decode(stream.subarray(0, 5)), rux.Status.BAD_STREAM, /cut short/],
    ['info on a text', () => rux.info(new Uint8Array([80, 54, 10])), rux.Status.BAD_STREAM, /not a stream/],
    ['a stream that is no byte array', () => rux.decode('abc'), rux.Status.INVALID_ARGUMENT, /Uint8Array/],
    ['quality 101', () => rux.encode({ width: 1, height: 1, data: new Uint8Array(3) }, { quality: 101 }),
     rux.Status.INVALID_ARGUMENT, /./],
    ['data of the wrong length', () => rux.encode({ width: 4, height: 4, data: new Uint8Array(20) }),
     rux.Status.INVALID_ARGUMENT, /20 bytes/],
    ['width 0', () => rux.encode({ width: 0, height: 4, data: new Uint8Array(0) }), rux.Status.INVALID_ARGUMENT,
     /size/],
    ['an unknown search', () => rux.encode({ width: 1, height: 1, data: new Uint8Array(1) }, { search: 'fast' }),
     rux.Status.INVALID_ARGUMENT, /search/],
  ];
  for (const [what, call, status, message] of bad) {
    test(what, async () => {
      await assert.rejects(call, (error) => {
        assert.ok(error instanceof rux.RuxError, `a RuxError, not ${error}`);
        assert.equal(error.status, status);
        assert.match(error.message, message);
        return true;
      });
    });
  }

  test('loading the module leaves the process\'s error handling alone', async () => {
    const script = `const rux = await import(${JSON.stringify(new URL('../dist/rux.js', import.meta.url).href)});
      await rux.load();
      console.log(process.listenerCount('unhandledRejection'), process.listenerCount('uncaughtException'));`;
    const run = spawnSync(process.execPath, ['--no-experimental-fetch', '--input-type=module', '-e', script],
                          { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout.trim(), '0 0');
  });

  test('the module still works after a failure', async () => {
    await assert.rejects(rux.decode(new Uint8Array(3)));
    const image = await rux.decode(stream);
    assert.equal(image.width, 33);
  });
});

describe('options and progress', () => {
  const astro = readPnm(read(vectors, 'full-or-astro32', 'input.ppm'));

  test('RGBA pixels encode as their RGB (alpha ignored), as an ImageData gives them', async () => {
    const rgba = new Uint8ClampedArray(astro.width * astro.height * 4);
    for (let i = 0; i < astro.width * astro.height; i++) {
      rgba.set(astro.data.subarray(3 * i, 3 * i + 3), 4 * i);
      rgba[4 * i + 3] = i % 256;
    }
    const fromRgb = await rux.encode({ width: astro.width, height: astro.height, data: astro.data }, { quality: 70 });
    const fromRgbaImage = await rux.encode({ width: astro.width, height: astro.height, data: rgba }, { quality: 70 });
    assertSameBytes(fromRgbaImage, fromRgb, 'RGBA against RGB');
  });

  test('info reads the header fields', async () => {
    const basic = await rux.info(read(vectors, 'basic-acplus-camera64', 'stream.rux'));
    assert.equal(basic.format, 'basic');
    assert.equal(basic.grayscale, true);
    assert.equal(basic.quality, 10);
    assert.equal(basic.headerSize, 14);
    assert.equal(basic.declaredPayloadSize, basic.payloadSize);
    const searched = await rux.info(read(vectors, 'full-or-ac-astro32', 'stream.ruxr'));
    assert.deepEqual([searched.format, searched.width, searched.height, searched.fullChroma, searched.search],
                     ['full', 32, 32, true, 'mse']);
  });

  test('a searched decode reports progress, and returning false cancels it', async () => {
    const stream = read(vectors, 'full-or-astro32', 'stream.ruxr');
    const fractions = [];
    await rux.decode(stream, { onProgress: (f) => { fractions.push(f); } });
    assert.ok(fractions.length > 0, 'no progress reported');
    assert.ok(fractions.every((f, i) => f >= 0 && f <= 1 && (i === 0 || f >= fractions[i - 1])), `${fractions}`);
    await assert.rejects(rux.decode(stream, { onProgress: () => false }),
                         (error) => error.status === rux.Status.CANCELLED);
    // A callback that throws stops the work; its exception reaches the caller.
    const mine = new Error('from the callback');
    await assert.rejects(rux.decode(stream, { onProgress: () => { throw mine; } }), (error) => error === mine);
    assertSameBytes((await rux.decode(stream)).data, (await rux.decode(stream, { onProgress: () => true })).data,
                    'after a throwing callback');
  });

  test('fastPreview skips the restoration filter of a searched stream only', async () => {
    const searched = read(vectors, 'full-or-astro32', 'stream.ruxr');
    const full = await rux.decode(searched);
    const preview = await rux.decode(searched, { fastPreview: true });
    assert.notEqual(firstDifference(full.data, preview.data), -1);
    const plain = read(vectors, 'full-default-chelsea33', 'stream.ruxr');
    assertSameBytes((await rux.decode(plain, { fastPreview: true })).data, (await rux.decode(plain)).data, 'plain');
  });
});
