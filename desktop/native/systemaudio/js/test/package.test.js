'use strict';
// The package as an application installs it: both module systems, the typings under
// `tsc --strict`, the helper found in bin/<platform>-<arch>/, and the README's quick start.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { packageDir, repoRoot, stagedPackage, scenario, runNode } = require('./support');

const client = require('..');

test('require and import give the same functions', async () => {
  const { root } = stagedPackage();
  const script = path.join(root, 'exports.mjs');
  fs.writeFileSync(
    script,
    `import * as esm from '@kelvora/system-audio';
     import { createRequire } from 'node:module';
     const cjs = createRequire(import.meta.url)('@kelvora/system-audio');
     const named = Object.keys(esm).filter((k) => k !== 'default').sort();
     console.log(JSON.stringify({ named, same: named.every((k) => esm[k] === cjs[k]), cjs: Object.keys(cjs).sort() }));`,
  );
  const result = await runNode([script], { cwd: root });
  assert.equal(result.code, 0, result.stderr);
  const { named, same, cjs } = JSON.parse(result.stdout);
  assert.deepEqual(named, cjs);
  assert.ok(same);
  assert.deepEqual(cjs, Object.keys(client).sort());
});

test('the installed package finds its own helper; helperPath names another; asar is unpacked', async () => {
  const { root, dir } = stagedPackage();
  const script = path.join(root, 'default-helper.js');
  fs.writeFileSync(
    script,
    `const { meetingWindows, helperPath } = require('@kelvora/system-audio');
     meetingWindows({ sim: ${JSON.stringify(scenario({ screen: { windows: [] } }))} })
       .then((w) => console.log(JSON.stringify({ w, path: helperPath() })));`,
  );
  const result = await runNode([script], { cwd: root });
  assert.equal(result.code, 0, result.stderr);
  const { w, path: found } = JSON.parse(result.stdout);
  assert.deepEqual(w, []);
  assert.equal(found, path.join(dir, 'bin', `${process.platform}-${process.arch}`, 'KelvoraSystemAudio'));

  assert.equal(client.helperPath({ helperPath: '/opt/x/Helper' }), '/opt/x/Helper');
  assert.equal(
    client.helperPath({ helperPath: '/Applications/K.app/Contents/Resources/app.asar/node_modules/h' }),
    '/Applications/K.app/Contents/Resources/app.asar.unpacked/node_modules/h',
  );
});

test('the manifest: exports map, files, engines, platforms', () => {
  const pkg = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
  assert.equal(pkg.name, '@kelvora/system-audio');
  assert.deepEqual(pkg.exports['.'], { types: './index.d.ts', import: './index.mjs', require: './index.js' });
  for (const file of pkg.files.filter((f) => !f.startsWith('bin'))) assert.ok(fs.existsSync(path.join(packageDir, file)), file);
  assert.ok(pkg.files.includes('bin/'));
  assert.ok(pkg.os.includes('darwin') && pkg.cpu.includes('arm64'));
  const ignored = spawnSync('git', ['check-ignore', '-q', path.join(packageDir, 'bin', 'linux-x64', 'KelvoraSystemAudio')], {
    cwd: repoRoot,
  });
  assert.equal(ignored.status, 0, 'the helper binary is never committed');
});

const tsc = process.env.KELVORA_TSC || path.join(repoRoot, 'tools', 'node', 'node_modules', '.bin', 'tsc');
const typeRoots = process.env.KELVORA_NODE_TYPES || path.join(repoRoot, 'tools', 'node', 'node_modules', '@types');

const consumer = `
import { capture, watchMic, watchSpeakers, meetingWindows, captureWindow, parseEventLine, writeWav, createWavWriter,
  LineSplitter, ChunkParser, HelperExitError,
  type Capture, type CaptureEvent, type HelperError, type SpeakerWatcherEvent, type MicWatcherEvent, type LineKind,
  type HelperEvent } from '@kelvora/system-audio';
import { once } from 'node:events';

export function describe(e: CaptureEvent): string {
  switch (e.event) {
    case 'started': return \`\${e.sampleRate} \${e.rateSource} \${e.startupMs} \${e.layout}\`;
    case 'rebuilt':
      return e.reason === 'measured_rate_mismatch' ? \`\${e.previousSampleRate} \${e.measuredRate}\` : \`\${e.gapMs} \${e.tapBuffers}\`;
    case 'rate_checked': return e.outcome === 'agrees' ? String(e.measuredRate) : e.outcome;
    case 'status': return String((e.readerHeldMs ?? 0) + e.silentForMs + e.rebuilds);
    case 'padding': return String(e.droppedSettlingFrames + e.sampleRate);
    case 'warning': case 'error': return e.code + e.message;
    case 'stopped': return e.event;
    case 'raw': return e.line;
    case 'unknown': return e.name + JSON.stringify(e.data);
    default: { const never: never = e; return never; }
  }
}

export function speakers(e: SpeakerWatcherEvent): string {
  switch (e.event) {
    case 'ax': return String(e.trusted);
    case 'snapshot': return e.app + e.windows.map((w) => w.title + w.nodes.map((n) => n.parent + n.role + n.value + n.classes + n.domIdentifier).join()).join();
    case 'read': return e.pids.join();
    case 'error': return e.code;
    case 'raw': case 'unknown': return e.line;
    default: { const never: never = e; return never; }
  }
}

export function mic(e: MicWatcherEvent): number {
  return e.event === 'mic' ? e.users.reduce((n, u) => n + (u.pid ?? 0) + u.ancestors.length + (u.bundleId?.length ?? 0), 0) : 0;
}

// Every way of adding and removing a listener is typed for each event.
export function listen(audio: Capture): void {
  const onChunk = (c: Int16Array): void => void c.length;
  audio.once('chunk', onChunk);
  audio.off('chunk', onChunk);
  audio.removeListener('chunk', onChunk);
  audio.addListener('exit', (s) => s.signal);
  audio.prependListener('event', (e) => describe(e));
  audio.prependOnceListener('chunk', (c) => c[0]);
  audio.once('event', (e) => describe(e));
  watchMic().once('event', mic).off('exit', () => {});
}

// A kind chosen at run time reads as any event.
export function anyKind(line: string, kind: LineKind): string {
  const e: HelperEvent = parseEventLine(line, kind);
  return e.event;
}

export function frames(bytes: Uint8Array): number {
  const lines: string[] = new LineSplitter().push(bytes);
  const chunks: Int16Array[] = new ChunkParser().push(bytes.subarray(1));
  return lines.length + chunks.length;
}

export async function failures(): Promise<string> {
  const audio = capture();
  const [status] = await once(audio, 'exit');
  void status;
  try {
    await writeWav('c.wav', audio);
  } catch (e) {
    if (e instanceof HelperExitError) {
      const why: 'helper_crashed' | 'truncated_stream' = e.code;
      const signal: NodeJS.Signals | null = e.signal;
      const code: number | null = e.exitCode;
      return why + signal + code + e.status.code;
    }
    if ((e as HelperError).code === 'helper_timeout') return String((e as HelperError).timeoutMs);
  }
  void new HelperExitError('helper_crashed', 'a test double', { code: null, signal: 'SIGSEGV' });
  const windows = await meetingWindows({ timeoutMs: 2000 });
  await captureWindow(windows[0].id, { expectTitle: '--watch-mic', timeoutMs: 500 });
  return '';
}

export async function main(): Promise<void> {
  const audio = capture({ sim: 'scenario.json', highWaterMark: 65536 });
  audio.on('event', (e) => console.log(describe(e)));
  audio.on('chunk', (c: Int16Array) => c.length);
  audio.on('exit', (s) => s.code);
  for await (const chunk of audio) { const first: number | undefined = chunk[0]; void first; }
  const status = await audio.stop(1000);
  const code: number | null = status.code;
  void code;
  watchMic({ env: { ...process.env } }).on('event', mic);
  watchSpeakers().on('event', speakers);
  const windows = await meetingWindows();
  const image = await captureWindow(windows[0].id, { expectTitle: windows[0].title, maxSide: 800, thumbOnly: false });
  const gray: Buffer = image.gray;
  const jpeg: Buffer | undefined = image.jpeg;
  void gray; void jpeg;
  try { await captureWindow(1, { expectTitle: 'x' }); } catch (e) { console.log((e as HelperError).code); }
  console.log(describe(parseEventLine('{"event":"stopped"}')), speakers(parseEventLine('{}', 'speakers')));
  const wav = createWavWriter('a.wav');
  wav.write(new Int16Array(4));
  await wav.close();
  const samples: number = await writeWav('b.wav', capture());
  void samples;
}
`;

// Mistakes the typings must catch.
const mistakes = `
import { capture, captureWindow, meetingWindows, LineSplitter, type CaptureEvent } from '@kelvora/system-audio';
export function f(e: CaptureEvent): number {
  if (e.event === 'status') return e.readerHeldMs + 1;
  if (e.event === 'rate_checked' && e.outcome === 'unsteady') return e.measuredRate;
  return 0;
}
capture({ sim: 42 });
captureWindow(1, {});
capture().once('chunk', (c: string) => c);
capture().on('chunks', () => {});
meetingWindows({ timeoutMs: '5' });
new LineSplitter().push('text');
export function g(e: CaptureEvent): boolean {
  return e.event === 'rebuilt' && e.reason === 'a_reason_never_written';
}
`;

function typecheck(root, files) {
  fs.writeFileSync(
    path.join(root, 'tsconfig.json'),
    JSON.stringify({
      compilerOptions: {
        strict: true,
        noEmit: true,
        target: 'es2022',
        module: 'nodenext',
        moduleResolution: 'nodenext',
        typeRoots: [typeRoots],
        types: ['node'],
      },
      files,
    }),
  );
  return spawnSync(tsc, ['-p', root], { cwd: root, encoding: 'utf8' });
}

test('the typings type-check a consumer under tsc --strict, as CommonJS and as an ES module', (t) => {
  if (!fs.existsSync(tsc)) {
    t.skip(`no TypeScript compiler at ${tsc} (run scripts/install-deps.sh)`);
    return;
  }
  const { root } = stagedPackage();
  fs.writeFileSync(path.join(root, 'consumer.cts'), consumer);
  fs.writeFileSync(path.join(root, 'consumer.mts'), consumer + '\nawait main();\n');
  fs.writeFileSync(path.join(root, 'mistakes.mts'), mistakes);
  // One compiler run (it is slow): the consumers are clean, each mistake is caught.
  const result = typecheck(root, ['consumer.cts', 'consumer.mts', 'mistakes.mts']);
  const errors = result.stdout.split('\n').filter((l) => /error TS/.test(l));
  assert.ok(errors.every((l) => l.startsWith('mistakes.mts')), result.stdout + result.stderr);
  // One error on each line of a mistake, none elsewhere.
  assert.deepEqual(
    errors.map((l) => l.match(/\((\d+),\d+\): error (TS\d+)/).slice(1).join(' ')),
    ['4 TS18048', '5 TS2339', '8 TS2322', '9 TS2345', '10 TS2769', '11 TS2769', '12 TS2322', '13 TS2345', '15 TS2367'],
    result.stdout,
  );
});

test("the README's quick start records a WAV file", async () => {
  const readme = fs.readFileSync(path.join(packageDir, 'README.md'), 'utf8');
  const code = readme.split('## Quick start')[1].match(/```js\n([\s\S]*?)```/)[1];
  assert.equal(code.trim().split('\n').length, 5, code);
  assert.match(code, /10_000/);
  const { root } = stagedPackage();
  const script = path.join(root, 'quick-start.mjs');
  // Two seconds instead of ten, from a simulated sine.
  const world = scenario({ audio: { tap: { signal: { kind: 'sine', frequency: 1000, level: 0.5 } } } });
  assert.match(code, /capture\(\)/);
  fs.writeFileSync(script, code.replace('10_000', '2_000').replace('capture()', `capture({ sim: ${JSON.stringify(world)} })`));
  const result = await runNode([script], { cwd: root });
  assert.equal(result.code, 0, result.stderr);
  assert.match(result.stderr, /event: 'started'/);
  assert.match(result.stderr, /event: 'stopped'/);

  const wav = fs.readFileSync(path.join(root, 'system-audio.wav'));
  assert.equal(wav.toString('ascii', 0, 4), 'RIFF');
  assert.equal(wav.readUInt32LE(4), wav.length - 8);
  assert.equal(wav.toString('ascii', 8, 16), 'WAVEfmt ');
  assert.deepEqual([wav.readUInt16LE(20), wav.readUInt16LE(22), wav.readUInt32LE(24), wav.readUInt16LE(34)], [1, 1, 16000, 16]);
  assert.equal(wav.toString('ascii', 36, 40), 'data');
  assert.equal(wav.readUInt32LE(40), wav.length - 44);
  // The recording runs from the helper's start to the stop; a slow start shortens it.
  const seconds = (wav.length - 44) / 32000;
  assert.ok(seconds > 0.15 && seconds < 4, `${seconds} s`);
  // A sine of 1 kHz at 16 kHz: sixteen samples a period.
  const samples = new Int16Array(wav.buffer.slice(wav.byteOffset + 44 + 1600, wav.byteOffset + 44 + 4800));
  let crossings = 0;
  for (let i = 1; i < samples.length; i++) if (samples[i - 1] < 0 && samples[i] >= 0) crossings++;
  assert.ok(Math.abs(crossings - 100) <= 2, `${crossings} rising zero crossings in 0.1 s`);
});
