// SPDX-License-Identifier: MIT
// Headless Chromium driven through its DevTools protocol over a pipe (--remote-debugging-pipe):
// no driver package and no port. Also a static server for the source tree, as
// `python3 -m http.server` serves it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

// TARVELIX_CHROMIUM, or the first of the usual names on PATH.
export function findChromium() {
  if (process.env.TARVELIX_CHROMIUM) return process.env.TARVELIX_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return null;
}

export class Browser {
  #child;
  #next = 1;
  #pending = new Map();
  #listeners = new Set();
  #buffer = '';
  #exited;

  // Resolves once Chromium answers, rejects when it exits first or cannot be started.
  static async launch(executable) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelix-chromium-'));
    const args = [
      '--headless',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--user-data-dir=${profile}`,
      '--remote-debugging-pipe',
      'about:blank',
    ];
    // Chromium refuses to start as root with its sandbox on; users are not root.
    if (process.getuid?.() === 0) args.unshift('--no-sandbox');
    const child = spawn(executable, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    const browser = new Browser(child, profile);
    await browser.send('Browser.getVersion');
    return browser;
  }

  constructor(child, profile) {
    this.#child = child;
    this.profile = profile;
    this.stderr = '';
    child.stderr.on('data', (chunk) => {
      this.stderr = (this.stderr + chunk).slice(-4000);
    });
    this.#exited = new Promise((resolve) => {
      child.on('error', (error) => resolve(error));
      child.on('exit', (code, signal) => resolve(new Error(`chromium exited (${signal ?? code})`)));
    });
    this.#exited.then((error) => {
      for (const { reject } of this.#pending.values()) reject(new Error(`${error.message}\n${this.stderr}`));
      this.#pending.clear();
    });
    child.stdio[4].on('data', (chunk) => this.#receive(chunk));
  }

  #receive(chunk) {
    this.#buffer += chunk.toString('utf8');
    let end;
    while ((end = this.#buffer.indexOf('\0')) >= 0) {
      const message = JSON.parse(this.#buffer.slice(0, end));
      this.#buffer = this.#buffer.slice(end + 1);
      if (message.id !== undefined) {
        const waiting = this.#pending.get(message.id);
        this.#pending.delete(message.id);
        if (message.error) waiting?.reject(new Error(`${waiting.method}: ${message.error.message}`));
        else waiting?.resolve(message.result);
      } else {
        for (const listener of this.#listeners) listener(message);
      }
    }
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.#next++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject, method });
      this.#child.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });
  }

  // Every event of this name until the returned function is called.
  listen(method, each) {
    const listener = (message) => {
      if (message.method === method) each(message.params, message.sessionId);
    };
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  // The next event of this name (and session) for which accept says yes.
  event(method, accept = () => true) {
    return new Promise((resolve) => {
      const listener = (message) => {
        if (message.method === method && accept(message.params, message.sessionId)) {
          this.#listeners.delete(listener);
          resolve(message.params);
        }
      };
      this.#listeners.add(listener);
    });
  }

  async newPage() {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    return new Page(this, sessionId);
  }

  async close() {
    await this.send('Browser.close').catch(() => {});
    await this.#exited;
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

export class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
  }

  send(method, params = {}) {
    return this.browser.send(method, params, this.sessionId);
  }

  async goto(url) {
    await this.send('Page.enable');
    const loaded = this.browser.event('Page.loadEventFired', (_, session) => session === this.sessionId);
    await this.send('Page.navigate', { url });
    await loaded;
  }

  // The value of an expression in the page, awaited when it is a promise; a thrown error
  // becomes this call's error.
  async evaluate(expression) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  }

  // Waits until the expression is truthy, checking whenever the page's document changes:
  // no clock, so a slow machine only makes it wait longer.
  waitFor(expression) {
    return this.evaluate(`new Promise((resolve) => {
      const check = () => { const value = (${expression}); if (value) { observer.disconnect(); resolve(value); } };
      const observer = new MutationObserver(check);
      observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      check();
    })`);
  }
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// Serves root as a user would, with `python3 -m http.server` on a free port of the loopback
// address; where there is no python3, with a few lines of Node doing the same.
export async function serveTree(root) {
  const python = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', root], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const port = await new Promise((resolve) => {
    let text = '';
    python.on('error', () => resolve(null));
    python.on('exit', () => resolve(null));
    python.stdout.on('data', (chunk) => {
      text += chunk;
      const found = /port (\d+)/.exec(text);
      if (found) resolve(Number(found[1]));
    });
  });
  if (port !== null) return { close: () => python.kill(), origin: `http://127.0.0.1:${port}`, by: 'python3 -m http.server' };
  return serveTreeWithNode(root);
}

async function serveTreeWithNode(root) {
  const server = http.createServer((request, response) => {
    let file = path.join(root, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(root)) return response.writeHead(403).end();
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    if (!fs.existsSync(file)) return response.writeHead(404).end();
    response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { close: () => server.close(), origin: `http://127.0.0.1:${server.address().port}`, by: 'node' };
}
