'use strict';
// The audio of one capture for any number of readers. Each reader (an async iterator) gets
// every chunk from where it joined, in order: each step hands out everything it has not taken
// yet, joined into one Int16Array. A reader that joins while audio is still kept for the
// slowest one starts at the oldest chunk kept, so readers made together (writeWav and a loop
// over the same capture) get the same stream. The slowest reader holds the helper back.
//
// The stream's phase is the one state the policy turns on:
//   open      the helper runs: chunks are kept for readers, and the slowest can hold it back
//   draining  a stop was asked for, or the helper exited: never held back again
//   ended     no chunk will come: each reader gets what is kept, then the end or the failure

// Chunk boundaries carry no meaning in the stream, so a reader that falls behind gets all
// it has missed at once and catches up.
function joinChunks(chunks) {
  if (chunks.length === 1) return chunks[0];
  const joined = new Int16Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    joined.set(chunk, at);
    at += chunk.length;
  }
  return joined;
}

class ChunkFanout {
  // `hold` and `letGo` pause and resume what the chunks come from.
  constructor({ highWaterMark, hold, letGo }) {
    this.highWaterMark = highWaterMark;
    this.hold = hold;
    this.letGo = letGo;
    this.phase = 'open';
    this.failure = null;
    this.held = false;
    // Kept chunks, oldest first: chunks[i] is chunk number first + i, and starts[i] the
    // bytes of the stream before it.
    this.chunks = [];
    this.starts = [];
    this.first = 0;
    this.bytes = 0;
    this.readers = new Set();
    // Until a reader comes, chunks are kept for it (unless the caller takes them otherwise).
    this.joined = false;
  }

  get next() {
    return this.first + this.chunks.length;
  }

  // A new chunk; `keepForLater`: kept even though no reader has come yet.
  push(chunk, keepForLater) {
    if (this.phase === 'ended') return;
    if (this.readers.size > 0 || (keepForLater && !this.joined)) {
      this.chunks.push(chunk);
      this.starts.push(this.bytes);
    } else {
      this.first++;
    }
    this.bytes += chunk.byteLength;
    this.settle();
  }

  // Stopping or exited: the helper is never held back again, so that its pipes can close.
  drain() {
    if (this.phase === 'open') this.phase = 'draining';
    this.settle();
  }

  // A stream that cannot be read further: readers get what is kept, then this error.
  fail(error) {
    this.failure = this.failure || error;
    this.drain();
  }

  // The helper is reaped; `failure` is how its end lost audio, if it did.
  end(failure) {
    this.failure = this.failure || failure;
    this.phase = 'ended';
    this.settle();
  }

  // A new reader: an async iterator over the stream. `leave` is called when it leaves early
  // (its loop broke or threw), with whether readers remain; its return waits for what that
  // gives back.
  reader(leave) {
    const reader = { at: this.first, waiting: [], finished: false };
    this.readers.add(reader);
    this.joined = true;
    const iterator = {
      next: () =>
        new Promise((resolve, reject) => {
          reader.waiting.push({ resolve, reject });
          this.settle();
        }),
      return: async () => {
        if (this.readers.delete(reader)) {
          this.finish(reader);
          this.settle();
          await leave(this.readers.size > 0);
        }
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return iterator;
      },
    };
    return iterator;
  }

  finish(reader) {
    reader.finished = true;
    for (const w of reader.waiting.splice(0)) w.resolve({ value: undefined, done: true });
  }

  // Hands out what waiting readers can have, lets go of what no reader needs, and holds the
  // helper back while the slowest reader is more than highWaterMark behind.
  settle() {
    for (const reader of this.readers) this.serve(reader);
    const oldest = this.readers.size > 0 ? Math.min(...[...this.readers].map((r) => r.at)) : this.joined ? this.next : this.first;
    const drop = oldest - this.first;
    if (drop > 0) {
      this.chunks.splice(0, drop);
      this.starts.splice(0, drop);
      this.first = oldest;
    }
    const behind = this.chunks.length > 0 ? this.bytes - this.starts[0] : 0;
    const hold = this.phase === 'open' && behind > this.highWaterMark;
    if (hold === this.held) return;
    this.held = hold;
    if (hold) this.hold();
    else this.letGo();
  }

  serve(reader) {
    while (reader.waiting.length > 0) {
      if (reader.at < this.next) {
        const value = joinChunks(this.chunks.slice(reader.at - this.first));
        reader.at = this.next;
        reader.waiting.shift().resolve({ value, done: false });
      } else if (this.failure && !reader.finished) {
        // Every reader learns of the failure once, after everything before it.
        reader.finished = true;
        reader.waiting.shift().reject(this.failure);
        this.finish(reader);
      } else if (this.phase === 'ended' || reader.finished) {
        this.finish(reader);
      } else {
        return;
      }
    }
  }
}

module.exports = { ChunkFanout };
