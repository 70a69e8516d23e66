// Under node the loader below looks for `require` and `__dirname`, which an
// ES module does not have; browsers and workers skip this.
const ruxNodeModule = typeof process === 'object' && process.versions != null && process.versions.node != null &&
                      typeof window === 'undefined' ? await import('node:module') : null;
var require = ruxNodeModule ? ruxNodeModule.createRequire(import.meta.url) : undefined;
var __dirname = ruxNodeModule ? require('node:path').dirname(require('node:url').fileURLToPath(import.meta.url))
                              : undefined;
