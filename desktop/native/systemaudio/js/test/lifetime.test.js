'use strict';
// The helper never outlives what started it, whatever the application does with its signals
// or its workers: no handler of the client's own changes how the process reacts to a signal.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { capture, watchMic } = require('..');
const { stagedPackage, scenario, sim, endAfter, repoRoot, alive, until, within, runNode } = require('./support');

const sine = { kind: 'sine', frequency: 440, level: 0.5 };
const signalExit = {
  v4: path.join(repoRoot, 'tools', 'node', 'node_modules', 'signal-exit'),
  v3: path.join(repoRoot, 'tools', 'node', 'node_modules', 'signal-exit-v3'),
};

// The children of a process, with their states (R, S, Z...).
function childrenOf(pid) {
  const children = [];
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    const listed = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
    for (const child of listed ? listed.split(' ').map(Number) : []) {
      try {
        const stat = fs.readFileSync(`/proc/${child}/stat`, 'utf8');
        children.push({ pid: child, state: stat.slice(stat.lastIndexOf(')') + 2)[0] });
      } catch {
        // reaped meanwhile
      }
    }
  }
  return children;
}

test('the client adds no listener to the process', async (t) => {
  const hooks = ['SIGTERM', 'SIGINT', 'SIGHUP', 'exit', 'beforeExit', 'uncaughtException', 'unhandledRejection'];
  const count = () => hooks.map((name) => [name, process.listenerCount(name)]);
  const before = count();
  const running = [capture(sim({ audio: { tap: { signal: sine } } })), watchMic(sim({}))].map((h) => endAfter(t, h));
  await within(Promise.all(running.map((h) => new Promise((r) => h.once('event', r)))), 10000, 'the helpers to start');
  assert.deepEqual(count(), before);
  for (const helper of running) await within(helper.stop(), 5000, 'stop()');
  assert.deepEqual(count(), before);
});

test('the helper ends with the program, whatever its signal handling', async (t) => {
  const { root } = stagedPackage();
  const world = scenario({ audio: { tap: { signal: sine } } });
  const script = path.join(root, 'parent.js');
  fs.writeFileSync(
    script,
    `const [how, library] = process.argv.slice(2);
     // Libraries many npm packages pull in: they re-raise the signal once their handlers ran,
     // but only when no other listener is there.
     if (library === 'v4') require(${JSON.stringify(signalExit.v4)}).onExit(() => console.error('cleaned up'));
     if (library === 'v3') require(${JSON.stringify(signalExit.v3)})(() => console.error('cleaned up'));
     const { capture } = require('@kelvora/system-audio');
     const audio = capture({ sim: ${JSON.stringify(world)} });
     audio.once('event', () => {
       console.log(audio.pid);
       if (how === 'exit') process.exit(3);
       if (how === 'throw') throw new Error('boom');
       if (how === 'reject') Promise.reject(new Error('boom'));
       if (how === 'handled') process.on('SIGTERM', () => {
         // The application's own handler runs with the helper still there.
         console.error(audio.running ? 'helper running' : 'helper gone');
         setTimeout(() => process.exit(4), 100);
       });
     });
     setInterval(() => {}, 1000);`,
  );
  const bySignal = (signal) => (r) => r.signal === signal;
  const cases = [
    ['process.exit', 'exit', '', (r) => r.code === 3],
    ['an uncaught exception', 'throw', '', (r) => r.code === 1],
    ['an unhandled rejection', 'reject', '', (r) => r.code === 1],
    ['SIGKILL', 'SIGKILL', '', bySignal('SIGKILL')],
    ['SIGTERM the application handles', 'handled', '', (r) => r.code === 4 && /helper running/.test(r.stderr)],
    ...['', 'v3', 'v4'].flatMap((library) =>
      ['SIGTERM', 'SIGINT', 'SIGHUP'].map((signal) => [
        `${signal}${library ? ` with signal-exit ${library}` : ''}`,
        signal,
        library,
        (r) => r.signal === signal && (!library || /cleaned up/.test(r.stderr)),
      ]),
    ),
  ];
  for (const [name, how, library, ended] of cases) {
    if (library && !fs.existsSync(signalExit[library])) {
      await t.test(name, (st) => st.skip(`no signal-exit ${library} (run scripts/install-deps.sh)`));
      continue;
    }
    await t.test(name, async () => {
      let helperPid = 0;
      let child;
      let running;
      const started = new Promise((resolve) => (running = resolve));
      const ending = runNode([script, how, library], {
        cwd: root,
        onSpawn: (c) => {
          child = c;
          c.stdout.on('data', (b) => {
            helperPid = Number(String(b).trim());
            if (how.startsWith('SIG')) c.kill(how);
            if (how === 'handled') setTimeout(() => c.kill('SIGTERM'), 50);
            running();
          });
        },
      });
      // A start slowed by the machine is given time; a program that a signal does not end
      // fails a few seconds after the signal.
      const result = await within(started, 15000, 'the start of the capture')
        .then(() => within(ending, 3000, 'the end of the program'))
        .finally(() => child.kill('SIGKILL'));
      const endedAt = Date.now();
      assert.ok(ended(result), `${JSON.stringify({ code: result.code, signal: result.signal })} ${result.stderr}`);
      assert.ok(helperPid > 0);
      await until(() => !alive(helperPid), 1000, `helper ${helperPid} to end`);
      assert.ok(Date.now() - endedAt < 1000);
    });
  }
});

test('a helper started in a worker ends with the worker; one stopped first leaves nothing', async (t) => {
  const { root } = stagedPackage();
  const world = scenario({ audio: { tap: { signal: sine } } });
  // A system whose teardown hangs: the stop that the cut lifeline starts never ends, and no one
  // is left to kill the helper but the helper itself.
  const hangingStop = scenario({
    audio: { tap: { signal: sine }, faults: [{ op: 'destroyAggregateDevice', takes: 30, status: 0 }] },
  });
  const script = path.join(root, 'worker-parent.js');
  fs.writeFileSync(
    script,
    `const { Worker } = require('node:worker_threads');
     const [how, world] = process.argv.slice(2);
     const worker = new Worker(\`
       const { parentPort, workerData } = require('node:worker_threads');
       const { capture } = require('@kelvora/system-audio');
       const audio = capture({ sim: workerData });
       audio.once('event', () => parentPort.postMessage(audio.pid));
       parentPort.once('message', async (how) => {
         if (how === 'stop, then exit') await audio.stop();
         if (how === 'exit' || how === 'stop, then exit') process.exit(0);
         if (how === 'throw') throw new Error('boom');
       });\`, { eval: true, workerData: world });
     worker.on('error', () => {});
     worker.once('message', (pid) => {
       console.log(pid);
       if (how === 'terminate') worker.terminate();
       else if (how === 'process.exit') process.exit(0);
       else worker.postMessage(how);
     });
     worker.once('exit', () => console.log('worker gone'));
     // The process stays: only the worker ends.
     setInterval(() => {}, 1000);`,
  );
  // Node reaps a child only on the thread that started it, and no JavaScript runs in a worker
  // after terminate(): the helper of such a worker ends at once but stays in the process table
  // (a zombie, nothing running) until the process ends. A worker that stops its capture first
  // leaves nothing.
  // name, what ends the worker, the helper's zombies left after, and where they differ from
  // the others, the helper's world and the time after the worker's end in which it ends
  const cases = [
    ['terminated by its parent', 'terminate', 1],
    ['process.exit in the worker', 'exit', 1],
    ['an uncaught exception in the worker', 'throw', 1],
    ['stopped, then process.exit in the worker', 'stop, then exit', 0],
    ['process.exit in the main thread', 'process.exit', null],
    // The helper ends itself 5 s after the cut when its stop hangs: the client's stop timeout.
    ['terminated by its parent while the stop hangs', 'terminate', 1, { helperWorld: hangingStop, endsAfter: 4000, endsWithin: 5000 + 1500 }],
  ];
  for (const [name, how, zombies, { helperWorld = world, endsAfter = 0, endsWithin = 1000 } = {}] of cases) {
    await t.test(name, async () => {
      let helperPid = 0;
      let parent;
      let output = '';
      const result = runNode([script, how, helperWorld], {
        cwd: root,
        onSpawn: (child) => {
          parent = child;
          child.stdout.on('data', (b) => {
            output += b;
            helperPid = helperPid || Number(output.split('\n')[0]);
          });
          t.after(() => {
            child.kill('SIGKILL');
            if (helperPid > 0 && alive(helperPid)) process.kill(helperPid, 'SIGKILL');
          });
        },
      });
      await until(() => helperPid > 0, 10000, 'the helper to start');
      const cut = Date.now();
      await until(() => !alive(helperPid), endsWithin, `helper ${helperPid} to end`);
      // A hanging stop really hung: the helper ended by its own limit, not at once.
      assert.ok(Date.now() - cut >= endsAfter, `ended ${Date.now() - cut} ms after the cut`);
      if (zombies === null) {
        assert.equal((await within(result, 3000, 'the exit')).code, 0);
        return;
      }
      await until(() => output.includes('worker gone'), 3000, 'the worker to end');
      const children = childrenOf(parent.pid);
      assert.ok(children.every((c) => c.state === 'Z' && c.pid === helperPid), JSON.stringify(children));
      assert.equal(children.length, zombies, JSON.stringify(children));
    });
  }
});
