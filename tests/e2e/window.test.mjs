// The window, its page and its policy.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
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
