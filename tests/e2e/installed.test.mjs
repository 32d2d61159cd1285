// The installed program: `cmake --install` of the build under test into a fresh prefix, then
// the installed quarnel started in the window like a user's own copy.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';

import { waitFor, waitForExit } from './app.mjs';
import { newSession } from './webdriver.mjs';

const binary = process.env.QUARNEL_BINARY ?? '';
const buildDir = resolve(dirname(binary), '../..');

test('the installed program starts, shows its first screen and names its desktop entry', async (t) => {
  if (!existsSync(join(buildDir, 'CMakeCache.txt'))) {
    t.skip(`${binary} is not in a CMake build tree`);
    return;
  }
  const root = await mkdtemp(join(tmpdir(), 'quarnel-install-'));
  try {
    const prefix = join(root, 'usr');
    execFileSync('cmake', ['--install', buildDir, '--prefix', prefix], { stdio: 'pipe' });
    const installed = join(prefix, 'bin', 'quarnel');
    const entry = readFileSync(join(prefix, 'share/applications/app.ostrafell.desktop.desktop'), 'utf8');
    assert.match(entry, /^Exec=quarnel$/m);
    assert.match(entry, /^Icon=app\.ostrafell\.desktop$/m);
    assert.ok(existsSync(join(prefix, 'share/icons/hicolor/256x256/apps/app.ostrafell.desktop.png')));

    const dataDir = join(root, 'data');
    const session = await newSession(process.env.QUARNEL_WEBDRIVER, installed, ['--automation', '--data-dir', dataDir]);
    try {
      await waitFor(session, () => document.documentElement.dataset.ready === 'true');
      assert.equal(await session.title(), 'Quarnel');
      assert.equal(await session.execute('return document.getElementById("app").dataset.screen;'), 'setup');
      const { value: info } = await session.invoke('automation', 'startInfo');
      assert.equal(readFileSync(`/proc/${info.pid}/cmdline`, 'utf8').split('\0')[0], installed);
      await session.delete();
      await waitForExit(info.pid);
    } finally {
      await session.delete();
    }
  } finally {
    await rm(root, { recursive: true, force: true });
  }
});
