// Size and first render of the built page (KV_PAGE_DIST, else build/web/dist as the
// CMake build makes it, else web/dist from web/scripts/build).
// Sizes: each file compressed as one brotli stream (quality 11, 22-bit window), the way
// the program stores it, checked against the brotli tool; first render: headless
// Chromium, compared with a bare HTML page served the same way.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { execFileSync } from 'node:child_process';

const built = new URL('../../build/web/dist/', import.meta.url).pathname;
const dist = process.env.KV_PAGE_DIST
  || (existsSync(built) ? built : new URL('../../web/dist/', import.meta.url).pathname);
// The browser tests' server reads the folder from the environment when it loads.
process.env.KV_PAGE_DIST = dist;
const { start_server, launch_browser } = await import('../../web/tests/browser/support.mjs');
const MAIN_LIMIT = 60 * 1024;
const SET_LIMIT = 863196;
const RUNS = 7;

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}
const brotli = (bytes) => brotliCompressSync(bytes, {
  params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
}).length;

const all = files(dist);
let stored = 0, decoded = 0, main = null;
for (const path of all) {
  const bytes = readFileSync(path);
  const size = brotli(bytes);
  stored += size;
  decoded += bytes.length;
  const rel = '/' + relative(dist, path);
  if (/^\/assets\/index-[^/]+\.js$/.test(rel)) main = { rel, size, raw: bytes.length, path };
}
if (!main) throw new Error('no main script in web/dist');
const tool = execFileSync('brotli', ['-c', '-q', '11', '-w', '22', main.path]).length;
console.log(`main script ${main.rel}: ${main.raw} bytes, brotli ${main.size} bytes (brotli tool: ${tool}, ratio ${(main.size / tool).toFixed(3)}); limit ${MAIN_LIMIT}: ${main.size <= MAIN_LIMIT ? 'ok' : 'OVER'}`);
console.log(`whole set: ${all.length} files, ${decoded} bytes, stored ${stored} bytes; limit under ${SET_LIMIT}: ${stored < SET_LIMIT ? 'ok' : 'OVER'}`);

const server = await start_server();
const browser = await launch_browser();
async function render_ms(path, ready) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await browser.context.newPage();
    await page.goto(server.url + path);
    await page.waitForFunction(ready);
    times.push(await page.evaluate(() => {
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      return paint ? paint.startTime : performance.now();
    }));
    await page.close();
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}
const page = await render_ms('/', () => document.querySelector('.client-card') !== null);
// The bare page: the same server answers a name that is no file with index.html, so
// serve a data URL-free baseline through a route of its own.
await browser.context.route('**/baseline.html', (r) => r.fulfill({ contentType: 'text/html', body: '<!doctype html><title>b</title><p>baseline</p>' }));
const bare = await render_ms('/baseline.html', () => document.querySelector('p') !== null);
console.log(`first render (first contentful paint, median of ${RUNS}): page ${page.toFixed(1)} ms, bare HTML ${bare.toFixed(1)} ms, ratio ${(page / bare).toFixed(2)}`);
await browser.close();
await server.close();
if (main.size > MAIN_LIMIT || stored >= SET_LIMIT) process.exit(1);
