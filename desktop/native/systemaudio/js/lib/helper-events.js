'use strict';
// A started helper in a mode that runs until stopped, as the application sees it: an
// EventEmitter of 'event' (every parsed line) and 'exit', with stop() and the exit status as
// a promise.

const { EventEmitter } = require('node:events');
const { Helper } = require('./helper-process');
const { LineSplitter } = require('./framing');
const { parseLine } = require('./event-shapes');
const { checkStopTimeout } = require('./options');

const DEFAULT_STOP_TIMEOUT_MS = 5000;

// Every line of a stream, parsed, as it completes.
function readLines(stream, events, deliver) {
  const splitter = new LineSplitter();
  stream.on('data', (bytes) => {
    for (const line of splitter.push(bytes)) deliver(parseLine(line, events));
  });
  stream.on('end', () => {
    for (const line of splitter.end()) deliver(parseLine(line, events));
  });
}

class HelperProcess extends EventEmitter {
  constructor(args, options) {
    super();
    this.helper = new Helper(args, options, { lifeline: true });
    this.child = this.helper.child;
    this.pid = this.helper.pid;
    this.exited = this.helper.exited;
    this.exitStatus = null;
    // Whether the client asked for the end (a stop, or the loop left early).
    this.stopAsked = false;
    this.exited.then(
      (status) => {
        this.exitStatus = status;
        this.emit('exit', status);
      },
      () => {},
    );
  }

  get running() {
    return this.exitStatus === null && this.helper.running;
  }

  // Cuts the lifeline (the helper stops as on SIGTERM), SIGTERM a moment later if it still
  // runs, SIGKILL when it has not ended within timeoutMs. Resolves once the helper is reaped
  // and everything it wrote has been delivered (or its pipes let go, when a process it left
  // behind holds them).
  stop(timeoutMs = DEFAULT_STOP_TIMEOUT_MS) {
    try {
      checkStopTimeout(timeoutMs);
    } catch (error) {
      return Promise.reject(error);
    }
    this.stopAsked = true;
    this.stopping();
    if (this.running) this.helper.end(timeoutMs);
    return this.exited;
  }

  // What a mode does when a stop is asked for, before the helper is told.
  stopping() {}

  deliver(event) {
    this.emit('event', event);
  }
}

module.exports = { HelperProcess, readLines };
