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

/// How long a wait for something on the screen or in a process may take before the test fails.
/// Only a hung app reaches it: a sanitizer build on two busy cores can be twenty times slower
/// than an idle machine. QUARNEL_E2E_WAIT_MS overrides it.
export const PATIENCE_MS = Number(process.env.QUARNEL_E2E_WAIT_MS) || 120000;

/// Calls `check` (async) until it gives a truthy value, which it returns; throws `what` once
/// PATIENCE_MS has passed.
export async function until(check, what) {
  const end = Date.now() + PATIENCE_MS;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() >= end) throw new Error(typeof what === 'function' ? what() : what);
    await sleep(50);
  }
}

/// Polls `predicate` (run in the page) until it holds.
export async function waitFor(session, predicate, ...args) {
  await until(() => session.execute(`return (${predicate})(...arguments);`, ...args),
    `page never satisfied ${predicate}`);
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/// Waits for process `pid` to end.
export async function waitForExit(pid) {
  await until(() => !alive(pid), `process ${pid} did not end`);
}
