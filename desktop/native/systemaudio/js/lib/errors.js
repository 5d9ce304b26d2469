'use strict';
// The errors the client raises, beside the helper's own error lines.

function codedError(code, message, extra) {
  const error = new Error(message);
  error.code = code;
  return Object.assign(error, extra);
}

// An argument or option the helper cannot take, refused before the helper starts: a wrong
// type is a TypeError, a value out of range a RangeError; the message names the option.
function badArgument(ErrorType, message) {
  const error = new ErrorType(message);
  error.code = 'bad_arguments';
  return error;
}

// The helper ended in a way that lost audio: `code` says how, `exitCode` and `signal` are
// its exit status.
class HelperExitError extends Error {
  constructor(code, message, status) {
    super(message);
    this.name = 'HelperExitError';
    this.code = code;
    this.exitCode = status.code;
    this.signal = status.signal;
    this.status = status;
  }
}

function describeStatus(status) {
  return status.signal ? status.signal : `status ${status.code}`;
}

module.exports = { codedError, badArgument, HelperExitError, describeStatus };
