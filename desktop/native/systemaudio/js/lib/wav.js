'use strict';
// WAV files of the capture's stream: the header, a writer that fills in the sizes on close,
// and a recorder for any iterable of chunks.

const fs = require('node:fs');
const { codedError } = require('./errors');
const { checkFile, checkWavHeader, checkSamples, checkChunks } = require('./options');

const SAMPLE_RATE = 16000;

// The 44-byte header of a 16 kHz mono 16-bit PCM WAV file holding dataBytes of samples.
function wavHeader(dataBytes, sampleRate = SAMPLE_RATE) {
  checkWavHeader(dataBytes, sampleRate);
  const h = Buffer.alloc(44);
  h.write('RIFF', 0, 'ascii');
  h.writeUInt32LE(Math.min(36 + dataBytes, 0xffffffff), 4);
  h.write('WAVE', 8, 'ascii');
  h.write('fmt ', 12, 'ascii');
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20); // PCM
  h.writeUInt16LE(1, 22); // mono
  h.writeUInt32LE(sampleRate, 24);
  h.writeUInt32LE(sampleRate * 2, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36, 'ascii');
  h.writeUInt32LE(Math.min(dataBytes, 0xffffffff), 40);
  return h;
}

function sampleBytes(samples) {
  return Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
}

// Writes chunks as they come and fills in the header's sizes on close().
function createWavWriter(file) {
  checkFile(file);
  let dataBytes = 0;
  let closed = false;
  let failure = null;
  const noteFailure = (promise) => {
    promise.catch((error) => {
      failure = failure || error;
    });
    return promise;
  };
  const opened = fs.promises.open(file, 'w');
  let chain = noteFailure(opened.then((fh) => fh.write(wavHeader(0), 0, 44, 0)));
  return {
    write(samples) {
      if (closed) throw codedError('ERR_WAV_CLOSED', 'The WAV writer is closed.');
      // A file that cannot be written ends the recording rather than losing it quietly.
      if (failure) throw failure;
      checkSamples(samples);
      const bytes = Buffer.from(sampleBytes(samples));
      const position = 44 + dataBytes;
      dataBytes += bytes.length;
      chain = noteFailure(chain.then(() => opened).then((fh) => fh.write(bytes, 0, bytes.length, position)));
    },
    get samples() {
      return dataBytes / 2;
    },
    async close() {
      if (closed) return;
      closed = true;
      const fh = await opened;
      try {
        await chain;
        await fh.write(wavHeader(dataBytes), 0, 44, 0);
      } finally {
        await fh.close();
      }
    },
  };
}

// Records every chunk of an iterable (a capture) into a WAV file; resolves with the number
// of samples once the iterable has ended and the file is complete.
async function writeWav(file, chunks) {
  checkChunks(chunks);
  const wav = createWavWriter(file);
  try {
    for await (const chunk of chunks) wav.write(chunk);
  } finally {
    await wav.close();
  }
  return wav.samples;
}

module.exports = { SAMPLE_RATE, wavHeader, createWavWriter, writeWav };
