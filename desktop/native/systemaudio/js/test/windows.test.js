'use strict';
// meetingWindows() and captureWindow() against the real helper under a simulated screen:
// the listing, the images, every error line as a rejection with its code, titles that look
// like options, and the time limit.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { meetingWindows, captureWindow } = require('..');
const { sim, fakeHelper, tempFile, alive, within } = require('./support');

const zoom = {
  id: 812,
  bundleId: 'us.zoom.xos',
  title: 'Zoom Meeting — "Q3" \\ review',
  frame: { x: -12.7, y: 38, width: 1280, height: 762 },
  picture: { columns: [[0, 0, 0], [255, 255, 255]] },
};
const screen = (windows, extra = {}) => sim({ screen: { windows, ...extra } });

test('meetingWindows lists the meeting windows with their frames', async () => {
  const windows = await meetingWindows(
    screen([zoom, { id: 813, bundleId: 'com.apple.Safari', title: 'Meet', frame: { width: 800, height: 600 } }]),
  );
  assert.deepEqual(windows, [
    { id: 812, bundleId: 'us.zoom.xos', title: zoom.title, x: -12, y: 38, width: 1280, height: 762 },
  ]);
  assert.deepEqual(await meetingWindows(screen([])), []);
});

test('captureWindow gives the JPEG and the 72-byte grey thumbnail as bytes', async () => {
  const image = await captureWindow(812, { ...screen([zoom]), expectTitle: zoom.title, maxSide: 640 });
  assert.deepEqual(Object.keys(image).sort(), ['gray', 'height', 'jpeg', 'width']);
  assert.equal(image.width, 640);
  assert.equal(image.height, 381);
  assert.ok(Buffer.isBuffer(image.jpeg) && Buffer.isBuffer(image.gray));
  assert.deepEqual([...image.jpeg.subarray(0, 2)], [0xff, 0xd8]);
  assert.deepEqual([...image.jpeg.subarray(-2)], [0xff, 0xd9]);
  assert.equal(image.gray.length, 72);
  // Black left half, white right half, in every row.
  for (let row = 0; row < 8; row++) {
    assert.ok(image.gray[row * 9] < 64 && image.gray[row * 9 + 8] > 192, `row ${row}`);
  }

  const thumb = await captureWindow(812, { ...screen([zoom]), expectTitle: zoom.title, thumbOnly: true });
  assert.deepEqual(thumb.jpeg, undefined);
  assert.deepEqual([thumb.width, thumb.height], [144, 86]);
  assert.deepEqual(thumb.gray, image.gray);
});

test('every error line rejects with its code', async (t) => {
  const cases = [
    ['no permission', screen([zoom], { permission: false }), 812, zoom.title, 'no_permission'],
    ['empty expected title', screen([zoom]), 812, '', 'bad_arguments'],
    ['no such window', screen([zoom]), 999, zoom.title, 'no_window'],
    ['not a meeting app', screen([{ ...zoom, bundleId: 'com.apple.Safari' }]), 812, zoom.title, 'no_window'],
    ['title changed before', screen([zoom]), 812, 'Zoom Meeting', 'window_changed'],
    ['closed during the capture', screen([{ ...zoom, changes: [{ after: 'capture', closed: true }] }]), 812, zoom.title, 'window_changed'],
    ['screenshot fails', screen([{ ...zoom, captureError: 'gone' }]), 812, zoom.title, 'capture_failed'],
    ['check after the capture refused', screen([zoom], { refuseListings: [2] }), 812, zoom.title, 'no_permission'],
  ];
  for (const [name, options, id, expectTitle, code] of cases) {
    await t.test(name, async () => {
      await assert.rejects(captureWindow(id, { ...options, expectTitle }), (e) => {
        assert.ok(e instanceof Error);
        assert.equal(e.code, code);
        assert.equal(e.exitCode, 1);
        return true;
      });
    });
  }
  await t.test('listing refused', async () => {
    await assert.rejects(meetingWindows(screen([], { permission: false })), { code: 'no_permission' });
  });
  await t.test('a scenario the helper refuses', async () => {
    await assert.rejects(meetingWindows(sim('{"screen": {"windows": [{"id": -1}]}}')), (e) => {
      assert.equal(e.code, 'simulation_invalid');
      assert.equal(e.exitCode, 2);
      return true;
    });
  });
});

test('a title that reads like one of the helper\'s options is still the title', async (t) => {
  // Window titles come from meeting hosts.
  const titles = ['--watch-mic', '--watch-speakers', '--meeting-windows', '--capture-window', '--expect-title', '--max-side', '--thumb-only'];
  for (const title of titles) {
    await t.test(title, async () => {
      const image = await captureWindow(812, { ...screen([{ ...zoom, title }]), expectTitle: title, maxSide: 640, timeoutMs: 5000 });
      assert.equal(image.width, 640);
      assert.deepEqual([...image.jpeg.subarray(0, 2)], [0xff, 0xd8]);
      await assert.rejects(captureWindow(812, { ...screen([zoom]), expectTitle: title, timeoutMs: 5000 }), { code: 'window_changed' });
    });
  }
});

test('a time limit holds while a process the helper left holds its pipes', async (t) => {
  const keptFile = tempFile('kept.pid');
  const env = { ...process.env, FAKE_KEPT_FILE: keptFile };
  t.after(() => fs.existsSync(keptFile) && process.kill(Number(fs.readFileSync(keptFile, 'utf8')), 'SIGKILL'));
  const asked = Date.now();
  await assert.rejects(within(meetingWindows({ helperPath: fakeHelper('orphan'), env, timeoutMs: 1000 }), 3000, 'the limit'), {
    code: 'helper_timeout',
  });
  // The limit, and the half second at most that the pipes are waited for after the exit.
  assert.ok(Date.now() - asked < 1000 + 700, `${Date.now() - asked} ms`);
  assert.ok(fs.existsSync(keptFile), 'the process left behind was there');
});

test('a helper that does not answer is killed at the time limit', async (t) => {
  const calls = [
    ['meetingWindows', (options) => meetingWindows(options)],
    ['captureWindow', (options) => captureWindow(812, { ...options, expectTitle: zoom.title })],
  ];
  for (const [name, call] of calls) {
    await t.test(name, async () => {
      const pidFile = tempFile(`hang-${name}.pid`);
      const env = { ...process.env, FAKE_PID_FILE: pidFile };
      const asked = Date.now();
      await assert.rejects(within(call({ helperPath: fakeHelper('hang'), env, timeoutMs: 300 }), 3000, 'the time limit'), (e) => {
        assert.equal(e.code, 'helper_timeout');
        assert.equal(e.timeoutMs, 300);
        assert.equal(e.signal, 'SIGKILL');
        return true;
      });
      assert.ok(Date.now() - asked >= 290);
      assert.ok(!alive(Number(fs.readFileSync(pidFile, 'utf8'))));
    });
  }
});
