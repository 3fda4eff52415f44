#!/usr/bin/env node
// A sample host for scrivel and kestrune, with Node's standard library only.
//
//   node host.js --scrivel PATH --kestrune PATH [--listen SECONDS] [--until LINE]
//
// (or the SCRIVEL and KESTRUNE environment variables). It starts both programs, waits for
// scrivel's start-up line, asks "identify" and "capture", cancels a capture, sets a shortcut,
// prints the listener's lines for a while, and ends both. Exit status 0 when everything was
// answered as the protocol promises, 1 otherwise.
'use strict';

const { spawn } = require('node:child_process');
const readline = require('node:readline');

// Our own timeouts, above the longest answer each request can take (docs/protocol.md).
const READY_TIMEOUT_MS = 10000;
const IDENTIFY_TIMEOUT_MS = 2000;
const CAPTURE_TIMEOUT_MS = 4000;
const EXIT_TIMEOUT_MS = 5000;

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Resolves with the exit status (or the signal's name) once the process has ended.
function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve(child.exitCode ?? child.signalCode);
  }
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
}

// The context helper: one request per line, replies matched by id.
class Scrivel {
  constructor(path) {
    this.nextId = 1;
    this.pending = new Map(); // id -> { resolve }
    this.child = spawn(path, ['--server'], { stdio: ['pipe', 'pipe', 'inherit'] });
    // A write after scrivel has gone must not end the host.
    this.child.stdin.on('error', () => {});
    let announceReady;
    this.ready = new Promise((resolve, reject) => {
      announceReady = resolve;
      this.child.once('error', reject);
      this.child.once('exit', (code) => reject(new Error(`scrivel ended (${code}) before ready`)));
    });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        return;
      }
      if (message.type === 'ready') {
        announceReady();
        return;
      }
      // {"ok":false} without an id stands for a reply that could not be written. It cannot be
      // matched; the request it belonged to is settled by our own timeout.
      if (!Number.isInteger(message.id)) return;
      const waiter = this.pending.get(message.id);
      if (!waiter) return; // the answer to a request we already gave up on
      this.pending.delete(message.id);
      waiter.resolve(message);
    });
  }

  // Sends a request with the next id; resolves with its reply or rejects after timeoutMs.
  request(command, timeoutMs) {
    const id = this.nextId++;
    const reply = new Promise((resolve) => this.pending.set(id, { resolve }));
    this.child.stdin.write(JSON.stringify({ command, id }) + '\n');
    return {
      id,
      reply: withTimeout(reply, timeoutMs, `${command} ${id}`).catch((error) => {
        this.pending.delete(id);
        // A capture we stop waiting for is cancelled, so it stops using the application.
        if (command === 'capture') this.cancelThrough(id);
        throw error;
      }),
    };
  }

  identify() {
    return this.request('identify', IDENTIFY_TIMEOUT_MS);
  }

  capture() {
    return this.request('capture', CAPTURE_TIMEOUT_MS);
  }

  // Every capture with an id up to this one is no longer wanted; nothing is answered.
  cancelThrough(id) {
    this.child.stdin.write(JSON.stringify({ command: 'cancel', through: id }) + '\n');
  }

  // scrivel ends when its standard input ends; requests not yet answered get no reply.
  async end() {
    this.child.stdin.end();
    try {
      return await withTimeout(exited(this.child), EXIT_TIMEOUT_MS, 'scrivel exit');
    } catch (error) {
      this.child.kill('SIGKILL');
      throw error;
    }
  }
}

// The key listener: plain event lines out, shortcut commands in, never an answer.
class Kestrune {
  constructor(path, suppressedButtons = []) {
    this.child = spawn(path, suppressedButtons, { stdio: ['pipe', 'pipe', 'inherit'] });
    this.child.stdin.on('error', () => {});
    this.lines = readline.createInterface({ input: this.child.stdout });
    // There is no start-up line: the process has started once it is spawned, and commands sent
    // from then on take effect in order once its event loop runs.
    this.started = new Promise((resolve, reject) => {
      this.child.once('spawn', resolve);
      this.child.once('error', reject);
    });
  }

  setShortcut(modifiers, keyCode) {
    // Unknown modifier names are dropped silently; a typo would claim the bare key.
    const known = new Set(['control', 'option', 'shift', 'command']);
    for (const name of modifiers) {
      if (!known.has(name)) throw new Error(`unknown modifier name ${JSON.stringify(name)}`);
    }
    const custom = keyCode === undefined ? { modifiers } : { modifiers, keyCode };
    this.child.stdin.write(JSON.stringify({ custom }) + '\n');
  }

  clearShortcut() {
    this.child.stdin.write(JSON.stringify({ custom: null }) + '\n');
  }

  // Ends the listener by closing its standard input (SIGTERM, or our own exit, would do too).
  async end() {
    this.child.stdin.end();
    try {
      return await withTimeout(exited(this.child), EXIT_TIMEOUT_MS, 'kestrune exit');
    } catch (error) {
      this.child.kill('SIGTERM');
      throw error;
    }
  }
}

function options(argv) {
  const o = {
    scrivel: process.env.SCRIVEL,
    kestrune: process.env.KESTRUNE,
    listenSeconds: 5,
    until: undefined,
  };
  for (let i = 0; i < argv.length; i += 2) {
    const value = argv[i + 1];
    if (value === undefined) throw new Error(`${argv[i]} wants a value`);
    if (argv[i] === '--scrivel') o.scrivel = value;
    else if (argv[i] === '--kestrune') o.kestrune = value;
    else if (argv[i] === '--listen') o.listenSeconds = Number(value);
    else if (argv[i] === '--until') o.until = value;
    else throw new Error(`unknown option ${argv[i]}`);
  }
  if (!o.scrivel || !o.kestrune) throw new Error('give --scrivel PATH and --kestrune PATH');
  return o;
}

// Waits until the listener writes `until`, or the time is up.
function listen(kestrune, seconds, until) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      kestrune.lines.off('line', onLine);
      resolve();
    };
    const onLine = (line) => {
      if (line === until) done();
    };
    const timer = setTimeout(done, seconds * 1000);
    kestrune.lines.on('line', onLine);
  });
}

async function main() {
  const o = options(process.argv.slice(2));
  const scrivel = new Scrivel(o.scrivel);
  const kestrune = new Kestrune(o.kestrune);
  kestrune.lines.on('line', (line) => console.log(`kestrune: ${line}`));
  let failed = false;
  try {
    await withTimeout(scrivel.ready, READY_TIMEOUT_MS, 'scrivel start-up');
    await kestrune.started;
    console.log('scrivel ready, kestrune started');

    const identify = scrivel.identify();
    const window = await identify.reply;
    if (window.ok) {
      console.log(`identify ${window.id}: ${window.window} (key ${window.windowKey}, pid ${window.pid})`);
    } else {
      console.log(`identify ${window.id}: ${window.error}`);
    }

    const capture = scrivel.capture();
    const context = await capture.reply;
    if (context.ok) {
      console.log(
        `capture ${context.id}: ${context.characters} characters in ${context.durationMs} ms ` +
          `from ${context.window}: ${JSON.stringify(context.text)}`,
      );
    } else {
      console.log(`capture ${context.id}: ${context.error}`);
    }

    // A capture the user no longer needs: cancelled at once, it still gets its one reply,
    // "cancelled" or (when it had already finished) its text.
    const unwanted = scrivel.capture();
    scrivel.cancelThrough(unwanted.id);
    const late = await unwanted.reply;
    console.log(`capture ${late.id}: ${late.ok ? 'finished before the cancel' : late.error}`);

    // Command+Shift+Space (key code 49); the key is swallowed while the shortcut is set.
    kestrune.setShortcut(['command', 'shift'], 49);
    await listen(kestrune, o.listenSeconds, o.until);
    kestrune.clearShortcut();
  } catch (error) {
    console.error(`host: ${error.message}`);
    failed = true;
  }
  const [scrivelStatus, kestruneStatus] = await Promise.all([
    scrivel.end().catch((error) => error.message),
    kestrune.end().catch((error) => error.message),
  ]);
  console.log(`ended: scrivel ${scrivelStatus}, kestrune ${kestruneStatus}`);
  if (scrivelStatus !== 0 || kestruneStatus !== 0) failed = true;
  process.exitCode = failed ? 1 : 0;
}

if (require.main === module) {
  main().catch((error) => {
    console.error(`host: ${error.message}`);
    process.exitCode = 1;
  });
}

module.exports = { Scrivel, Kestrune };
