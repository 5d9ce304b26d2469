'use strict';
// capture(): the helper's PCM stream for any number of readers (readers.js) and 'chunk'
// listeners, its event lines, and the judgement of how it ended.

const { HelperProcess, readLines } = require('./helper-events');
const { ChunkParser } = require('./framing');
const { lineKinds } = require('./event-shapes');
const { ChunkFanout } = require('./readers');
const { HelperExitError, describeStatus } = require('./errors');
const { checkOptions } = require('./options');

const DEFAULT_HIGH_WATER_MARK = 1024 * 1024;

// Why a helper's end lost audio, if it did: a signal the client did not send (a crash, or a
// kill by someone else), or a stream cut inside a chunk that the client's own stop did not
// bring about (the last chunk of a stop may be cut; it is dropped).
function endFailure(status, helper, partialBytes, stopAsked) {
  if (status.signal && !helper.sent.has(status.signal)) {
    return new HelperExitError('helper_crashed', `The helper was ended by ${status.signal}, which the client did not send.`, status);
  }
  if (partialBytes > 0 && !stopAsked) {
    return new HelperExitError(
      'truncated_stream',
      `The helper ended (${describeStatus(status)}) in the middle of a PCM chunk; ${partialBytes} bytes of it were lost.`,
      status,
    );
  }
  return null;
}

class CaptureProcess extends HelperProcess {
  constructor(options) {
    super([], options);
    const stdout = this.child.stdout;
    this.parser = new ChunkParser();
    this.fanout = new ChunkFanout({
      highWaterMark: options.highWaterMark ?? DEFAULT_HIGH_WATER_MARK,
      hold: () => stdout.pause(),
      letGo: () => stdout.resume(),
    });

    readLines(this.child.stderr, lineKinds.capture, (e) => this.deliver(e));
    stdout.on('data', (bytes) => {
      if (this.parser.error) return;
      for (const chunk of this.parser.push(bytes)) this.take(chunk);
      if (this.parser.error) this.abandon(this.parser.error);
    });
    // Its last bytes must be read for its pipes to close.
    this.helper.onExit.push(() => this.fanout.drain());
    this.exited.then(
      (status) => {
        const partial = this.parser.error ? 0 : this.parser.buffered;
        this.fanout.end(endFailure(status, this.helper, partial, this.stopAsked));
      },
      (error) => this.fanout.end(error),
    );
  }

  take(chunk) {
    this.emit('chunk', chunk);
    // Kept for a reader still to come, unless only 'chunk' listeners take the audio.
    this.fanout.push(chunk, this.listenerCount('chunk') === 0);
  }

  // A stream that cannot be parsed any further: the rest is discarded and the helper ended.
  abandon(error) {
    this.fanout.fail(error);
    this.stop().catch(() => {});
  }

  stopping() {
    this.fanout.drain();
  }

  // Each iteration is a reader of its own. Leaving the loop early lets go of the capture; the
  // last reader to leave stops it, and its loop goes on once the helper is reaped.
  [Symbol.asyncIterator]() {
    return this.fanout.reader(async (othersRemain) => {
      if (!othersRemain) await this.stop().catch(() => {});
    });
  }
}

function capture(options) {
  return new CaptureProcess(checkOptions(options, ['highWaterMark']));
}

module.exports = { capture };
