'use strict';
// capture() on a real sound server: a private PulseAudio server with a null sink, started for
// this suite and ended with it, plays a tone that the capture must hear.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { capture, wavHeader } = require('..');
const { builtHelper, scratch, until, eventsOf } = require('./support');

const has = (program) => spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;

async function startServer(t) {
  const dir = fs.mkdtempSync(path.join(scratch, 'pulse-'));
  for (const sub of ['runtime', 'state', 'home/.config/pulse']) fs.mkdirSync(path.join(dir, sub), { recursive: true });
  const socket = path.join(dir, 'runtime', 'native');
  fs.writeFileSync(
    path.join(dir, 'server.pa'),
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}\n` +
      'load-module module-null-sink sink_name=kelvora_test rate=48000 channels=2\n' +
      'set-default-sink kelvora_test\n',
  );
  const env = { ...process.env };
  for (const name of ['PULSE_SERVER', 'DBUS_SESSION_BUS_ADDRESS', 'DISPLAY']) delete env[name];
  Object.assign(env, {
    HOME: path.join(dir, 'home'),
    XDG_CONFIG_HOME: path.join(dir, 'home', '.config'),
    XDG_RUNTIME_DIR: path.join(dir, 'runtime'),
    PULSE_RUNTIME_PATH: path.join(dir, 'runtime'),
    PULSE_STATE_PATH: path.join(dir, 'state'),
  });
  // --exit-idle-time: a server this suite fails to end goes by itself.
  const server = spawn(
    'pulseaudio',
    ['-n', '--daemonize=no', '--system=no', '--exit-idle-time=30', '--use-pid-file=no', '--realtime=no',
      '--high-priority=no', '--log-target=stderr', '-F', path.join(dir, 'server.pa')],
    { env, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let log = '';
  server.stderr.on('data', (b) => (log += b));
  const ended = new Promise((r) => server.on('close', r));
  t.after(async () => {
    server.kill('SIGTERM');
    await ended;
  });
  const clientEnv = { ...process.env, PULSE_SERVER: `unix:${socket}` };
  try {
    await until(() => spawnSync('pactl', ['info'], { env: clientEnv }).status === 0, 15000, 'the sound server');
  } catch {
    return { error: `the private PulseAudio server did not start: ${log}` };
  }
  return { env: clientEnv };
}

function toneFile() {
  const rate = 48000;
  const samples = new Int16Array(rate * 2);
  for (let i = 0; i < samples.length; i++) samples[i] = Math.round(12000 * Math.sin((2 * Math.PI * 1000 * i) / rate));
  const file = path.join(scratch, 'tone.wav');
  fs.writeFileSync(file, Buffer.concat([wavHeader(samples.byteLength, rate), Buffer.from(samples.buffer)]));
  return file;
}

test('capture hears what a real sound server plays', async (t) => {
  if (!['pulseaudio', 'pactl', 'paplay'].every(has)) {
    t.skip('no PulseAudio here');
    return;
  }
  const server = await startServer(t);
  if (server.error) {
    t.skip(server.error);
    return;
  }
  const audio = capture({ helperPath: builtHelper, env: server.env });
  const events = eventsOf(audio);
  let peak = 0;
  let samples = 0;
  let player;
  const done = (async () => {
    for await (const chunk of audio) {
      samples += chunk.length;
      for (const s of chunk) peak = Math.max(peak, Math.abs(s));
    }
  })();
  await until(() => events.some((e) => e.event === 'started' || e.event === 'error'), 15000, 'started');
  assert.equal(events[0].event, 'started', JSON.stringify(events));
  player = spawn('paplay', [toneFile()], { env: server.env, stdio: 'ignore' });
  const played = new Promise((r) => player.on('close', r));
  await until(() => peak > 4000, 20000, 'the tone in the capture');
  assert.deepEqual(await audio.stop(), { code: 0, signal: null });
  await done;
  player.kill();
  await played;
  assert.equal(events.at(-1).event, 'stopped', JSON.stringify(events));
  assert.ok(samples > 0);
});
