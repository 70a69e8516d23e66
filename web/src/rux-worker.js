// The Web Worker behind RuxWorker: runs info, decode and encode on its own
// thread and posts progress, the result (transferred) or the error.
import { load, direct, RuxError, Status } from './rux.js';

self.onmessage = async (event) => {
  const { id, op, input, options, progress } = event.data;
  try {
    const m = await load();
    const run = op === 'version' ? (module) => module.UTF8ToString(module._rux_version_string()) : direct[op];
    if (!run) throw new RuxError(`unknown call ${op}`, Status.INVALID_ARGUMENT);
    const settings = { ...options };
    if (progress) settings.onProgress = (fraction) => { self.postMessage({ id, type: 'progress', fraction }); };
    const value = op === 'info' || op === 'version' ? run(m, input) : run(m, input, settings);
    const transfer = value instanceof Uint8Array ? [value.buffer] : value && value.data ? [value.data.buffer] : [];
    self.postMessage({ id, type: 'result', value }, transfer);
  } catch (error) {
    const status = error instanceof RuxError ? error.status : Status.INTERNAL;
    self.postMessage({ id, type: 'error', status, message: String((error && error.message) || error) });
  }
};
