'use strict';
// Reassembly of what the helper writes, whatever the pipes split: lines of text, and the
// capture's length-prefixed PCM chunks.

const { isUint8Array } = require('node:util').types;
const { codedError } = require('./errors');

// A chunk longer than this is taken as a corrupt length field: the stream cannot be resynced.
const MAX_CHUNK_BYTES = 64 * 1024 * 1024;

// Any Uint8Array, seen as a Buffer over the same bytes (no copy).
function asBuffer(bytes) {
  if (Buffer.isBuffer(bytes)) return bytes;
  if (isUint8Array(bytes)) return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('Expected the bytes as a Uint8Array or Buffer.');
}

// Splits a byte stream into lines at line feeds; a line is decoded only once it is whole, so
// a character split across reads arrives intact.
class LineSplitter {
  constructor() {
    this.pending = [];
  }

  push(data) {
    const bytes = asBuffer(data);
    const lines = [];
    let start = 0;
    for (let at = bytes.indexOf(0x0a); at !== -1; at = bytes.indexOf(0x0a, start)) {
      const piece = bytes.subarray(start, at);
      if (this.pending.length > 0) {
        this.pending.push(piece);
        lines.push(Buffer.concat(this.pending).toString('utf8'));
        this.pending = [];
      } else {
        lines.push(piece.toString('utf8'));
      }
      start = at + 1;
    }
    if (start < bytes.length) this.pending.push(Buffer.from(bytes.subarray(start)));
    return lines;
  }

  // The unterminated rest of the stream, if any.
  end() {
    if (this.pending.length === 0) return [];
    const rest = Buffer.concat(this.pending).toString('utf8');
    this.pending = [];
    return [rest];
  }
}

function toSamples(bytes) {
  const samples = new Int16Array(bytes.length / 2);
  Buffer.from(samples.buffer).set(bytes);
  return samples;
}

// Splits the capture's standard output into its chunks: a 4-byte little-endian length, then
// that many bytes of 16-bit little-endian mono samples.
class ChunkParser {
  constructor() {
    this.pending = [];
    this.pendingBytes = 0;
    this.need = 4;
    this.inHeader = true;
    this.error = null;
  }

  // Bytes taken but not yet handed out as a chunk, the pending chunk's header included.
  get buffered() {
    return this.pendingBytes + (this.inHeader ? 0 : 4);
  }

  push(data) {
    const bytes = asBuffer(data);
    const chunks = [];
    if (this.error) return chunks;
    let offset = 0;
    while (offset < bytes.length) {
      const take = Math.min(this.need - this.pendingBytes, bytes.length - offset);
      this.pending.push(bytes.subarray(offset, offset + take));
      this.pendingBytes += take;
      offset += take;
      if (this.pendingBytes < this.need) break;
      const whole = this.pending.length === 1 ? this.pending[0] : Buffer.concat(this.pending);
      this.pending = [];
      this.pendingBytes = 0;
      if (this.inHeader) {
        const length = whole.readUInt32LE(0);
        if (length % 2 !== 0 || length > MAX_CHUNK_BYTES) {
          this.error = codedError('bad_stream', `A PCM chunk announced ${length} bytes.`);
          return chunks;
        }
        if (length === 0) {
          chunks.push(new Int16Array(0));
          continue;
        }
        this.need = length;
        this.inHeader = false;
      } else {
        chunks.push(toSamples(whole));
        this.need = 4;
        this.inHeader = true;
      }
    }
    // Keep only copies: the reader may reuse the buffers it handed over.
    this.pending = this.pending.map((b) => Buffer.from(b));
    return chunks;
  }
}

module.exports = { LineSplitter, ChunkParser };
