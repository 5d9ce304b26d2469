'use strict';
// Starting the helper and ending it: where the binary is, what it is given, the lifeline it
// watches, and an end that settles within its limit whatever holds the pipes.
//
// No process-wide hook (no signal handler, no 'exit' listener): the helper is given a
// lifeline, a pipe on its descriptor 3 whose other end only this thread holds. However the
// thread or the process ends (a signal the application leaves to its default action,
// process.exit(), a crash, SIGKILL, a worker's terminate()), the system closes this end and
// the helper stops as SIGTERM would stop it. stop() cuts it on purpose.

const { spawn } = require('node:child_process');
const path = require('node:path');
const { codedError } = require('./errors');
const { checkHelperFile } = require('./options');

const HELPER_NAME = 'KelvoraSystemAudio';
const LIFELINE_VARIABLE = 'KELVORA_LIFELINE_FD';
// A helper still running this long after its lifeline was cut gets SIGTERM too: one that does
// not watch a lifeline (another build), or one the cut reached while it was still loading.
const TERM_DELAY_MS = 250;
// After the helper's exit its pipes close at once, unless a process it left behind holds them:
// what is still in them is read while it keeps coming, at most for the limit, then they are let go.
const CLOSE_QUIET_MS = 100;
const CLOSE_LIMIT_MS = 500;
// setTimeout fires at once for anything over about 24.8 days, Infinity included.
const MAX_TIMER_MS = 2 ** 31 - 1;

function unrefTimer(ms, action) {
  const timer = setTimeout(action, Math.min(ms, MAX_TIMER_MS));
  timer.unref();
  return timer;
}

function defaultHelperPath() {
  return path.join(__dirname, '..', 'bin', `${process.platform}-${process.arch}`, HELPER_NAME);
}

// An Electron app packs its files into app.asar, from which nothing can be executed; the
// binary is shipped beside it in app.asar.unpacked.
function unpackedPath(file) {
  const packed = `${path.sep}app.asar${path.sep}`;
  return file.includes(packed) ? file.replace(packed, `${path.sep}app.asar.unpacked${path.sep}`) : file;
}

function resolveHelperPath(options) {
  return unpackedPath(options.helperPath || defaultHelperPath());
}

function checkHelper(file) {
  try {
    checkHelperFile(file);
  } catch (cause) {
    throw codedError(
      'helper_missing',
      `The ${HELPER_NAME} helper is not at ${file} (or cannot be run); ` +
        'install the package for this platform or pass helperPath.',
      { path: file, cause },
    );
  }
}

// The scenario comes only from the `sim` option: a KELVORA_SIM inherited by the application
// (or copied into `env` from process.env) must never swap real capture for a simulation. A
// lifeline is named only by the client that made it.
function helperEnv(options, lifeline) {
  const env = { ...(options.env || process.env) };
  delete env.KELVORA_SIM;
  delete env[LIFELINE_VARIABLE];
  if (options.sim !== undefined && options.sim !== null) env.KELVORA_SIM = options.sim;
  if (lifeline) env[LIFELINE_VARIABLE] = '3';
  return env;
}

// One started helper process: its exit status as a promise, the signals the client sent it,
// and the one way it is ended after a time limit.
class Helper {
  constructor(args, options, { lifeline }) {
    const file = resolveHelperPath(options);
    checkHelper(file);
    const stdio = lifeline ? ['ignore', 'pipe', 'pipe', 'pipe'] : ['ignore', 'pipe', 'pipe'];
    this.child = spawn(file, args, { env: helperEnv(options, lifeline), cwd: options.cwd, stdio });
    this.lifeline = lifeline ? this.child.stdio[3] : null;
    this.lifeline?.on('error', () => {});
    // The signals the client itself sent: an end by any other is a crash.
    this.sent = new Set();
    this.status = null;
    this.timers = new Set();
    this.onExit = [];
    this.exited = new Promise((resolve, reject) => {
      const settle = (status) => {
        if (this.status) return;
        this.status = status;
        this.clearTimers();
        resolve(status);
      };
      this.child.once('error', (error) => {
        this.clearTimers();
        this.cutLifeline();
        reject(error);
      });
      this.child.once('close', (code, signal) => settle({ code, signal }));
      this.child.once('exit', (code, signal) => {
        this.cutLifeline();
        for (const hook of this.onExit) hook();
        this.letPipesGo(() => settle({ code, signal }));
      });
    });
    this.exited.catch(() => {});
  }

  get pid() {
    return this.child.pid;
  }

  get running() {
    return this.status === null && this.child.exitCode === null && this.child.signalCode === null;
  }

  signal(name) {
    this.sent.add(name);
    try {
      this.child.kill(name);
    } catch {
      // already gone
    }
  }

  cutLifeline() {
    this.lifeline?.destroy();
  }

  // Runs `action` after `ms` if the helper still runs then.
  after(ms, action) {
    const timer = unrefTimer(ms, () => {
      this.timers.delete(timer);
      if (this.running) action();
    });
    this.timers.add(timer);
  }

  // The kill after a time limit, for a stop and for a one-shot mode alike.
  killAfter(ms) {
    this.after(ms, () => this.signal('SIGKILL'));
  }

  // The stop: the lifeline cut (the helper stops as on SIGTERM), SIGTERM a moment later for a
  // helper that did not take it, SIGKILL at the limit.
  end(limitMs) {
    this.cutLifeline();
    if (TERM_DELAY_MS < limitMs) this.after(TERM_DELAY_MS, () => this.signal('SIGTERM'));
    this.killAfter(limitMs);
  }

  clearTimers() {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  // After the exit: waits for the pipes while bytes keep coming (each wait checked after one
  // more read of them, as a busy event loop runs its timers before its reads), at most for
  // CLOSE_LIMIT_MS; then destroys them, which settles the exit.
  letPipesGo(settled) {
    const streams = [this.child.stdout, this.child.stderr].filter(Boolean);
    let bytes = 0;
    const count = (b) => (bytes += b.length);
    for (const s of streams) s.on('data', count);
    const giveUp = () => {
      clearTimeout(quiet);
      clearTimeout(limit);
      for (const s of streams) s.destroy();
      settled();
    };
    let seen = 0;
    const check = () => {
      if (this.status) return;
      setImmediate(() => {
        if (this.status) return;
        if (bytes === seen) return giveUp();
        seen = bytes;
        quiet = unrefTimer(CLOSE_QUIET_MS, check);
      });
    };
    let quiet = unrefTimer(CLOSE_QUIET_MS, check);
    const limit = unrefTimer(CLOSE_LIMIT_MS, () => !this.status && giveUp());
    const done = () => {
      clearTimeout(quiet);
      clearTimeout(limit);
      for (const s of streams) s.off('data', count);
    };
    this.exited.then(done, done);
  }
}

module.exports = { Helper, HELPER_NAME, resolveHelperPath, unrefTimer };
