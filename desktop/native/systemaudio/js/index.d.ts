/// <reference types="node" />
// Types of @kelvora/system-audio: every line the KelvoraSystemAudio helper writes, as a union
// discriminated on `event`, and the client's functions. The events' fields are those of
// lib/event-shapes.js, which the test suite compares with these declarations.

import { EventEmitter } from 'node:events';

/** The PCM stream's sample rate: 16 kHz mono, signed 16-bit samples. */
export declare const SAMPLE_RATE: 16000;

// ---- lines every stream can carry --------------------------------------------------------

/** A line that is not a JSON object with an `event` name. */
export interface RawLine {
  event: 'raw';
  line: string;
}

/** A JSON line whose event, or the fields of whose event, this client does not know. */
export interface UnknownLine {
  event: 'unknown';
  name: string;
  data: { event: string; [key: string]: unknown };
  line: string;
}

export type Unparsed = RawLine | UnknownLine;

// ---- capture mode (standard error) -------------------------------------------------------

export type TapLayoutName = 'interleaved' | 'planar' | 'unknown';
export type RateSource = 'stream' | 'aggregate' | 'output' | 'tap';
export type RebuildReason =
  | 'default_output_changed'
  | 'output_device_lost'
  | 'output_format_changed'
  | 'aggregate_rate_changed'
  | 'tap_format_changed'
  | 'stream_format_changed'
  | 'io_stalled'
  | 'unknown';

/** The rates the delivered rate was chosen from; 0 where a rate is unreadable or unusable. */
export interface RateCandidates {
  rateSource: RateSource;
  streamRate: number;
  aggregateRate: number;
  outputRate: number;
}

interface GraphFields {
  /** The rate the tap is taken to deliver at, in Hz. */
  sampleRate: number;
  tapSampleRate: number;
  channels: number;
  tapBufferIndex: number;
  /** How the tap's buffers were found to be laid out in the first buffer with frames. */
  layout: TapLayoutName;
  /** How the tap's format says they are laid out. */
  formatLayout: 'interleaved' | 'planar';
  tapBuffers: number;
}

/** The first device graph delivered its first frames. */
export interface StartedEvent extends GraphFields, RateCandidates {
  event: 'started';
  startupMs: number;
}

/** A device graph rebuilt after a device change delivered its first frames. */
export interface DeviceRebuiltEvent extends GraphFields, RateCandidates {
  event: 'rebuilt';
  /** A reason this client does not know makes the line an `unknown` event. */
  reason: RebuildReason;
  /** Milliseconds of silence that filled the rebuild's gap. */
  gapMs: number;
}

/** The tap was measured to deliver at another rate; conversion switched to it. */
export interface RateRebuiltEvent extends Omit<RateCandidates, 'rateSource'> {
  event: 'rebuilt';
  reason: 'measured_rate_mismatch';
  sampleRate: number;
  previousSampleRate: number;
  measuredRate: number;
  tapSampleRate: number;
  gapMs: number;
  rateSource: 'measured';
}

export type RebuiltEvent = DeviceRebuiltEvent | RateRebuiltEvent;

export type RateCheckedEvent =
  | { event: 'rate_checked'; outcome: 'agrees'; sampleRate: number; measuredRate: number }
  | { event: 'rate_checked'; outcome: 'unsteady'; sampleRate: number };

/** I/O counters of the last interval (30 s). */
export interface StatusEvent {
  event: 'status';
  callbacks: number;
  emptyCallbacks: number;
  frames: number;
  silentFrames: number;
  paddedFrames: number;
  convertErrors: number;
  droppedFrames: number;
  silentForMs: number;
  rebuilds: number;
  /**
   * Milliseconds the helper waited for a slow reader of the PCM stream (the stream carries
   * silence for that time); absent from older helpers.
   */
  readerHeldMs?: number;
}

/** Timeline counters of the last window (10 s). */
export interface PaddingEvent {
  event: 'padding';
  frames: number;
  paddedFrames: number;
  settlingFrames: number;
  droppedFrames: number;
  droppedSettlingFrames: number;
  sampleRate: number;
}

export type WarningCode = 'stream_usage_unset' | 'silent_input' | 'output_failed';
export type CaptureErrorCode =
  | 'unsupported_os'
  | 'no_output_device'
  | 'tcc_denied'
  | 'tap_create_failed'
  | 'aggregate_create_failed'
  | 'format_unavailable'
  | 'tap_stream_missing'
  | 'converter_failed'
  | 'ioproc_failed'
  | 'device_start_failed'
  | 'internal'
  | 'no_io'
  | 'rebuild_loop'
  | 'simulation_invalid';

/** A condition the capture goes on after. */
export interface WarningEvent {
  event: 'warning';
  code: WarningCode | (string & {});
  message: string;
}

/** The failure that ends the helper (exit status 1; 2 for a bad simulation scenario). */
export interface HelperErrorEvent {
  event: 'error';
  code: CaptureErrorCode | (string & {});
  message: string;
}

export interface StoppedEvent {
  event: 'stopped';
}

export type CaptureEvent =
  | StartedEvent
  | RebuiltEvent
  | RateCheckedEvent
  | StatusEvent
  | PaddingEvent
  | WarningEvent
  | HelperErrorEvent
  | StoppedEvent
  | Unparsed;

// ---- microphone watcher (standard error) -------------------------------------------------

export interface MicUser {
  /** null when the process's ID could not be read. */
  pid: number | null;
  /** Parent process IDs, nearest first. */
  ancestors: number[];
  bundleId?: string;
}

export interface MicEvent {
  event: 'mic';
  users: MicUser[];
}

export type MicWatcherEvent = MicEvent | HelperErrorEvent | Unparsed;

// ---- speaker watcher (standard output) ---------------------------------------------------

export type MeetingApp = 'zoom' | 'teams' | 'meet';

export interface AxEvent {
  event: 'ax';
  trusted: boolean;
}

/** One element of a meeting window's accessibility tree. */
export interface AXNode {
  /** Its position in the window's `nodes`. */
  index: number;
  /** Position of the nearest recorded ancestor, or -1. */
  parent: number;
  role: string;
  subrole: string;
  title: string;
  description: string;
  /** Only for static texts; empty otherwise. */
  value: string;
  /** The DOM class list joined with spaces. */
  classes: string;
  domIdentifier: string;
}

export interface SpeakerWindow {
  title: string;
  nodes: AXNode[];
}

export interface SnapshotEvent {
  event: 'snapshot';
  app: MeetingApp;
  pid: number;
  /** Empty when the application has no meeting window, or has quit. */
  windows: SpeakerWindow[];
}

export interface ReadEvent {
  event: 'read';
  /** The meeting applications read in this tick, ascending. */
  pids: number[];
}

export type SpeakerWatcherEvent = AxEvent | SnapshotEvent | ReadEvent | HelperErrorEvent | Unparsed;

// ---- meeting windows and window capture (standard output) --------------------------------

export interface MeetingWindow {
  id: number;
  bundleId: string;
  title: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface WindowsEvent {
  event: 'windows';
  windows: MeetingWindow[];
}

export interface CapturedWindow {
  width: number;
  height: number;
  /** 9 x 8 grey levels, top row first: 72 bytes. */
  gray: Buffer;
  /** Absent with thumbOnly. */
  jpeg?: Buffer;
}

export interface CaptureLineEvent extends CapturedWindow {
  event: 'capture';
}

export type SnapshotErrorCode =
  | 'no_permission'
  | 'bad_arguments'
  | 'no_window'
  | 'window_changed'
  | 'capture_failed';

export interface SnapshotErrorEvent {
  event: 'error';
  code: SnapshotErrorCode | (string & {});
}

export type WindowsLineEvent = WindowsEvent | CaptureLineEvent | SnapshotErrorEvent | Unparsed;

export type HelperEvent = CaptureEvent | MicWatcherEvent | SpeakerWatcherEvent | WindowsLineEvent;

/** Which stream's lines parseEventLine reads. */
export type LineKind = 'capture' | 'mic' | 'speakers' | 'windows';

// ---- the client --------------------------------------------------------------------------

/**
 * Options every function takes. Each option is checked before a helper starts: a value of
 * the wrong type throws (or rejects with) a TypeError, one out of range a RangeError, each
 * naming the option, with `code` "bad_arguments".
 */
export interface HelperOptions {
  /**
   * The helper binary (a non-empty path); default bin/<platform>-<arch>/KelvoraSystemAudio in
   * this package. A path inside app.asar is read in app.asar.unpacked.
   */
  helperPath?: string;
  /**
   * A simulation scenario file (a non-empty path; null: none), passed to the helper as
   * KELVORA_SIM. This is the only way a scenario reaches the helper: a KELVORA_SIM in `env`
   * or process.env is dropped.
   */
  sim?: string | null;
  /** The helper's environment; default process.env (without KELVORA_SIM). */
  env?: NodeJS.ProcessEnv;
  /** The helper's working directory (a non-empty path). */
  cwd?: string;
}

export interface CaptureOptions extends HelperOptions {
  /**
   * Bytes of audio the slowest reader may have left untaken before the helper is held back:
   * a whole number, 1 or more; default 1 MiB.
   */
  highWaterMark?: number;
}

export interface OneShotOptions extends HelperOptions {
  /**
   * Milliseconds the helper may take, above 0; default 10000 (Infinity: no limit). A helper
   * still running then is killed and the call rejects with the code "helper_timeout", within
   * half a second of the limit whatever holds the helper's pipes.
   */
  timeoutMs?: number;
}

export interface ExitStatus {
  code: number | null;
  signal: NodeJS.Signals | null;
}

/** Codes of the errors the client itself raises. */
export type ClientErrorCode =
  | 'helper_missing'
  | 'helper_timeout'
  | 'unexpected_output'
  | 'bad_stream'
  | 'helper_crashed'
  | 'truncated_stream'
  | 'bad_arguments';

/** An Error from the client or the helper's error line; `code` is the helper's code. */
export interface HelperError extends Error {
  code: SnapshotErrorCode | CaptureErrorCode | ClientErrorCode | (string & {});
  exitCode?: number | null;
  signal?: NodeJS.Signals | null;
  /** With "helper_timeout": the time limit that passed. */
  timeoutMs?: number;
}

/**
 * The capture helper ended in a way that lost audio: the iteration throws it (and writeWav
 * rejects with it) after every whole chunk has been handed out.
 */
export declare class HelperExitError extends Error {
  constructor(code: 'helper_crashed' | 'truncated_stream', message: string, status: ExitStatus);
  /**
   * "helper_crashed": ended by a signal the client did not send (SIGTERM from stop() and
   * SIGKILL after its timeout are the client's own); "truncated_stream": the stream ended
   * inside a chunk, when the client had not asked for the end (the last chunk of a stop may
   * be cut: it is dropped).
   */
  readonly code: 'helper_crashed' | 'truncated_stream';
  readonly exitCode: number | null;
  readonly signal: NodeJS.Signals | null;
  /** The same exit status as `exited`. */
  readonly status: ExitStatus;
}

// Listeners are typed for each event under every EventEmitter method that adds or removes one.
export interface HelperProcess<E> extends EventEmitter {
  readonly pid: number | undefined;
  readonly running: boolean;
  /**
   * Resolves once the helper has exited and everything it wrote has been delivered (or,
   * when a process it left behind holds its pipes, half a second after the exit at most).
   */
  readonly exited: Promise<ExitStatus>;
  /**
   * Stops the helper: its lifeline is cut (it stops as on SIGTERM, with status 0), SIGTERM
   * follows 250 ms later if it still runs, SIGKILL after timeoutMs (milliseconds from 0,
   * default 5000, Infinity: never). Resolves with the exit status; a timeoutMs that is not
   * such a number rejects with a TypeError or RangeError and sends nothing.
   */
  stop(timeoutMs?: number): Promise<ExitStatus>;
  on(name: 'event', listener: (event: E) => void): this;
  on(name: 'exit', listener: (status: ExitStatus) => void): this;
  once(name: 'event', listener: (event: E) => void): this;
  once(name: 'exit', listener: (status: ExitStatus) => void): this;
  off(name: 'event', listener: (event: E) => void): this;
  off(name: 'exit', listener: (status: ExitStatus) => void): this;
  addListener(name: 'event', listener: (event: E) => void): this;
  addListener(name: 'exit', listener: (status: ExitStatus) => void): this;
  removeListener(name: 'event', listener: (event: E) => void): this;
  removeListener(name: 'exit', listener: (status: ExitStatus) => void): this;
  prependListener(name: 'event', listener: (event: E) => void): this;
  prependListener(name: 'exit', listener: (status: ExitStatus) => void): this;
  prependOnceListener(name: 'event', listener: (event: E) => void): this;
  prependOnceListener(name: 'exit', listener: (status: ExitStatus) => void): this;
}

/**
 * System-audio capture. Iterating it yields the PCM stream: each step hands out everything
 * queued since the last, joined into one Int16Array. Every iteration (a loop, writeWav) is a
 * reader of its own that gets the whole stream from where it joined; the slowest holds the
 * helper back, and the last to leave early stops it. 'chunk' listeners get every chunk the
 * helper writes as it arrives.
 */
export interface Capture extends HelperProcess<CaptureEvent>, AsyncIterable<Int16Array> {
  on(name: 'event', listener: (event: CaptureEvent) => void): this;
  on(name: 'exit', listener: (status: ExitStatus) => void): this;
  on(name: 'chunk', listener: (chunk: Int16Array) => void): this;
  once(name: 'event', listener: (event: CaptureEvent) => void): this;
  once(name: 'exit', listener: (status: ExitStatus) => void): this;
  once(name: 'chunk', listener: (chunk: Int16Array) => void): this;
  off(name: 'event', listener: (event: CaptureEvent) => void): this;
  off(name: 'exit', listener: (status: ExitStatus) => void): this;
  off(name: 'chunk', listener: (chunk: Int16Array) => void): this;
  addListener(name: 'event', listener: (event: CaptureEvent) => void): this;
  addListener(name: 'exit', listener: (status: ExitStatus) => void): this;
  addListener(name: 'chunk', listener: (chunk: Int16Array) => void): this;
  removeListener(name: 'event', listener: (event: CaptureEvent) => void): this;
  removeListener(name: 'exit', listener: (status: ExitStatus) => void): this;
  removeListener(name: 'chunk', listener: (chunk: Int16Array) => void): this;
  prependListener(name: 'event', listener: (event: CaptureEvent) => void): this;
  prependListener(name: 'exit', listener: (status: ExitStatus) => void): this;
  prependListener(name: 'chunk', listener: (chunk: Int16Array) => void): this;
  prependOnceListener(name: 'event', listener: (event: CaptureEvent) => void): this;
  prependOnceListener(name: 'exit', listener: (status: ExitStatus) => void): this;
  prependOnceListener(name: 'chunk', listener: (chunk: Int16Array) => void): this;
  [Symbol.asyncIterator](): AsyncIterator<Int16Array>;
}

export type MicWatcher = HelperProcess<MicWatcherEvent>;
export type SpeakerWatcher = HelperProcess<SpeakerWatcherEvent>;

export interface CaptureWindowOptions extends OneShotOptions {
  /** The title the window must have before and after the capture. */
  expectTitle: string;
  /**
   * The longest side of the image in points: a whole number from 64 to 16384 (the helper
   * would take a smaller one as its default, so it is refused); default 1600.
   */
  maxSide?: number;
  /** Only the 72-byte grey thumbnail, no JPEG. */
  thumbOnly?: boolean;
}

export declare function capture(options?: CaptureOptions): Capture;
export declare function watchMic(options?: HelperOptions): MicWatcher;
export declare function watchSpeakers(options?: HelperOptions): SpeakerWatcher;
export declare function meetingWindows(options?: OneShotOptions): Promise<MeetingWindow[]>;
/** `id`: a window ID from meetingWindows(), a whole number from 0 to 4294967295. */
export declare function captureWindow(id: number, options: CaptureWindowOptions): Promise<CapturedWindow>;

/** Where the client looks for the helper with these options. */
export declare function helperPath(options?: HelperOptions): string;

export declare function parseEventLine(line: string, kind: 'capture'): CaptureEvent;
export declare function parseEventLine(line: string, kind: 'mic'): MicWatcherEvent;
export declare function parseEventLine(line: string, kind: 'speakers'): SpeakerWatcherEvent;
export declare function parseEventLine(line: string, kind: 'windows'): WindowsLineEvent;
export declare function parseEventLine(line: string): CaptureEvent;
export declare function parseEventLine(line: string, kind: LineKind): HelperEvent;

export declare class LineSplitter {
  /** The whole lines completed by these bytes (any Uint8Array; the bytes are not kept). */
  push(bytes: Uint8Array): string[];
  /** The unterminated rest, if any. */
  end(): string[];
}

export declare class ChunkParser {
  /** The chunks completed by these bytes (any Uint8Array; the bytes are not kept). */
  push(bytes: Uint8Array): Int16Array[];
  /** Set once a chunk's length cannot be right; nothing more is parsed. */
  readonly error: HelperError | null;
  readonly buffered: number;
}

/**
 * The 44-byte header of a mono 16-bit WAV file with dataBytes of samples (a whole number from
 * 0; beyond 4 GiB the sizes hold their largest value) at sampleRate (a whole number from 1 to
 * 2147483647; default 16000).
 */
export declare function wavHeader(dataBytes: number, sampleRate?: number): Buffer;

export interface WavWriter {
  /** Appends the samples (an Int16Array). */
  write(samples: Int16Array): void;
  readonly samples: number;
  /** Completes the header and closes the file. */
  close(): Promise<void>;
}

export declare function createWavWriter(file: string): WavWriter;
/** Records every chunk into a WAV file; resolves with the number of samples. */
export declare function writeWav(file: string, chunks: AsyncIterable<Int16Array> | Iterable<Int16Array>): Promise<number>;
