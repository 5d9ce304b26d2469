// ES module entry: the CommonJS entry's functions under their names.
import client from './index.js';

export const {
  SAMPLE_RATE,
  HelperExitError,
  capture,
  watchMic,
  watchSpeakers,
  meetingWindows,
  captureWindow,
  helperPath,
  parseEventLine,
  LineSplitter,
  ChunkParser,
  wavHeader,
  createWavWriter,
  writeWav,
} = client;
export default client;
