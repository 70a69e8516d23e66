// The viewer: opens streams (decoded in a worker) and PNG or JPEG images
// (decoded by the browser, encoded in the worker), and reports every failure
// in the page.
import { RuxWorker, RuxError } from '../dist/rux.js';

const $ = (id) => document.getElementById(id);
const codec = new RuxWorker();
const SEARCH_NAMES = { off: 'none', visual: 'visual quality', mse: 'least squared error' };
const ORIENTATIONS = ['as read', 'flipped vertically', 'mirrored', 'flipped and mirrored'];

let source = null;          // the image being encoded: {name, width, height, data (RGBA)}
let encodeTimer = 0;
let encodeRun = 0;
let downloadUrl = null;
let firstImageShown = false;

// ---- Status, errors, progress -----------------------------------------

function setStatus(text) { $('status').textContent = text; }

function showError(text) {
  $('error').textContent = text;
  $('error').hidden = false;
  setStatus('');
  document.body.dataset.state = 'error';
}

function clearError() {
  $('error').hidden = true;
  $('error').textContent = '';
}

function describeError(error) {
  if (error instanceof RuxError) return error.message;
  return (error && error.message) || String(error);
}

function busy(on) {
  $('busy').hidden = !on;
  if (on) $('progress').removeAttribute('value');
}

codec.addEventListener('progress', (event) => { $('progress').value = event.detail.fraction; });
$('cancel').addEventListener('click', () => codec.cancel());

const isCancel = (error) => error instanceof RuxError && error.status === 6;

// ---- Figures ----------------------------------------------------------

function fillFields(list, rows) {
  list.replaceChildren();
  for (const [name, value] of rows) {
    const dt = document.createElement('dt');
    dt.textContent = name;
    const dd = document.createElement('dd');
    dd.textContent = value;
    dd.dataset.field = name;
    list.append(dt, dd);
  }
}

const bytes = (n) => (n < 10000 ? `${n} bytes` : `${(n / 1024).toFixed(1)} KiB (${n} bytes)`);
const bpp = (size, w, h) => (w * h ? (8 * size / (w * h)).toFixed(3) : '–');
const ms = (t) => `${t.toFixed(1)} ms`;

function headerRows(info) {
  const rows = [
    ['Format', info.format === 'full' ? 'full (.ruxr)' : 'basic (.rux)'],
    ['Size', `${info.width} × ${info.height}`],
    ['Colour', info.grayscale ? 'greyscale' : info.fullChroma ? 'colour, full-resolution chroma'
                                                               : 'colour, chroma subsampled 2:1'],
    ['Quality', String(info.quality)],
  ];
  if (!info.grayscale) rows.push(['Chroma quality', String(80 - info.chromaQindex)]);
  if (info.format === 'full') {
    rows.push(['Low-contrast syntax', info.lowContrastSyntax ? 'yes' : 'no']);
    rows.push(['Orientation search', SEARCH_NAMES[info.search] || info.search]);
    rows.push(['Luma orientation', ORIENTATIONS[info.lumaOrientation] || String(info.lumaOrientation)]);
    if (!info.grayscale)
      rows.push(['Chroma orientation', ORIENTATIONS[info.chromaOrientation] || String(info.chromaOrientation)]);
  }
  return rows;
}

function draw(canvas, image) {
  canvas.width = image.width;
  canvas.height = image.height;
  canvas.getContext('2d').putImageData(new ImageData(image.data, image.width, image.height), 0, 0);
  // Small images are shown enlarged, pixel for pixel.
  const zoom = Math.max(1, Math.floor(384 / Math.max(image.width, image.height, 1)));
  canvas.style.width = `${image.width * zoom}px`;
}

function markFirstImage() {
  if (firstImageShown) return;
  firstImageShown = true;
  document.body.dataset.firstImageMs = performance.now().toFixed(1);
}

// ---- Streams ----------------------------------------------------------

async function showStream(name, data) {
  let info;
  try {
    info = await codec.info(data);
  } catch (error) {
    showError(`“${name}” is not a RUX stream: ${describeError(error)}.`);
    return;
  }
  setStatus(`Decoding ${name}…`);
  busy(true);
  const start = performance.now();
  let image;
  try {
    image = await codec.decode(data);
  } catch (error) {
    busy(false);
    if (isCancel(error)) setStatus('Cancelled.');
    else showError(`“${name}” could not be decoded: ${describeError(error)}.`);
    return;
  }
  const elapsed = performance.now() - start;
  busy(false);
  $('encode').hidden = true;
  $('view').hidden = false;
  draw($('view-canvas'), image);
  fillFields($('view-fields'), [
    ['File', name],
    ...headerRows(info),
    ['File size', bytes(data.length)],
    ['Bits per pixel', bpp(data.length, info.width, info.height)],
    ['Decode time', ms(elapsed)],
  ]);
  setStatus(`${name}: ${info.width} × ${info.height}, decoded in ${ms(elapsed)}.`);
  document.body.dataset.state = 'viewed';
  markFirstImage();
}

// ---- Images to encode -------------------------------------------------

async function openImage(name, file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch (error) {
    showError(`“${name}” could not be read as an image: ${describeError(error)}.`);
    return;
  }
  const canvas = $('before-canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  source = { name, width: pixels.width, height: pixels.height, data: pixels.data };
  draw(canvas, source);
  $('view').hidden = true;
  $('encode').hidden = false;
  $('after-canvas').width = 0;
  encodeNow();
}

function psnr(a, b) {
  let sum = 0;
  let count = 0;
  for (let i = 0; i < a.length; i += 4)
    for (let c = 0; c < 3; c++) {
      const d = a[i + c] - b[i + c];
      sum += d * d;
      count++;
    }
  return sum === 0 ? Infinity : 10 * Math.log10((255 * 255 * count) / sum);
}

function encodeOptions() {
  const options = { quality: Number($('quality').value), basic: $('format').value === 'basic' };
  if ($('full-chroma').checked) options.fullChroma = true;
  // The basic format has no tune psnr: its effort levels only change decisions.
  options.effort = Number($('effort').value);
  options.tune = options.basic ? 'visual' : $('tune').value;
  return options;
}

async function encodeNow() {
  if (!source) return;
  const run = ++encodeRun;
  const options = encodeOptions();
  clearError();
  busy(true);
  setStatus(`Encoding ${source.name}…`);
  document.body.dataset.state = 'encoding';
  try {
    const start = performance.now();
    const stream = await codec.encode(source, options);
    const encodeTime = performance.now() - start;
    const decodeStart = performance.now();
    const decoded = await codec.decode(stream);
    const decodeTime = performance.now() - decodeStart;
    if (run !== encodeRun) return;
    draw($('after-canvas'), decoded);
    wipe();
    const extension = options.basic ? 'rux' : 'ruxr';
    const base = source.name.replace(/\.[^.]*$/, '') || 'image';
    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    downloadUrl = URL.createObjectURL(new Blob([stream], { type: 'application/octet-stream' }));
    const link = $('download');
    link.href = downloadUrl;
    link.download = `${base}.${extension}`;
    link.textContent = `Download ${base}.${extension}`;
    link.hidden = false;
    const quality = psnr(source.data, decoded.data);
    fillFields($('encode-fields'), [
      ['Image', `${source.name}, ${source.width} × ${source.height}`],
      ['Stream size', bytes(stream.length)],
      ['Bits per pixel', bpp(stream.length, source.width, source.height)],
      ['PSNR', Number.isFinite(quality) ? `${quality.toFixed(2)} dB` : '∞ (identical)'],
      ['Encode time', ms(encodeTime)],
      ['Decode time', ms(decodeTime)],
    ]);
    busy(false);
    setStatus(`Encoded ${source.name}: ${bytes(stream.length)}.`);
    document.body.dataset.state = 'encoded';
  } catch (error) {
    if (run !== encodeRun) return;
    busy(false);
    if (isCancel(error)) {
      setStatus('Cancelled.');
      document.body.dataset.state = 'cancelled';
    } else {
      showError(`Encoding failed: ${describeError(error)}.`);
      document.body.dataset.state = 'error';
    }
  }
}

function scheduleEncode() {
  clearTimeout(encodeTimer);
  encodeTimer = setTimeout(() => {
    if (codec.pending.size > 0) codec.cancel();
    encodeNow();
  }, 250);
}

function wipe() {
  const share = Number($('wipe').value);
  $('after-canvas').style.clipPath = `inset(0 0 0 ${share}%)`;
}

$('quality').addEventListener('input', () => {
  $('quality-value').value = $('quality').value;
  scheduleEncode();
});
for (const id of ['effort', 'tune', 'format', 'full-chroma']) $(id).addEventListener('change', scheduleEncode);

// What each effort level adds, for each tune (the library's ladders). The
// marked levels write optimised streams, which decode far slower.
const LEVELS = {
  psnr: ['fastest', 'refines the 4x4 blocks that win', 'refines the 4x4 and chroma blocks chosen',
         'and the non-zero levels of 8x8 blocks', 'and measured bits', 'and 8x8, 16x16 and every 4x4 candidate',
         'optimised stream (slow to decode)', 'and special 8x8 blocks', 'and special 4x4 blocks',
         'slowest: the orientation search (minutes)'],
  visual: ['fastest (the default encoder)', 'measured bits', 'and refines the 4x4 and chroma blocks chosen',
           'and the non-zero levels of 8x8 blocks', 'optimised stream (slow to decode)',
           'and every level of 8x8 blocks', 'and special 8x8 blocks', 'and special 4x4 blocks',
           'the orientation search (minutes)', 'slowest: refines every candidate'],
  // The basic format has neither optimised streams, special blocks nor the search.
  basic: ['fastest (the default encoder)', 'measured bits', 'and refines the 4x4 and chroma blocks chosen',
          'and the non-zero levels of 8x8 blocks', 'as level 3', 'and every level of 8x8 blocks', 'as level 5',
          'as level 5', 'refines every luma candidate', 'slowest: refines every candidate'],
};
function labelLevels() {
  const basic = $('format').value === 'basic';
  $('tune').disabled = basic;  // the basic format has no tune psnr, no optimised streams
  const names = LEVELS[basic ? 'basic' : $('tune').value];
  for (const option of $('effort').options) {
    const level = Number(option.value);
    option.textContent = `${level}: ${names[level]}`;
  }
}
$('format').addEventListener('change', labelLevels);
$('tune').addEventListener('change', labelLevels);
labelLevels();
$('wipe').addEventListener('input', wipe);

// ---- Opening files ----------------------------------------------------

const PNG = [0x89, 0x50, 0x4e, 0x47];
const JPEG = [0xff, 0xd8, 0xff];
const startsWith = (data, magic) => magic.every((b, i) => data[i] === b);

async function openFile(file) {
  clearError();
  document.body.dataset.state = 'opening';
  let data;
  try {
    data = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    showError(`“${file.name}” could not be read: ${describeError(error)}.`);
    return;
  }
  if (startsWith(data, PNG) || startsWith(data, JPEG)) await openImage(file.name, file);
  else await showStream(file.name, data);
  if ($('error').hidden === false) document.body.dataset.state = 'error';
}

$('file').addEventListener('change', () => {
  const file = $('file').files[0];
  if (file) openFile(file);
  $('file').value = '';
});

let dragDepth = 0;
document.addEventListener('dragenter', (event) => {
  event.preventDefault();
  dragDepth++;
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => {
  if (--dragDepth <= 0) {
    dragDepth = 0;
    document.body.classList.remove('dragging');
  }
});
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dragging');
  const file = event.dataTransfer.files[0];
  if (file) openFile(file);
});

// The module loads in the worker while the page waits for a file.
codec.ready().catch((error) => {
  if (!isCancel(error)) showError(`The decoder could not be loaded: ${describeError(error)}.`);
});

// A stream named in the address (viewer/?open=URL) is shown at once.
const opening = new URLSearchParams(location.search).get('open');
if (opening) {
  (async () => {
    try {
      const response = await fetch(opening);
      if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
      const name = decodeURIComponent(new URL(opening, location.href).pathname.split('/').pop() || 'stream');
      await openFile(new File([await response.arrayBuffer()], name));
    } catch (error) {
      showError(`“${opening}” could not be loaded: ${describeError(error)}.`);
    }
  })();
}
document.body.dataset.state = document.body.dataset.state || 'ready';
