// The window, its page and its policy.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, realpathSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { alive, launch, until, waitFor, waitForExit } from './app.mjs';

test('the start page loads under the app scheme and shows its title', async () => {
  const app = await launch();
  try {
    const { session } = app;
    assert.equal(await session.title(), 'Quarnel');
    assert.equal(await session.url(), 'quarnel://app/index.html');
    assert.equal(session.capabilities.browserName, 'Quarnel');
    assert.equal(session.capabilities.browserVersion, '0.5.1');
    await waitFor(session, () => document.documentElement.dataset.ready === 'true');
    const page = await session.execute(`return {
      heading: document.querySelector('.logo-name').textContent,
      scriptRan: document.getElementById('app').dataset.screen,
      styled: getComputedStyle(document.body).backgroundColor,
      inner: [window.innerWidth, window.innerHeight],
    };`);
    assert.equal(page.heading, 'Quarnel');
    assert.equal(page.scriptRan, 'setup', 'the page\'s own script runs under script-src \'self\'');
    assert.equal(page.styled, 'rgb(10, 11, 16)', 'the stylesheet applies');
    assert.deepEqual(page.inner, [1000, 740]);
  } finally {
    await app.close();
  }
});

test('the policy refuses inline code, eval and outside resources', async () => {
  const app = await launch();
  try {
    const { session } = app;
    // The inline script and the handler would run at once; the violation reports come later,
    // the image's once its load is refused, so the test waits for each of them.
    const result = await session.execute(`
      window.violations = [];
      document.addEventListener('securitypolicyviolation',
        (e) => window.violations.push(e.effectiveDirective));
      const inline = document.createElement('script');
      inline.textContent = 'window.inlineRan = true';
      document.head.appendChild(inline);
      let evalResult;
      try { evalResult = eval('1 + 1'); } catch (e) { evalResult = e.name; }
      const handler = document.createElement('div');
      handler.setAttribute('onclick', 'window.handlerRan = true');
      document.body.appendChild(handler);
      handler.click();
      const img = new Image();
      img.src = 'https://example.com/pixel.png';
      return { evalResult, inlineRan: !!window.inlineRan, handlerRan: !!window.handlerRan };`);
    assert.equal(result.inlineRan, false);
    assert.equal(result.handlerRan, false);
    assert.equal(result.evalResult, 'EvalError');
    const expected = ['script-src-elem', 'script-src', 'script-src-attr', 'img-src'];
    let violations = [];
    await until(async () => {
      violations = await session.execute('return window.violations;');
      return expected.every((directive) => violations.includes(directive));
    }, () => `violations reported: ${violations}, expected ${expected}`);
    assert.equal(await session.execute('return !!window.inlineRan || !!window.handlerRan;'), false);
  } finally {
    await app.close();
  }
});

test('navigation away from the app is refused', async () => {
  const app = await launch();
  try {
    const { session } = app;
    await session.execute(`location.href = 'https://example.com/';`);
    await session.execute(`location.href = 'file:///etc/passwd';`);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await session.url(), 'quarnel://app/index.html');
    // Within the app it goes.
    await session.execute(`location.href = 'quarnel://app/check.html';`);
    await until(async () => (await session.url().catch(() => '')) === 'quarnel://app/check.html',
      'the navigation within the app did not happen');
    await waitFor(session, () => document.querySelector('.logo-name')?.textContent === 'Quarnel');
  } finally {
    await app.close();
  }
});

test('closing the window ends the process', async () => {
  const app = await launch();
  try {
    assert.ok(alive(app.pid));
    await app.session.closeWindow().catch(() => {});
    await waitForExit(app.pid);
  } finally {
    await app.close();
  }
});

// The window holds the password and the phrase while they are typed: neither it nor the web
// processes below it may leave a core file.
test('the window and its web processes write no core file', async () => {
  const app = await launch();
  try {
    await waitFor(app.session, () => document.documentElement.dataset.ready === 'true');
    const parents = new Map();
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
        parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      } catch {
        // gone meanwhile
      }
    }
    const all = [app.pid];
    for (let i = 0; i < all.length; i++) {
      for (const [pid, ppid] of parents) if (ppid === all[i]) all.push(pid);
    }
    assert.ok(all.length > 1, 'the web processes run below the window');
    for (const pid of all) {
      const limits = readFileSync(`/proc/${pid}/limits`, 'utf8');
      assert.match(limits, /^Max core file size\s+0\s+0\s/m, `process ${pid}`);
    }
  } finally {
    await app.close();
  }
});

// A second start of the program itself (not through WebDriver) on `dataDir`, with its standard
// error collected; `env` is added to this process's environment.
function startSecond(dataDir, { env = {}, args = [] } = {}) {
  const child = spawn(process.env.QUARNEL_BINARY, ['--data-dir', dataDir, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  const waiters = [];
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
    for (const w of [...waiters]) if (w.pattern.test(stderr)) w.resolve(stderr);
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  return {
    child,
    exited,
    get stderr() {
      return stderr;
    },
    /// Resolves once standard error matches `pattern`; fails a hung start after 30 s.
    stderrMatches(pattern) {
      if (pattern.test(stderr)) return Promise.resolve(stderr);
      return new Promise((resolve, reject) => {
        const w = { pattern, resolve };
        waiters.push(w);
        setTimeout(() => reject(new Error(`stderr never matched ${pattern}: ${stderr}`)), 30000).unref();
        exited.then(() => setTimeout(() => reject(new Error(`ended before ${pattern}: ${stderr}`)), 100));
      });
    },
  };
}

// The name a window on `dataDir` owns on the session bus.
function instanceName(dataDir) {
  const digest = createHash('sha256').update(realpathSync(dataDir)).digest('hex');
  return `app.ostrafell.desktop.data_${digest.slice(0, 16)}`;
}

/// Waits until `name` has an owner on the session bus (gdbus from GLib); fails after 30 s.
function busNameOwned(name) {
  return new Promise((resolve, reject) => {
    execFile('gdbus', ['wait', '--session', '--timeout', '30', name], (error) =>
      (error ? reject(new Error(`${name} never appeared on the bus: ${error.message}`)) : resolve()));
  });
}

test('a second start on the same data folder brings the running window to the front and ends', async (t) => {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
    t.skip('no session bus (dbus-run-session is missing)');
    return;
  }
  const app = await launch();
  try {
    const { session } = app;
    await busNameOwned(instanceName(app.dataDir));
    await session.execute(`window.presented = 0;
      window.quarnel.on('windowPresented', () => { window.presented += 1; });`);
    const second = startSecond(app.dataDir);
    const { code, stderr } = await second.exited;
    assert.equal(code, 0, stderr);
    assert.match(stderr, /already running with this data folder; its window was brought to the front/);
    await waitFor(session, () => window.presented === 1);
    assert.ok(alive(app.pid));

    // Other spellings of the same folder find the same window.
    const again = startSecond(app.dataDir + '/./');
    assert.equal((await again.exited).code, 0);
    await waitFor(session, () => window.presented === 2);

    // A start on another folder is a window of its own under its own name on the bus, and the
    // first one is not disturbed.
    const otherDir = await mkdtemp(join(tmpdir(), 'quarnel-e2e-other-'));
    const other = startSecond(otherDir);
    try {
      await busNameOwned(instanceName(otherDir));
      assert.equal(other.child.exitCode, null, other.stderr);
      assert.equal(await session.execute('return window.presented;'), 2);
    } finally {
      other.child.kill('SIGTERM');
      await other.exited;
      await rm(otherDir, { recursive: true, force: true });
    }
  } finally {
    await app.close();
  }
});

test('without a session bus, a second start says at once why it stops; the dialog waits after it', async () => {
  const app = await launch();
  try {
    const noBus = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/quarnel-e2e-bus' };
    // With its dialog: the message is on standard error while the dialog is still open.
    const withDialog = startSecond(app.dataDir, { env: noBus });
    await withDialog.stderrMatches(/Quarnel уже запущено з текою даних /);
    assert.equal(withDialog.child.exitCode, null, 'the dialog is still open');
    withDialog.child.kill('SIGTERM');
    await withDialog.exited;
    // A scripted start (no dialog) ends with the same message and a failure status.
    const scripted = startSecond(app.dataDir, { env: noBus, args: ['--automation'] });
    const { code, stderr } = await scripted.exited;
    assert.equal(code, 1);
    assert.match(stderr, new RegExp(`Quarnel уже запущено з текою даних ${app.dataDir}`));
    assert.ok(alive(app.pid));
  } finally {
    await app.close();
  }
});
