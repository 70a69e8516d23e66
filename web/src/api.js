
// ---- The JavaScript API (appended to the module's loader) -----------------
// decode, encode and info run in the calling thread; RuxWorker runs the same
// calls in a Web Worker. Every failure is a RuxError carrying the library's
// message and status.

const STATUS_TEXT = ['ok', 'invalid argument', 'bad stream', 'unsupported', 'out of memory', 'limit exceeded',
                     'cancelled', 'write failed', 'internal'];

/** A failure of the library (or of the arguments given to it). */
export class RuxError extends Error {
  constructor(message, status) {
    super(message);
    this.name = 'RuxError';
    this.status = status;
    this.statusText = STATUS_TEXT[status] || 'unknown';
  }
}

export const Status = Object.freeze({
  OK: 0, INVALID_ARGUMENT: 1, BAD_STREAM: 2, UNSUPPORTED: 3, OUT_OF_MEMORY: 4, LIMIT_EXCEEDED: 5,
  CANCELLED: 6, WRITE_FAILED: 7, INTERNAL: 8,
});

const isNode = typeof process === 'object' && process.versions != null && process.versions.node != null &&
               typeof window === 'undefined' && typeof WorkerGlobalScope === 'undefined';

let modulePromise = null;

// Browsers and workers: rux.wasm beside rux.js, compiled while it streams in
// when it is served as application/wasm. A failed fetch is a clear error.
async function instantiateFromUrl(imports) {
  const url = new URL('./rux.wasm', import.meta.url);
  let response;
  try {
    response = await fetch(url, { credentials: 'same-origin' });
  } catch (error) {
    throw new RuxError(`rux.wasm could not be fetched from ${url}: ${error.message || error}`, Status.INTERNAL);
  }
  if (!response.ok)
    throw new RuxError(`rux.wasm could not be loaded from ${url} (HTTP ${response.status})`, Status.INTERNAL);
  try {
    if (typeof WebAssembly.instantiateStreaming === 'function' &&
        (response.headers.get('content-type') || '').startsWith('application/wasm'))
      return (await WebAssembly.instantiateStreaming(response, imports)).instance;
    return (await WebAssembly.instantiate(await response.arrayBuffer(), imports)).instance;
  } catch (error) {
    throw new RuxError(`rux.wasm from ${url} is not a usable module: ${error.message || error}`, Status.INTERNAL);
  }
}

/** Loads and instantiates the WebAssembly module once; every call awaits it. */
export function load() {
  if (!modulePromise) {
    modulePromise = new Promise((resolve, reject) => {
      const settings = {};
      (async () => {
        if (isNode) {
          const fs = await import('node:fs');
          settings.wasmBinary = fs.readFileSync(new URL('./rux.wasm', import.meta.url));
        } else {
          settings.instantiateWasm = (imports, receive) => {
            instantiateFromUrl(imports).then((instance) => receive(instance), reject);
            return {};
          };
        }
        resolve(await createRuxModule(settings));
      })().catch(reject);
    });
    modulePromise.catch(() => { modulePromise = null; });
  }
  return modulePromise;
}

/** The library's version, "major.minor.patch". */
export async function version() {
  const m = await load();
  return m.UTF8ToString(m._rux_version_string());
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new RuxError('the stream must be a Uint8Array, an ArrayBuffer or a typed array', Status.INVALID_ARGUMENT);
}

const ERROR_SIZE = 512;

// Runs fn(alloc) with a scratch allocator whose blocks are all freed after.
function withHeap(m, fn) {
  const blocks = [];
  const alloc = (size) => {
    const p = m._malloc(Math.max(size, 1));
    if (!p) throw new RuxError('out of memory', Status.OUT_OF_MEMORY);
    blocks.push(p);
    return p;
  };
  try {
    return fn(alloc);
  } finally {
    for (const p of blocks) m._free(p);
  }
}

function copyIn(m, alloc, bytes) {
  const p = alloc(bytes.length);
  m.HEAPU8.set(bytes, p);
  return p;
}

function fail(m, status, errorPtr) {
  const text = m.UTF8ToString(errorPtr) || m.UTF8ToString(m._rux_status_string(status));
  throw new RuxError(text, status);
}

// Installs the progress callback for one call; a callback that returns false
// stops the work (the call then throws a RuxError with status CANCELLED).
function withProgress(m, onProgress, fn) {
  if (onProgress != null && typeof onProgress !== 'function')
    throw new RuxError('onProgress must be a function', Status.INVALID_ARGUMENT);
  // An exception must not unwind through the library's frames: the callback
  // stops the work instead, and the exception is thrown once the call is out.
  let thrown = null;
  m.ruxProgress = onProgress ? (fraction) => {
    try {
      return onProgress(fraction);
    } catch (error) {
      thrown = { error };
      return false;
    }
  } : null;
  try {
    return fn(onProgress ? 1 : 0);
  } catch (error) {
    throw thrown ? thrown.error : error;
  } finally {
    m.ruxProgress = null;
  }
}

const FORMATS = ['full', 'basic'];
const SEARCHES = ['off', 'visual', 'mse'];
const TUNES = ['visual', 'psnr'];

function infoNow(m, bytes) {
  bytes = asBytes(bytes);
  return withHeap(m, (alloc) => {
    const data = copyIn(m, alloc, bytes);
    const fields = alloc(14 * 4);
    const status = m._rux_web_info(data, bytes.length, fields);
    if (status !== 0) throw new RuxError(m.UTF8ToString(m._rux_status_string(status)), status);
    const f = new Int32Array(m.HEAPU8.buffer, fields, 14);
    return {
      format: FORMATS[f[0]], width: f[1] >>> 0, height: f[2] >>> 0, grayscale: f[3] !== 0, fullChroma: f[4] !== 0,
      quality: f[5], chromaQindex: f[6], lowContrastSyntax: f[7] !== 0, search: SEARCHES[f[8]],
      lumaOrientation: f[9], chromaOrientation: f[10], headerSize: f[11] >>> 0, payloadSize: f[12] >>> 0,
      declaredPayloadSize: f[13] >>> 0,
    };
  });
}

function decodeNow(m, bytes, options = {}) {
  bytes = asBytes(bytes);
  return withHeap(m, (alloc) => withProgress(m, options.onProgress, (progress) => {
    const data = copyIn(m, alloc, bytes);
    const out = alloc(12);
    const error = alloc(ERROR_SIZE);
    m.HEAPU8[error] = 0;
    const status = m._rux_web_decode(data, bytes.length, options.alternateFilter ? 1 : 0,
                                     options.fastPreview ? 1 : 0, progress, out, out + 4, out + 8, error,
                                     ERROR_SIZE);
    if (status !== 0) fail(m, status, error);
    const [pixels, width, height] = new Uint32Array(m.HEAPU8.buffer, out, 3);
    const rgba = new Uint8ClampedArray(width * height * 4);
    rgba.set(m.HEAPU8.subarray(pixels, pixels + rgba.length));
    m._free(pixels);
    return { width, height, data: rgba };
  }));
}

// An option that is absent keeps the library's default (-2 to the glue).
function setting(options, name, check, map = (v) => v) {
  const value = options[name];
  if (value === undefined || value === null) return -2;
  if (!check(value)) throw new RuxError(`invalid ${name}: ${String(value)}`, Status.INVALID_ARGUMENT);
  return map(value);
}
const isInt = (v) => Number.isInteger(v);

function encodeNow(m, image, options = {}) {
  if (image == null || typeof image !== 'object')
    throw new RuxError('the image must be an object with width, height and data', Status.INVALID_ARGUMENT);
  const { width, height } = image;
  if (!isInt(width) || !isInt(height) || width < 1 || height < 1 || width > 65535 || height > 65535)
    throw new RuxError(`invalid image size ${width}x${height} (1..65535 each way)`, Status.INVALID_ARGUMENT);
  const pixels = asBytes(image.data);
  const count = width * height;
  const channels = pixels.length / count;
  if (channels !== 4 && channels !== 3 && channels !== 1)
    throw new RuxError(`the image data holds ${pixels.length} bytes, not 4, 3 or 1 for each of ${count} pixels`,
                       Status.INVALID_ARGUMENT);
  const settings = [
    options.basic ? 1 : (options.basic === undefined ? -2 : 0),
    setting(options, 'quality', isInt),
    setting(options, 'chromaQuality', isInt),
    setting(options, 'fullChroma', (v) => typeof v === 'boolean', (v) => (v ? 1 : 0)),
    setting(options, 'lowContrast', (v) => v === false || isInt(v), (v) => (v === false ? -1 : v)),
    setting(options, 'edgePriority', isInt),
    setting(options, 'search', (v) => SEARCHES.includes(v), (v) => SEARCHES.indexOf(v)),
    setting(options, 'effort', isInt),
    setting(options, 'tune', (v) => TUNES.includes(v), (v) => TUNES.indexOf(v)),
  ];
  return withHeap(m, (alloc) => withProgress(m, options.onProgress, (progress) => {
    const data = copyIn(m, alloc, pixels);
    const set = alloc(settings.length * 4);
    new Int32Array(m.HEAPU8.buffer, set, settings.length).set(settings);
    const out = alloc(8);
    const error = alloc(ERROR_SIZE);
    m.HEAPU8[error] = 0;
    const status = m._rux_web_encode(data, width, height, channels, set, progress, out, out + 4, error,
                                     ERROR_SIZE);
    if (status !== 0) fail(m, status, error);
    const [stream, size] = new Uint32Array(m.HEAPU8.buffer, out, 2);
    const bytes = m.HEAPU8.slice(stream, stream + size);
    m._rux_free(stream);
    return bytes;
  }));
}

/**
 * The header fields of a stream: {format: 'full' | 'basic', width, height,
 * grayscale, fullChroma, quality, chromaQindex, lowContrastSyntax,
 * search: 'off' | 'visual' | 'mse', lumaOrientation, chromaOrientation,
 * headerSize, payloadSize, declaredPayloadSize}.
 */
export async function info(bytes) {
  return infoNow(await load(), bytes);
}

/**
 * Decodes a stream of either format to {width, height, data}: data is RGBA
 * (alpha 255), ready for new ImageData(data, width, height).
 * Options: alternateFilter, fastPreview (skips the restoration filter of
 * searched streams: not the stream's intended image), onProgress(fraction).
 */
export async function decode(bytes, options) {
  return decodeNow(await load(), bytes, options);
}

/**
 * Encodes {width, height, data} (RGBA such as ImageData, alpha ignored; RGB;
 * or one byte a pixel for greyscale) to a stream (Uint8Array).
 * Options: quality (0..100), basic (the basic format), fullChroma,
 * chromaQuality (0..80), lowContrast (strength, or false for off),
 * edgePriority (0..100), search ('off', 'visual', 'mse'), effort (0 fastest .. 9 slowest), tune ('visual',
 * 'psnr'), onProgress(fraction).
 */
export async function encode(image, options) {
  return encodeNow(await load(), image, options);
}

/** The calls above on an instantiated module, for the worker. */
export const direct = { info: infoNow, decode: decodeNow, encode: encodeNow };

// The bytes of a view alone: posting a view copies its whole buffer.
const ownBytes = (bytes) => (ArrayBuffer.isView(bytes) &&
  (bytes.byteOffset !== 0 || bytes.byteLength !== bytes.buffer.byteLength)
  ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength).slice() : bytes);

/**
 * The same calls in a Web Worker (browsers): the page stays responsive while
 * a slow stream decodes. Dispatches 'progress' events ({detail: {fraction}})
 * and passes the fraction to a call's onProgress; cancel() stops every
 * pending call, which then rejects with a RuxError of status CANCELLED.
 */
export class RuxWorker extends EventTarget {
  constructor(url = new URL('./rux-worker.js', import.meta.url)) {
    super();
    this.url = url;
    this.worker = null;
    this.pending = new Map();
    this.nextId = 1;
  }

  start() {
    if (this.worker) return this.worker;
    const worker = new Worker(this.url, { type: 'module' });
    worker.onmessage = (event) => {
      const { id, type } = event.data;
      const call = this.pending.get(id);
      if (!call) return;
      if (type === 'progress') {
        if (call.onProgress) call.onProgress(event.data.fraction);
        this.dispatchEvent(new CustomEvent('progress', { detail: { fraction: event.data.fraction } }));
        return;
      }
      this.pending.delete(id);
      if (type === 'result') call.resolve(event.data.value);
      else call.reject(new RuxError(event.data.message, event.data.status));
    };
    const broken = (message) => {
      this.stop(new RuxError(message, Status.INTERNAL));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      broken(`the worker failed: ${event.message || 'it could not be loaded'}`);
    };
    worker.onmessageerror = () => broken('the worker sent a message that could not be read');
    this.worker = worker;
    return worker;
  }

  call(op, input, options = {}) {
    const { onProgress, ...rest } = options || {};
    return new Promise((resolve, reject) => {
      const id = this.nextId++;
      this.pending.set(id, { resolve, reject, onProgress });
      try {
        this.start().postMessage({ id, op, input, options: rest, progress: true });
      } catch (error) {
        this.pending.delete(id);
        reject(error instanceof RuxError ? error : new RuxError(String(error.message || error), Status.INVALID_ARGUMENT));
      }
    });
  }

  /** Starts the worker and loads the module there; resolves to the library's version. */
  ready() { return this.call('version', null); }
  info(bytes) { return this.call('info', ownBytes(bytes)); }
  decode(bytes, options) { return this.call('decode', ownBytes(bytes), options); }
  encode(image, options) {
    // ImageData is cloneable, but a plain object travels the same everywhere.
    const plain = image && { width: image.width, height: image.height, data: image.data };
    return this.call('encode', plain, options);
  }

  stop(error) {
    if (this.worker) this.worker.terminate();
    this.worker = null;
    const calls = [...this.pending.values()];
    this.pending.clear();
    for (const call of calls) call.reject(error);
  }

  /** Stops the work in progress; the next call starts a fresh worker. */
  cancel() { this.stop(new RuxError('cancelled', Status.CANCELLED)); }

  terminate() { this.cancel(); }
}
