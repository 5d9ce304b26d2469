'use strict';
// What every function and option takes, checked before a helper starts: a value of the wrong
// type is a TypeError, one of the right type outside its range a RangeError, each naming the
// option and carrying the code "bad_arguments".

const fs = require('node:fs');
const { badArgument } = require('./errors');

const show = (value) => (typeof value === 'string' ? JSON.stringify(value) : String(value));
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function wrongType(name, what, value) {
  return badArgument(TypeError, `${name} must be ${what}, not ${show(value)}.`);
}

function outOfRange(name, what, value) {
  return badArgument(RangeError, `${name} must be ${what}, not ${show(value)}.`);
}

// One rule per option: `type` is checked first, then `range`.
const text = (what) => ({ type: (v) => typeof v === 'string', typeName: 'a string', range: (v) => v.length > 0, what });
const number = (what, range) => ({ type: (v) => typeof v === 'number', typeName: 'a number', range, what });

const rules = {
  helperPath: text('a path to the helper binary'),
  sim: text('the path of a scenario file'),
  env: { type: isObject, typeName: 'an object of environment variables' },
  cwd: text('a directory'),
  highWaterMark: number('a whole number of bytes, 1 or more', (v) => Number.isSafeInteger(v) && v >= 1),
  timeoutMs: number('a number of milliseconds above 0 (Infinity: no limit)', (v) => v > 0),
  expectTitle: { type: (v) => typeof v === 'string', typeName: 'the title the window is expected to have' },
  // The helper takes a side below 64 as its default of 1600: refused here instead.
  maxSide: number('a whole number of points from 64 to 16384', (v) => Number.isInteger(v) && v >= 64 && v <= 16384),
  thumbOnly: { type: (v) => typeof v === 'boolean', typeName: 'true or false' },
};

// Options every function takes; each function adds its own.
const HELPER_OPTIONS = ['helperPath', 'sim', 'env', 'cwd'];

function checkValue(name, value) {
  const rule = rules[name];
  if (!rule.type(value)) throw wrongType(name, rule.typeName, value);
  if (rule.range && !rule.range(value)) throw outOfRange(name, rule.what, value);
}

// The options object with every named option checked; absent options (and a null sim, as a
// copied configuration may have) are left to their defaults. `required` must be present.
function checkOptions(options, names, required = []) {
  if (options === undefined) options = {};
  if (!isObject(options)) throw wrongType('options', 'an object', options);
  for (const name of [...HELPER_OPTIONS, ...names]) {
    const value = options[name];
    if (value === undefined && !required.includes(name)) continue;
    if (name === 'sim' && value === null) continue;
    checkValue(name, value);
  }
  return options;
}

// The limit of stop(): any number of milliseconds from 0, Infinity for none.
function checkStopTimeout(timeoutMs) {
  if (typeof timeoutMs !== 'number') throw wrongType('timeoutMs', 'a number', timeoutMs);
  if (!(timeoutMs >= 0)) throw outOfRange('timeoutMs', 'a number of milliseconds, 0 or more (Infinity: no limit)', timeoutMs);
  return timeoutMs;
}

// A window ID: an unsigned 32-bit integer.
function checkWindowId(id) {
  if (typeof id !== 'number') throw wrongType('The window ID', 'a number', id);
  if (!Number.isInteger(id) || id < 0 || id > 0xffffffff) {
    throw outOfRange('The window ID', 'a whole number from 0 to 4294967295', id);
  }
}

// The helper binary: a file that can be run (a directory passes the access check).
function checkHelperFile(file) {
  fs.accessSync(file, fs.constants.X_OK);
  if (!fs.statSync(file).isFile()) throw new Error(`${file} is not a file.`);
}

function checkLineKind(line, kind, kinds) {
  if (typeof line !== 'string') throw wrongType('line', 'a string', line);
  if (typeof kind !== 'string') throw wrongType('kind', 'a string', kind);
  if (!Object.prototype.hasOwnProperty.call(kinds, kind)) {
    throw outOfRange('kind', `one of ${Object.keys(kinds).join(', ')}`, kind);
  }
}

function checkFile(file) {
  if (typeof file !== 'string') throw wrongType('file', 'a path', file);
  if (file.length === 0) throw outOfRange('file', 'a path', file);
}

// A WAV header's sizes: bytes of samples from 0 (a larger file than its fields can hold is
// written with their largest value), and a rate whose bytes a second fit its field.
function checkWavHeader(dataBytes, sampleRate) {
  if (typeof dataBytes !== 'number') throw wrongType('dataBytes', 'a number of bytes', dataBytes);
  if (!Number.isSafeInteger(dataBytes) || dataBytes < 0) throw outOfRange('dataBytes', 'a whole number of bytes, 0 or more', dataBytes);
  if (typeof sampleRate !== 'number') throw wrongType('sampleRate', 'a number of samples a second', sampleRate);
  if (!Number.isInteger(sampleRate) || sampleRate < 1 || sampleRate > 0x7fffffff) {
    throw outOfRange('sampleRate', 'a whole number of samples a second, from 1 to 2147483647', sampleRate);
  }
}

function checkSamples(samples) {
  if (!(samples instanceof Int16Array)) throw wrongType('samples', 'an Int16Array', samples);
}

function checkChunks(chunks) {
  const iterable =
    chunks !== null &&
    typeof chunks === 'object' &&
    (typeof chunks[Symbol.asyncIterator] === 'function' || typeof chunks[Symbol.iterator] === 'function');
  if (!iterable) throw wrongType('chunks', 'an iterable of Int16Arrays (a capture)', chunks);
}

module.exports = {
  checkOptions,
  checkStopTimeout,
  checkWindowId,
  checkHelperFile,
  checkLineKind,
  checkFile,
  checkWavHeader,
  checkSamples,
  checkChunks,
};
