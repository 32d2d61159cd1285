// Starts the app for one test: its own data folder, driven through WebKitWebDriver.

import { spawnSync } from 'node:child_process';
import { appendFileSync, closeSync, openSync, readSync, statSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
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
  // When the page started: a later look that finds another start knows the page was loaded anew.
  session.pageOrigin = await session.execute('return performance.timeOrigin;');
  const { value: info } = await session.invoke('automation', 'startInfo');
  const logFrom = driverLogSize();
  return {
    session,
    dataDir,
    pid: info.pid,
    async close() {
      noteWebProcessCrash(logFrom);
      await session.delete();
      await waitForExit(info.pid);
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}

const driverLog = process.env.QUARNEL_E2E_DRIVER_LOG;
const crashes = process.env.QUARNEL_E2E_CRASHES;

function driverLogSize() {
  try {
    return driverLog ? statSync(driverLog).size : 0;
  } catch {
    return 0;
  }
}

// Notes this test file for tests/e2e/run when the driver's log shows, since `from`, that the
// page's web process crashed (WebKit's own process: the host loads the page anew, and what the
// test had open on it is gone).
function noteWebProcessCrash(from) {
  if (!driverLog || !crashes) return;
  try {
    const size = statSync(driverLog).size;
    if (size <= from) return;
    const buffer = Buffer.alloc(size - from);
    const fd = openSync(driverLog, 'r');
    try {
      readSync(fd, buffer, 0, buffer.length, from);
    } finally {
      closeSync(fd);
    }
    if (!buffer.toString('utf8').includes("quarnel: the web view's process ended (0)")) return;
    appendFileSync(join(crashes, String(process.pid)), `${resolve(process.argv[1])}\n`);
  } catch (error) {
    console.error(`e2e: the driver's log could not be read: ${error.message}`);
  }
}

/// How long a wait for something on the screen or in a process may take before the test fails.
/// Only a hung app reaches it: a sanitizer build on two busy cores can be twenty times slower
/// than an idle machine. QUARNEL_E2E_WAIT_MS overrides it.
export const PATIENCE_MS = Number(process.env.QUARNEL_E2E_WAIT_MS) || 120000;

/// Calls `check` (async) until it gives a truthy value, which it returns; throws `what` once
/// PATIENCE_MS has passed, with what the page of `session` (when given) shows by then.
export async function until(check, what, session) {
  const end = Date.now() + PATIENCE_MS;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() >= end) {
      const message = typeof what === 'function' ? what() : what;
      throw new Error(session ? `${message}\n${await describePage(session)}` : message);
    }
    await sleep(50);
  }
}

/// Polls `predicate` (run in the page) until it holds; a fault of the predicate fails at once.
export async function waitFor(session, predicate, ...args) {
  await until(() => look(session.execute(`return (${predicate})(...arguments);`, ...args)),
    `page never satisfied ${predicate}`, session);
}

/// What the page shows, for the message of a wait that failed: its screen, its dialogs and
/// toast, and whether it was loaded anew since the start (its web process ended, say).
export async function describePage(session) {
  try {
    const page = await session.execute(`
      const cut = (s) => (s ?? '').replace(/\\s+/g, ' ').trim().slice(0, 300);
      return {
        origin: performance.timeOrigin,
        screen: document.getElementById('app')?.dataset.screen ?? null,
        dialogs: Array.from(document.querySelectorAll('#modal-layer .modal')).map((m) => cut(m.textContent)),
        toast: cut(document.getElementById('toast')?.textContent),
      };`);
    const reloaded = session.pageOrigin !== undefined && page.origin !== session.pageOrigin;
    return `the page${reloaded ? ', loaded anew since the start,' : ''} shows screen ${page.screen}, ` +
      `dialogs ${JSON.stringify(page.dialogs)}, toast ${JSON.stringify(page.toast)}`;
  } catch (error) {
    return `the page could not be read: ${error.message}`;
  }
}

/// The answer of a look at the page taken while waiting, or undefined when the driver could not
/// take it ("unknown error", seen on a loaded machine while the page is busy); any other
/// failure is raised.
export function look(answer) {
  return answer.catch((error) => {
    if (error.error !== 'unknown error') throw error;
    return undefined;
  });
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/// Waits for process `pid` to end. One that hangs fails with the stacks of its threads (from
/// gdb, when the machine has it) and is then killed, so that it holds up no later test.
export async function waitForExit(pid) {
  try {
    await until(() => !alive(pid), `process ${pid} did not end`);
  } catch (error) {
    // The main thread in full first, then the others' top frames; frames without a name say
    // nothing and are left out.
    const stacks = spawnSync('gdb', ['-batch', '-p', String(pid), '-ex', 'thread apply 1 bt 60', '-ex', 'thread apply all bt 12'],
      { encoding: 'utf8', timeout: 120000, maxBuffer: 16 << 20 });
    const lines = (stacks.stdout ?? '').split('\n')
      .filter((line) => /^(Thread|#)/.test(line) && !/ in {2}\(\) at /.test(line))
      .map((line) => line.slice(0, 240));
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // it ended meanwhile
    }
    error.message += lines.length ? `; its threads:\n${lines.slice(0, 700).join('\n')}` : ' (no stacks: gdb is missing or could not attach)';
    throw error;
  }
}
