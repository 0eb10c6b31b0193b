// SPDX-License-Identifier: MIT
// The page: text is hashed here as it is typed; files go to a worker that streams them. The
// forge button asks the worker for the bytes that turn the input into a second file with the
// same digest, offers that file, and hashes it again to show the digests match.
import { describeChangedBytes } from './changed_bytes.js';

// The package is built into js/dist by npm; a tree served before that has none, and the page
// says what to run instead of showing empty digests. The page's handlers are in place at once
// and wait for the package, so nothing typed before it loads is lost.
// The digest lengths come with the package; until it loads there are none to show or clear.
let digestLengths = [];
const loaded = import('../js/dist/tarvelix.mjs').then((tarvelixPackage) => {
  digestLengths = tarvelixPackage.digestLengths;
  return tarvelixPackage;
}).catch(() => {
  document.getElementById('unbuilt').hidden = false;
  document.body.dataset.state = 'unbuilt';
  return null;
});

const $ = (id) => document.getElementById(id);
const text = $('text');
const fileInput = $('file');
const drop = $('drop');
const progress = $('progress');
const status = $('status');
const forgeButton = $('forge');
// The forge's answers go beside its button, where the press was: on a phone the status line at
// the top is off screen by then.
const forgeStatus = $('forge-status');

// What the digests on show belong to: { blob, name, digests, forged? }.
let current = null;
let worker = null;
let jobs = 0;

function formatBytes(n) {
  if (n < 1024) return `${n} bytes`;
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let value = n;
  let unit = -1;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    ++unit;
  }
  return `${value.toFixed(value < 10 ? 2 : 1)} ${units[unit]} (${n.toLocaleString('en')} bytes)`;
}

// The copy buttons say "Copy" again whenever the digests change.
function resetCopyButtons() {
  for (const button of document.querySelectorAll('button[data-copy]')) button.textContent = 'Copy';
}

function show(digests, label) {
  for (const bits of digestLengths) $(`d${bits}`).textContent = digests ? digests[bits] : '';
  resetCopyButtons();
  $('source').textContent = label;
  document.body.dataset.state = digests ? 'done' : 'busy';
}

function resetForge() {
  $('forged').hidden = true;
  const link = $('download');
  if (link.href.startsWith('blob:')) URL.revokeObjectURL(link.href);
  link.removeAttribute('href');
  forgeButton.disabled = current === null;
  forgeStatus.textContent = '';
  document.body.dataset.forge = '';
}

// Runs one job in a fresh worker, ending any job still running: a new input wins. Its progress
// is told in line.
function runJob(blob, forge, line = status) {
  worker?.terminate();
  worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  const job = ++jobs;
  progress.hidden = blob.size < kShowProgressBytes;
  progress.value = 0;
  return new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => {
      if (data.type === 'progress') {
        progress.value = data.done / data.total;
        line.textContent = `Reading… ${Math.floor((100 * data.done) / data.total)}%`;
        return;
      }
      progress.hidden = true;
      worker.terminate();
      worker = null;
      if (data.job !== job) return;
      if (data.type === 'error') reject(new Error(data.message));
      else resolve(data);
    };
    worker.onerror = (event) => {
      progress.hidden = true;
      reject(new Error(event.message || 'the worker failed'));
    };
    worker.postMessage({ job, blob, forge });
  });
}

// Below this a progress bar would only flicker.
const kShowProgressBytes = 8 << 20;

async function hashText(value) {
  worker?.terminate();
  worker = null;
  progress.hidden = true;
  const bytes = new TextEncoder().encode(value);
  const tarvelixPackage = await loaded;
  if (!tarvelixPackage) return;
  const { tarvelix } = tarvelixPackage;
  const digests = Object.fromEntries(await Promise.all(digestLengths.map(async (bits) => [bits, await tarvelix(bits, bytes)])));
  if (text.value !== value) return; // typed on meanwhile
  current = { blob: new Blob([bytes]), name: 'text.txt', digests };
  show(digests, `of the text, ${formatBytes(bytes.length)}`);
  status.textContent = '';
  resetForge();
}

async function hashFile(file) {
  if (!(await loaded)) return;
  current = null;
  resetForge();
  show(null, `of ${file.name}`);
  status.textContent = `Reading ${file.name}…`;
  try {
    const result = await runJob(file, true);
    current = { blob: file, name: file.name, digests: result.digests, forged: result.forged };
    show(result.digests, `of ${file.name}, ${formatBytes(file.size)}`);
    status.textContent = '';
    resetForge();
  } catch (error) {
    status.textContent = `Could not read ${file.name}: ${error.message}`;
  }
}

async function forge() {
  if (!current) return;
  forgeButton.disabled = true;
  const { blob, name, digests } = current;
  try {
    forgeStatus.textContent = 'Forging…';
    const forged = current.forged ?? (await runJob(blob, true, forgeStatus)).forged;
    if (!forged) {
      forgeStatus.textContent = 'A message of 4 bytes or fewer is the only one with its digest: there is nothing to forge. Add a few bytes.';
      document.body.dataset.forge = 'refused';
      forgeButton.disabled = false;
      return;
    }
    const twin = new Blob([blob.slice(0, forged.offset), forged.tail, blob.slice(forged.offset + forged.tail.length)], {
      type: 'application/octet-stream',
    });
    forgeStatus.textContent = 'Hashing the forged file…';
    const check = await runJob(twin, false, forgeStatus);
    const link = $('download');
    link.href = URL.createObjectURL(twin);
    link.download = `forged-${name}`;
    $('forged-what').textContent = `${formatBytes(twin.size)}; it differs in ${describeChangedBytes(forged.changedWords, twin.size)}.`;
    $('original256').textContent = digests[256];
    $('forged256').textContent = check.digests[256];
    $('verdict').textContent =
      check.digests[256] === digests[256] ? 'The same 256-bit digest: the hash cannot tell the two files apart.' : 'The digests differ (this should not happen).';
    $('forged').hidden = false;
    forgeStatus.textContent = '';
    document.body.dataset.forge = 'done';
  } catch (error) {
    forgeStatus.textContent = `Forging failed: ${error.message}`;
  }
  forgeButton.disabled = false;
}

// #text=... in the address shows that text's digests, so a link can carry a message.
function fromFragment() {
  const params = new URLSearchParams(location.hash.slice(1));
  if (!params.has('text')) return false;
  text.value = params.get('text');
  hashText(text.value);
  return true;
}

// Each digest's copy button copies the digest beside it.
async function copyDigest(button) {
  const digest = $(button.dataset.copy).textContent;
  if (!digest) return;
  try {
    await navigator.clipboard.writeText(digest);
    button.textContent = 'Copied';
  } catch {
    // Without the clipboard (a page not served over HTTPS or from localhost), select the digest
    // for the user to copy.
    getSelection().selectAllChildren($(button.dataset.copy));
    button.textContent = 'Selected';
  }
}

for (const button of document.querySelectorAll('button[data-copy]')) button.addEventListener('click', () => copyDigest(button));
text.addEventListener('input', () => hashText(text.value));
fileInput.addEventListener('change', () => {
  if (fileInput.files.length > 0) hashFile(fileInput.files[0]);
});
for (const name of ['dragenter', 'dragover'])
  drop.addEventListener(name, (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
for (const name of ['dragleave', 'drop']) drop.addEventListener(name, () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  const [file] = event.dataTransfer.files;
  if (file) hashFile(file);
});
forgeButton.addEventListener('click', forge);
addEventListener('hashchange', fromFragment);
if (!fromFragment()) hashText('');

