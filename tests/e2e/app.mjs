// Starts the app for one test: its own data folder, driven through WebKitWebDriver.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { newSession } from './webdriver.mjs';

const driver = process.env.QUARNEL_WEBDRIVER;
const binary = process.env.QUARNEL_BINARY;

/// The app in automation mode on a fresh data folder; `close()` ends it and removes the folder.
export async function launch(extraArgs = []) {
  if (!driver || !binary) throw new Error('run these tests through tests/e2e/run');
  const dataDir = await mkdtemp(join(tmpdir(), 'quarnel-e2e-'));
  const session = await newSession(driver, binary, ['--automation', '--data-dir', dataDir, ...extraArgs]);
  await waitFor(session, () => document.readyState === 'complete' && !!window.quarnel);
  const { value: info } = await session.invoke('automation', 'startInfo');
  return {
    session,
    dataDir,
    pid: info.pid,
    async close() {
      await session.delete();
      await waitForExit(info.pid);
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}

/// Polls `predicate` (run in the page) until it holds; throws after about 10 s.
export async function waitFor(session, predicate, ...args) {
  for (let i = 0; i < 200; i++) {
    if (await session.execute(`return (${predicate})(...arguments);`, ...args)) return;
    await sleep(50);
  }
  throw new Error(`page never satisfied ${predicate}`);
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/// Waits for process `pid` to end; throws after about 10 s.
export async function waitForExit(pid) {
  for (let i = 0; i < 200; i++) {
    if (!alive(pid)) return;
    await sleep(50);
  }
  throw new Error(`process ${pid} did not end`);
}
