// SPDX-License-Identifier: MIT
// The package and the page in headless Chromium: the known answers computed in the browser,
// then the page as a person uses it (typed text, a link's fragment, a chosen file, the forge
// and its download), with screenshots at phone and desktop widths.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { tarvelix } from '../../js/dist/tarvelix.mjs';
import { bytesFromHex, digestLengths, readEntries } from '../../js/tests/known_answers.mjs';
import { Browser, findChromium, serveTree } from './chromium.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelix-page-'));
const screenshots = process.env.TARVELIX_SCREENSHOTS ?? path.join(work, 'screenshots');

let browser = null;
let why = '';
let site = null;

before(async () => {
  site = await serveTree(root);
  console.log(`# the source tree served by ${site.by} at ${site.origin}`);
  const executable = findChromium();
  if (!executable) {
    why = 'no chromium on PATH (set TARVELIX_CHROMIUM)';
    return;
  }
  try {
    browser = await Browser.launch(executable);
  } catch (error) {
    why = error.message.split('\n').slice(0, 3).join(' ');
  }
});

after(async () => {
  await browser?.close();
  site?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// Skips visibly when there is no browser to run in.
function inChromium(name, body) {
  test(name, async (t) => {
    if (!browser) return t.skip(`chromium cannot start: ${why}`);
    await body(t);
  });
}

async function digestsOf(bytes) {
  return Object.fromEntries(await Promise.all(digestLengths.map(async (b) => [b, await tarvelix(b, bytes)])));
}

async function openPage(fragment = '', origin = site.origin) {
  const page = await browser.newPage();
  await page.goto(`${origin}/web/${fragment}`);
  return page;
}

function shownDigests(page) {
  return page.evaluate(`Object.fromEntries([224, 256, 384, 512].map((b) => [b, document.getElementById('d' + b).textContent]))`);
}

inChromium('the package gives the known answers in the browser', async () => {
  const page = await openPage();
  const sets = digestLengths.map((bits) => ({ bits, entries: readEntries(`ShortMsgKAT_${bits}.txt`) }));
  sets.push({ bits: 512, entries: readEntries('LongMsgKAT_512.txt') });
  const wrong = await page.evaluate(`(async () => {
    const { createTarvelix } = await import('/js/dist/tarvelix.mjs');
    const fromHex = (hex) => Uint8Array.from(hex.match(/../g), (p) => parseInt(p, 16));
    const wrong = [];
    for (const { bits, entries } of ${JSON.stringify(sets)}) {
      const hasher = await createTarvelix(bits);
      for (const { Len, Msg, MD } of entries)
        if (hasher.init().updateBits(fromHex(Msg), Number(Len)).digest() !== MD.toLowerCase()) wrong.push(bits + '/' + Len);
    }
    return wrong;
  })()`);
  assert.deepEqual(wrong, []);
});

inChromium('typed text shows its four digests', async () => {
  const page = await openPage();
  await page.evaluate(`document.getElementById('text').focus()`);
  await page.send('Input.insertText', { text: 'abc' });
  const expected = await digestsOf('abc');
  await page.waitFor(`document.getElementById('d256').textContent === '${expected[256]}'`);
  assert.deepEqual(await shownDigests(page), expected);
});

inChromium('a fragment #text=... shows that text, also when it changes', async () => {
  const message = 'Grüße & hello=world';
  const page = await openPage(`#text=${encodeURIComponent(message)}`);
  const expected = await digestsOf(message);
  await page.waitFor(`document.getElementById('d512').textContent === '${expected[512]}'`);
  assert.deepEqual(await shownDigests(page), expected);
  assert.equal(await page.evaluate(`document.getElementById('text').value`), message);
  await page.evaluate(`location.hash = 'text=abc'`);
  const abc = await digestsOf('abc');
  await page.waitFor(`document.getElementById('d224').textContent === '${abc[224]}'`);
});

inChromium('a chosen file is hashed in slices, forged, and the download has its digest', async () => {
  // Over two of the worker's 4 MiB slices, and not a whole number of words.
  const bytes = crypto.randomBytes((9 << 20) + 7);
  const file = path.join(work, 'sample.bin');
  fs.writeFileSync(file, bytes);
  const expected = await digestsOf(bytes);

  const page = await openPage();
  const downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads);
  await browser.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
  const { root: doc } = await page.send('DOM.getDocument');
  const { nodeId } = await page.send('DOM.querySelector', { nodeId: doc.nodeId, selector: '#file' });
  await page.send('DOM.setFileInputFiles', { nodeId, files: [file] });
  await page.waitFor(`document.body.dataset.state === 'done' && document.getElementById('source').textContent.includes('sample.bin')`);
  assert.deepEqual(await shownDigests(page), expected);

  await page.evaluate(`document.getElementById('forge').click()`);
  await page.waitFor(`document.body.dataset.forge === 'done'`);
  assert.match(await page.evaluate(`document.getElementById('verdict').textContent`), /The same 256-bit digest/);
  // Bytes numbered from 1, as cmp numbers them, all within the file.
  const what = await page.evaluate(`document.getElementById('forged-what').textContent`);
  const [, numbers] = /differs in bytes? ([\d,–and ]+)\.$/.exec(what) ?? [];
  assert.ok(numbers, what);
  for (const n of numbers.match(/[\d,]+/g)) assert.ok(Number(n.replaceAll(',', '')) >= 1 && Number(n.replaceAll(',', '')) <= bytes.length, what);

  const started = browser.event('Browser.downloadWillBegin');
  const finished = browser.event('Browser.downloadProgress', (p) => p.state === 'completed' || p.state === 'canceled');
  await page.evaluate(`document.getElementById('download').click()`);
  const { guid, suggestedFilename } = await started;
  assert.equal((await finished).state, 'completed');
  assert.equal(suggestedFilename, 'forged-sample.bin');
  const forged = fs.readFileSync(path.join(downloads, guid));
  assert.equal(forged.length, bytes.length);
  assert.ok(!forged.equals(bytes), 'the forged file is the original');
  assert.deepEqual(await digestsOf(forged), expected);
});

inChromium('before the package is built the page says what to run', async (t) => {
  // A tree with the page and without js/dist, as a fresh clone is.
  const tree = path.join(work, 'unbuilt');
  fs.cpSync(path.join(root, 'web'), path.join(tree, 'web'), { recursive: true });
  const unbuilt = await serveTree(tree);
  t.after(() => unbuilt.close());
  const page = await openPage('', unbuilt.origin);
  await page.waitFor(`document.body.dataset.state === 'unbuilt'`);
  const notice = await page.evaluate(`(() => { const n = document.getElementById('unbuilt'); return { hidden: n.hidden, text: n.textContent }; })()`);
  assert.equal(notice.hidden, false);
  assert.match(notice.text, /cd js && npm run build/);
});

inChromium('a digest copy button puts that digest on the clipboard', async () => {
  const page = await openPage(`#text=abc`);
  const expected = await digestsOf('abc');
  await page.waitFor(`document.getElementById('d384').textContent === '${expected[384]}'`);
  await browser.send('Browser.grantPermissions', { origin: site.origin, permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite'] });
  await page.send('Emulation.setFocusEmulationEnabled', { enabled: true });
  await page.evaluate(`document.querySelector('button[data-copy="d384"]').click()`);
  await page.waitFor(`document.querySelector('button[data-copy="d384"]').textContent !== 'Copy'`);
  assert.equal(await page.evaluate(`document.querySelector('button[data-copy="d384"]').textContent`), 'Copied');
  assert.equal(await page.evaluate(`navigator.clipboard.readText()`), expected[384]);
});

inChromium('the page loads with its icon and nothing in the console', async () => {
  const page = await browser.newPage();
  const entries = [];
  const stop = [
    browser.listen('Log.entryAdded', ({ entry }, session) => session === page.sessionId && entries.push(`${entry.level}: ${entry.text} ${entry.url ?? ''}`)),
    browser.listen('Runtime.exceptionThrown', ({ exceptionDetails }, session) => session === page.sessionId && entries.push(exceptionDetails.text)),
    browser.listen('Runtime.consoleAPICalled', ({ type, args }, session) => session === page.sessionId && entries.push(`${type}: ${args.map((a) => a.value).join(' ')}`)),
  ];
  await page.send('Log.enable');
  await page.send('Runtime.enable');
  await page.goto(`${site.origin}/web/#text=abc`);
  await page.waitFor(`document.body.dataset.state === 'done'`);
  const icon = await page.evaluate(`(async () => { const link = document.querySelector('link[rel=icon]'); const r = await fetch(link.href); return [r.status, r.headers.get('content-type')]; })()`);
  assert.equal(icon[0], 200);
  assert.match(icon[1], /^image\/svg\+xml/);
  for (const f of stop) f();
  assert.deepEqual(entries, []);
});

inChromium('on a phone, a refused forge is answered beside the button pressed', async () => {
  const page = await browser.newPage();
  await page.send('Emulation.setDeviceMetricsOverride', { width: 390, height: 844, deviceScaleFactor: 1, mobile: true });
  await page.goto(`${site.origin}/web/#text=ab`);
  await page.waitFor(`document.body.dataset.state === 'done' && !document.getElementById('forge').disabled`);
  // A press as a finger makes it: the button scrolled into view, then touched where it shows.
  const at = await page.evaluate(`(() => {
    const button = document.getElementById('forge');
    button.scrollIntoView({ block: 'center' });
    const r = button.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  for (const type of ['mousePressed', 'mouseReleased'])
    await page.send('Input.dispatchMouseEvent', { type, x: at.x, y: at.y, button: 'left', clickCount: 1 });
  await page.waitFor(`[...document.querySelectorAll('[role=status]')].some((e) => e.textContent.includes('nothing to forge'))`);
  const answer = await page.evaluate(`(() => {
    const line = [...document.querySelectorAll('[role=status]')].find((e) => e.textContent.includes('nothing to forge'));
    const r = line.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, height: innerHeight, text: line.textContent };
  })()`);
  assert.ok(answer.top >= 0 && answer.bottom <= answer.height, `the answer is off screen: ${JSON.stringify(answer)}`);
  assert.match(answer.text, /4 bytes or fewer/);
});

inChromium('screenshots at phone and desktop widths', async () => {
  const page = await openPage(`#text=${encodeURIComponent('The quick brown fox jumps over the lazy dog')}`);
  await page.waitFor(`document.body.dataset.state === 'done'`);
  await page.evaluate(`document.getElementById('forge').click()`);
  await page.waitFor(`document.body.dataset.forge === 'done'`);
  fs.mkdirSync(screenshots, { recursive: true });
  for (const [name, width, height, mobile] of [
    ['phone', 390, 844, true],
    ['desktop', 1280, 900, false],
  ]) {
    await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile });
    // Nothing may stick out sideways at this width.
    assert.ok(await page.evaluate(`document.documentElement.scrollWidth <= ${width}`), `${name}: wider than ${width}px`);
    const { data } = await page.send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true });
    const file = path.join(screenshots, `page-${name}.png`);
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
    console.log(`# screenshot ${file}`);
  }
});
