// Runs the sample host of examples/node-host as its README says, against the programs named on
// the command line, and checks what it reports, so that the example cannot rot.
//
//   node sample_host_test.js HOST_JS SCRIVEL KESTRUNE [simulated|desktop]
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const [hostJs, scrivel, kestrune, mode = 'simulated'] = process.argv.slice(2);

// The README's command for the simulated programs, run as written (with this build's paths),
// prints the README's sample output, durations aside.
function readmeSampleHolds() {
  const readme = fs.readFileSync(path.join(path.dirname(hostJs), 'README.md'), 'utf8');
  const command = readme.match(/^node examples\/node-host\/host\.js (--scrivel build\/tests\S+ .*)$/m);
  assert.ok(command, 'the README names no command for the simulated programs');
  const args = command[1]
    .split(' ')
    .map((a) => (a.endsWith('/scrivel-sim') ? scrivel : a.endsWith('/kestrune-sim') ? kestrune : a));
  const sample = readme.match(/^Output of the first command[^\n]*\n\n```\n([^`]*)```/m);
  assert.ok(sample, 'the README shows no sample output');
  const env = { ...process.env };
  delete env.KESTRUNE_SIM_EVENTS;
  const run = spawnSync(process.execPath, [hostJs, ...args], { env, encoding: 'utf8', timeout: 60000 });
  const durationsAside = (text) => text.replace(/ in \d+ ms /g, ' in N ms ');
  assert.equal(durationsAside(run.stdout), durationsAside(sample[1]), 'the README sample differs');
  assert.equal(run.status, 0);
}
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'node-host-'));
try {
  const env = { ...process.env };
  let listen = ['--listen', '1'];
  if (mode === 'simulated') {
    // After the host's first command (the shortcut): the shortcut pressed and released, which
    // is swallowed, then a plain key.
    const events = path.join(dir, 'events.jsonl');
    fs.writeFileSync(
      events,
      [
        { type: 'awaitLines', count: 1 },
        { type: 'keyDown', keyCode: 49, flags: '0x120000' },
        { type: 'keyUp', keyCode: 49, flags: '0x120000' },
        { type: 'keyDown', keyCode: 0 },
      ]
        .map((e) => JSON.stringify(e) + '\n')
        .join(''),
    );
    env.KESTRUNE_SIM_EVENTS = events;
    listen = ['--listen', '60', '--until', 'KEY_DOWN'];
  }
  const run = spawnSync(
    process.execPath,
    [hostJs, '--scrivel', scrivel, '--kestrune', kestrune, ...listen],
    { env, encoding: 'utf8', timeout: 120000 },
  );
  const out = run.stdout;
  process.stdout.write(out);
  process.stderr.write(run.stderr);
  assert.equal(run.status, 0, 'the host reports a failure');
  assert.match(out, /^scrivel ready, kestrune started$/m);
  assert.match(out, /^ended: scrivel 0, kestrune 0$/m);
  // The cancelled capture is answered either way.
  assert.match(out, /^capture 3: (cancelled|finished before the cancel)$/m);

  if (mode === 'simulated') {
    readmeSampleHolds();
    assert.match(out, /^identify 1: Notes — Groceries \(key 812:Groceries, pid 812\)$/m);
    assert.match(out, /^capture 2: \d+ characters in \d+ ms from Notes — Groceries: "milk and eggs\\n/m);
    const lines = out.split('\n').filter((l) => l.startsWith('kestrune: '));
    assert.deepEqual(lines, ['kestrune: CUSTOM_DOWN', 'kestrune: CUSTOM_UP', 'kestrune: KEY_DOWN']);
  } else {
    // The desktop's test application is in front.
    assert.match(out, /^identify 1: Groceries/m);
    assert.match(out, /^capture 2: \d+ characters in \d+ ms from Groceries/m);
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
