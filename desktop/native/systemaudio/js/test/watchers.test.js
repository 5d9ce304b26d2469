'use strict';
// watchMic() and watchSpeakers() against the real helper under simulated processes and
// accessibility trees.

const test = require('node:test');
const assert = require('node:assert/strict');
const { watchMic, watchSpeakers } = require('..');
const { sim, until, alive, eventsOf } = require('./support');

test('watchMic reports every change of the processes that take the microphone', async () => {
  const mic = watchMic(
    sim({
      processes: { table: [{ pid: 812, parent: 640 }, { pid: 640, parent: 1 }, { pid: 2210, parent: 1 }] },
      audio: {
        processes: [
          { name: 'zoom', pid: 812, bundleId: 'us.zoom.xos' },
          { name: 'teams', pid: 2210, bundleId: 'com.microsoft.teams2', runningInput: false },
          { name: 'ghost', pidStatus: 'who?', runningInput: false },
        ],
        events: [
          { at: 0.5, process: 'teams', runningInput: true },
          { at: 1.5, process: 'zoom', runningInput: false },
          { at: 2.5, process: 'ghost', runningInput: true },
        ],
      },
    }),
  );
  const events = eventsOf(mic);
  const zoom = { pid: 812, ancestors: [640, 1], bundleId: 'us.zoom.xos' };
  const teams = { pid: 2210, ancestors: [1], bundleId: 'com.microsoft.teams2' };
  // A process whose ID cannot be read is listed without one, before the others.
  const ghost = { pid: null, ancestors: [] };
  const states = [[zoom], [zoom, teams], [teams], [ghost, teams]].map((users) => ({ event: 'mic', users }));
  await until(() => events.length > 0 && JSON.stringify(events.at(-1)) === JSON.stringify(states[3]), 15000, 'the last state');
  assert.deepEqual(await mic.stop(), { code: 0, signal: null });
  assert.ok(!alive(mic.pid));
  // One line per change, in order; a tick late enough to see two changes at once merges them.
  assert.deepEqual(events[0], states[0]);
  let at = 0;
  for (const event of events) {
    const found = states.findIndex((s, i) => i > at && JSON.stringify(s) === JSON.stringify(event));
    assert.ok(event === events[0] || found > at, `out of order: ${JSON.stringify(events)}`);
    if (event !== events[0]) at = found;
  }
});

test('watchSpeakers: permission, snapshots with typed nodes, read lines, a quitting app', async () => {
  const zoomWindow = {
    AXRole: 'AXWindow',
    AXTitle: 'Zoom Meeting',
    children: [
      { AXRole: 'AXGroup', children: [{ AXRole: 'AXStaticText', AXValue: 'Ana "the host"', AXDOMClassList: ['speaker', 'active'] }] },
      { AXRole: 'AXButton', AXDescription: 'Mute', AXDOMIdentifier: 'mute' },
    ],
  };
  const speakers = watchSpeakers(
    sim({
      accessibility: {
        trusted: [
          { at: 0, value: false },
          { at: 0.7, value: true },
        ],
        applications: [
          { pid: 812, bundle: 'us.zoom.xos', until: 2.5, windows: [zoomWindow] },
          { pid: 900, bundle: 'com.google.Chrome', windows: [{ AXRole: 'AXWindow', AXTitle: 'Inbox' }] },
        ],
      },
    }),
  );
  const events = eventsOf(speakers);
  const quitLine = (e) => e.event === 'snapshot' && e.pid === 812 && e.windows.length === 0;
  await until(() => events.some(quitLine), 15000, 'the snapshot of the quit app');
  await until(() => events.filter((e) => e.event === 'read').at(-1).pids.length === 1, 5000, 'a read line');
  assert.deepEqual(await speakers.stop(), { code: 0, signal: null });

  // Standard error repeats the ax lines; the client reports each once.
  assert.deepEqual(
    events.filter((e) => e.event === 'ax'),
    [
      { event: 'ax', trusted: false },
      { event: 'ax', trusted: true },
    ],
  );
  assert.equal(events[1].event, 'ax', 'nothing but ax while not trusted');
  assert.ok(events.every((e) => e.event !== 'raw' && e.event !== 'unknown'), JSON.stringify(events));

  const zoom = events.find((e) => e.event === 'snapshot' && e.pid === 812);
  assert.equal(zoom.app, 'zoom');
  assert.equal(zoom.windows[0].title, 'Zoom Meeting');
  assert.deepEqual(zoom.windows[0].nodes, [
    { index: 0, parent: -1, role: 'AXWindow', subrole: '', title: 'Zoom Meeting', description: '', value: '', classes: '', domIdentifier: '' },
    { index: 1, parent: 0, role: 'AXStaticText', subrole: '', title: '', description: '', value: 'Ana "the host"', classes: 'speaker active', domIdentifier: '' },
    { index: 2, parent: 0, role: 'AXButton', subrole: '', title: '', description: 'Mute', value: '', classes: '', domIdentifier: 'mute' },
  ]);
  const meet = events.filter((e) => e.event === 'snapshot' && e.pid === 900);
  assert.deepEqual(meet, [{ event: 'snapshot', app: 'meet', pid: 900, windows: [] }], 'an unchanged app is reported once');

  const reads = events.filter((e) => e.event === 'read').map((e) => e.pids);
  assert.deepEqual(reads[0], [812, 900]);
  assert.deepEqual(reads.at(-1), [900]);
  assert.equal(events.filter(quitLine).length, 1);
});
