// The viewer in Debian's Chromium: streams shown pixel for pixel as `ruxr d`
// and `rux d` write them, an image encoded in the page to the native
// encoder's bytes, failures shown as messages, the keyboard path, and the
// worker's cancel. Leaves a screenshot in web/test-output/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { readPnm, firstDifference } from './pnm.mjs';
import { launchChromium, runNative, scratch, serveWeb, vectors, webDir, writePng, sourceDir } from './support.mjs';

let browser;
let site;
let page;
const work = scratch();
const outputDir = path.join(webDir, 'test-output');

before(async () => {
  site = await serveWeb();
  browser = await launchChromium();
  page = await browser.newPage({ acceptDownloads: true });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.problems = problems;
  await page.goto(`${site.origin}/viewer/`);
});

after(async () => {
  if (browser) await browser.close();
  if (site) site.server.close();
  fs.rmSync(work, { recursive: true, force: true });
});

async function openInPage(file) {
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await page.setInputFiles('#file', file);
  await page.waitForFunction(() => !['waiting', 'opening', 'encoding'].includes(document.body.dataset.state));
  return page.evaluate(() => document.body.dataset.state);
}

const canvasPixels = (selector) => page.evaluate((sel) => {
  const canvas = document.querySelector(sel);
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  return { width: canvas.width, height: canvas.height, data: Array.from(data) };
}, selector);

function assertPixelsMatch(canvas, expected, what) {
  assert.deepEqual([canvas.width, canvas.height], [expected.width, expected.height], `${what}: size`);
  const samples = new Uint8Array(expected.width * expected.height * expected.channels);
  for (let i = 0; i < expected.width * expected.height; i++) {
    for (let c = 0; c < expected.channels; c++) samples[i * expected.channels + c] = canvas.data[4 * i + c];
    assert.equal(canvas.data[4 * i + 3], 255);
  }
  const at = firstDifference(samples, expected.data);
  assert.equal(at, -1, `${what}: first difference at sample ${at}`);
}

// Streams to view, with the program that decodes them natively.
function photographStream() {
  const stream = path.join(work, 'chelsea.ruxr');
  runNative('ruxr', ['c', '-q', '55', path.join(sourceDir, '../shared/testdata/chelsea.ppm'), stream], work);
  return stream;
}
const viewed = [
  ['full-default-chelsea48/stream.ruxr', 'ruxr', 'ppm'],
  ['full-or-ac-astro32/stream.ruxr', 'ruxr', 'ppm'],
  ['full-default-camera64/stream.ruxr', 'ruxr', 'pgm'],
  ['basic-q50-astro64/stream.rux', 'rux', 'ppm'],
  ['damaged-full-03/stream.ruxr', 'ruxr', 'ppm'],
];

describe('viewing streams', () => {
  for (const [stream, program, kind] of viewed) {
    test(stream, async () => {
      const file = path.join(vectors, stream);
      assert.equal(await openInPage(file), 'viewed');
      const out = path.join(work, `${stream.replace(/\W/g, '_')}.${kind}`);
      runNative(program, ['d', file, out], work);
      const expected = readPnm(new Uint8Array(fs.readFileSync(out)));
      assertPixelsMatch(await canvasPixels('#view-canvas'), expected, stream);
      const fields = await page.locator('#view-fields').innerText();
      assert.match(fields, /Bits per pixel/);
      assert.equal(await page.locator('#busy').isVisible(), false, 'the progress bar stays up');
      assert.match(fields, new RegExp(`${expected.width} × ${expected.height}`));
    });
  }

  test('a stream dropped on the page is shown', async () => {
    const file = path.join(vectors, 'basic-acminus-q90-chelsea33/stream.rux');
    const bytes = Array.from(fs.readFileSync(file));
    await page.evaluate((data) => {
      document.body.dataset.state = 'waiting';
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], 'dropped.rux'));
      for (const type of ['dragenter', 'dragover', 'drop'])
        document.body.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, bytes);
    await page.waitForFunction(() => document.body.dataset.state === 'viewed');
    const out = path.join(work, 'dropped.ppm');
    runNative('rux', ['d', file, out], work);
    assertPixelsMatch(await canvasPixels('#view-canvas'), readPnm(new Uint8Array(fs.readFileSync(out))), 'dropped');
    assert.match(await page.locator('#view-fields').innerText(), /dropped\.rux/);
  });

  test('a shared photograph at full size', async (t) => {
    if (!fs.existsSync(path.join(sourceDir, '../shared/testdata/chelsea.ppm'))) return t.skip('no photographs');
    const stream = photographStream();
    assert.equal(await openInPage(stream), 'viewed');
    const out = path.join(work, 'chelsea-native.ppm');
    runNative('ruxr', ['d', stream, out], work);
    assertPixelsMatch(await canvasPixels('#view-canvas'), readPnm(new Uint8Array(fs.readFileSync(out))), 'chelsea');
  });
});

describe('a stream named in the address', () => {
  const cases = [
    ['is shown when the page opens', 'opened.ruxr', 'viewed', null],
    ['that is missing is reported', 'missing.ruxr', 'error', /“.*missing\.ruxr” could not be loaded: 404/],
  ];
  for (const [what, name, state, message] of cases) {
    test(what, async () => {
      fs.mkdirSync(outputDir, { recursive: true });
      fs.copyFileSync(path.join(vectors, 'full-default-chelsea33/stream.ruxr'), path.join(outputDir, 'opened.ruxr'));
      const fresh = await browser.newPage();
      try {
        await fresh.goto(`${site.origin}/viewer/?open=../test-output/${name}`);
        await fresh.waitForFunction(() => ['viewed', 'error'].includes(document.body.dataset.state));
        assert.equal(await fresh.evaluate(() => document.body.dataset.state), state);
        if (message) assert.match(await fresh.locator('#error').innerText(), message);
        else assert.ok(Number(await fresh.evaluate(() => document.body.dataset.firstImageMs)) > 0);
      } finally {
        await fresh.close();
      }
    });
  }
});

describe('failures are shown in the page', () => {
  const cases = [
    ['notes.ruxr', Buffer.from('this is a text file, not an image\n'), /“notes\.ruxr” is not a RUX stream: .*not a stream/],
    ['cut.ruxr', () => fs.readFileSync(path.join(vectors, 'full-default-chelsea33/stream.ruxr')).subarray(0, 6),
     /“cut\.ruxr” is not a RUX stream: .*cut short/],
    ['broken.png', () => writePng(4, 4, 3, new Uint8Array(48)).subarray(0, 40), /“broken\.png” could not be read as an image/],
  ];
  for (const [name, content, message] of cases) {
    test(name, async () => {
      const file = path.join(work, name);
      fs.writeFileSync(file, typeof content === 'function' ? content() : content);
      assert.equal(await openInPage(file), 'error');
      const alert = page.locator('#error');
      assert.ok(await alert.isVisible());
      assert.match(await alert.innerText(), message);
    });
  }

  test('the page still works after them', async () => {
    assert.equal(await openInPage(path.join(vectors, 'full-default-chelsea33/stream.ruxr')), 'viewed');
    assert.equal(await page.locator('#error').isVisible(), false);
  });
});

describe('encoding in the page', () => {
  const input = readPnm(new Uint8Array(fs.readFileSync(path.join(vectors, 'full-ac-astro64/input.ppm'))));
  const png = path.join(work, 'astro.png');
  const ppm = path.join(vectors, 'full-ac-astro64/input.ppm');
  fs.writeFileSync(png, writePng(input.width, input.height, 3, input.data));

  async function setControl(selector, value) {
    await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
    await page.locator(selector).fill(String(value));
    await page.locator(selector).dispatchEvent(selector === '#quality' ? 'input' : 'change');
    await page.waitForFunction(() => ['encoded', 'error'].includes(document.body.dataset.state));
  }

  async function download() {
    const [file] = await Promise.all([page.waitForEvent('download'), page.locator('#download').click()]);
    return { name: file.suggestedFilename(), bytes: new Uint8Array(fs.readFileSync(await file.path())) };
  }

  const settings = [
    // [format, quality, full chroma, effort, tune, the native command line]
    ['full', 60, false, 0, 'visual', ['ruxr', ['c', '-q', '60']], 'astro.ruxr'],
    ['full', 25, true, 0, 'visual', ['ruxr', ['c', '-q', '25', '-ac']], 'astro.ruxr'],
    ['full', 40, false, 4, 'psnr', ['ruxenc', ['--quiet', '--effort', '4', '--tune', 'psnr', '-q', '40']], 'astro.ruxr'],
    ['basic', 60, false, 2, 'visual', ['ruxenc', ['--quiet', '--basic', '--effort', '2', '-q', '60']], 'astro.rux'],
    ['basic', 60, false, 0, 'visual', ['rux', ['c', '-q', '60']], 'astro.rux'],
  ];
  for (const [format, quality, fullChroma, effort, tune, [program, args], name] of settings) {
    test(`${format} at quality ${quality}${fullChroma ? ', full chroma' : ''}, effort ${effort} ${tune} gives ${program}'s bytes`, async () => {
      if (await page.locator('#encode').isHidden()) assert.equal(await openInPage(png), 'encoded');
      await page.locator('#format').selectOption(format);
      await page.locator('#full-chroma').setChecked(fullChroma);
      await page.locator('#effort').selectOption(String(effort));
      if (format === 'full') await page.locator('#tune').selectOption(tune);  // the basic format has no tune
      await setControl('#quality', quality);
      const got = await download();
      const out = path.join(work, name);
      runNative(program, [...args, ppm, out], work);
      assert.equal(got.name, name);
      const at = firstDifference(got.bytes, new Uint8Array(fs.readFileSync(out)));
      assert.equal(at, -1, `first difference at byte ${at}`);
      assert.match(await page.locator('#encode-fields').innerText(), /PSNR\s+\d+\.\d\d dB/);
    });
  }

  test('the before/after view and a screenshot', async () => {
    const after = await canvasPixels('#after-canvas');
    const before = await canvasPixels('#before-canvas');
    assert.deepEqual([after.width, after.height], [input.width, input.height]);
    assert.notEqual(firstDifference(after.data, before.data), -1, 'the decoded image equals the original');
    fs.mkdirSync(outputDir, { recursive: true });
    await page.screenshot({ path: path.join(outputDir, 'viewer-encode.png'), fullPage: true });
  });
});

describe('keyboard and worker', () => {
  test('the file chooser opens from the keyboard alone', async () => {
    const fresh = await browser.newPage();
    try {
      // Listening before the page loads, so file choosers are caught from the start.
      const chooserOpened = new Promise((resolve) => fresh.on('filechooser', resolve));
      await fresh.bringToFront();
      await fresh.goto(`${site.origin}/viewer/`);
      let reached = false;
      for (let i = 0; i < 10 && !reached; i++) {
        await fresh.keyboard.press('Tab');
        reached = await fresh.evaluate(() => document.activeElement && document.activeElement.id === 'file');
      }
      assert.ok(reached, 'Tab never reaches the file input');
      await fresh.keyboard.press('Enter');
      const chooser = await chooserOpened;
      await chooser.setFiles(path.join(vectors, 'full-default-chelsea48/stream.ruxr'));
      await fresh.waitForFunction(() => document.body.dataset.state === 'viewed');
      fs.mkdirSync(outputDir, { recursive: true });
      await fresh.screenshot({ path: path.join(outputDir, 'viewer-stream.png'), fullPage: true });
    } finally {
      await fresh.close();
    }
  });

  test('cancel() stops a slow encode in the worker, and the next call works', async () => {
    const result = await page.evaluate(async () => {
      const { RuxWorker } = await import('../dist/rux.js');
      const worker = new RuxWorker();
      const width = 192;
      const height = 192;
      const data = new Uint8Array(width * height * 3).map((_, i) => (i * 7919) % 251);
      let progressed = 0;
      const slow = worker.encode({ width, height, data }, {
        search: 'mse', onProgress: () => { if (++progressed === 1) worker.cancel(); } });
      const outcome = await slow.then(() => 'finished', (error) => `${error.name} ${error.status} ${error.message}`);
      const info = await worker.info(await worker.encode({ width: 8, height: 8, data: new Uint8Array(64) }));
      worker.terminate();
      return { outcome, progressed, width: info.width, grayscale: info.grayscale };
    });
    assert.equal(result.outcome, 'RuxError 6 cancelled');
    assert.ok(result.progressed >= 1);
    assert.deepEqual([result.width, result.grayscale], [8, true]);
  });

  test('a module that cannot be loaded is reported in the page', async () => {
    const context = await browser.newContext();
    try {
      const fresh = await context.newPage();
      await fresh.route('**/rux.wasm', (route) => route.fulfill({ status: 404, body: 'not found' }));
      await fresh.goto(`${site.origin}/viewer/`);
      await fresh.locator('#error').waitFor({ state: 'visible' });
      assert.match(await fresh.locator('#error').innerText(), /The decoder could not be loaded: rux\.wasm could not be loaded from .*rux\.wasm \(HTTP 404\)/);
    } finally {
      await context.close();
    }
  });

  test('no script error in the page', () => {
    assert.deepEqual(page.problems, []);
  });
});
