'use strict';
// meetingWindows() and captureWindow() against the real helper under a simulated screen:
// the listing, the images, and every error line as a rejection with its code.

const test = require('node:test');
const assert = require('node:assert/strict');
const { meetingWindows, captureWindow } = require('..');
const { sim } = require('./support');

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
    ['id out of range', screen([zoom]), 4294967296, zoom.title, 'bad_arguments'],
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
