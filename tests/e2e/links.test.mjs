// Links meant for a new window, and ctrl- or shift-clicked links, go to the link opener.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launch, until } from './app.mjs';

const CONTROL = '\uE009';
const SHIFT = '\uE008';

async function addLinks(session) {
  await session.execute(`
    const box = document.createElement('div');
    box.style.cssText = 'position:fixed;top:0;left:0;z-index:9;display:flex;flex-direction:column;background:#000';
    box.innerHTML = [
      '<a id="blank" href="https://example.org/blank" target="_blank">blank</a>',
      '<a id="blankUpper" href="https://example.org/upper" target="_BLANK">upper</a>',
      '<a id="mail" href="mailto:help@example.org" target="_blank">mail</a>',
      '<a id="tel" href="tel:+380441234567" target="_blank">tel</a>',
      '<a id="plain" href="https://example.org/plain">plain</a>',
      '<a id="ftp" href="ftp://example.org/file" target="_blank">ftp</a>',
      '<a id="self" href="https://example.org/self" target="_self">self</a>',
      '<a id="inner" href="check.html" target="_blank">inner</a>',
      '<a id="taken" href="https://example.org/taken" target="_blank">taken</a>',
    ].join('');
    document.body.appendChild(box);
    document.getElementById('taken').addEventListener('click', (e) => e.preventDefault());`);
}

// What went to the opener so far. The page handles clicks in order, so a last click on a fresh
// "fence" link, once it has reached the opener, shows that every click before it was decided:
// the test waits for that instead of for a while.
let fences = 0;
async function opened(session) {
  const fence = `https://example.org/fence-${++fences}`;
  await session.execute(`
    document.getElementById('fence')?.remove();
    const link = document.createElement('a');
    Object.assign(link, { id: 'fence', href: arguments[0], target: '_blank', textContent: 'fence' });
    link.style.cssText = 'position:fixed;right:0;bottom:0;z-index:10;background:#000';
    document.body.appendChild(link);`, fence);
  await session.click(await session.find('#fence'));
  const urls = await until(async () => {
    const { value } = await session.invoke('automation', 'openedUrls');
    return value.includes(fence) && value;
  }, `the fence link ${fence} never reached the opener`);
  return urls.filter((url) => !url.startsWith('https://example.org/fence-'));
}

test('target="_blank" links go to the opener, not to a navigation', async () => {
  const app = await launch();
  try {
    const { session } = app;
    await addLinks(session);
    for (const id of ['blank', 'blankUpper', 'mail', 'tel', 'ftp', 'inner', 'taken']) {
      await session.click(await session.find(`#${id}`));
    }
    assert.deepEqual(await opened(session), [
      'https://example.org/blank',
      'https://example.org/upper',
      'mailto:help@example.org',
      'tel:+380441234567',
    ]);
    assert.equal(await session.url(), 'quarnel://app/index.html');
    assert.equal(await session.title(), 'Quarnel');
  } finally {
    await app.close();
  }
});

test('a plain click stays put; ctrl- or shift-click opens in the system', async () => {
  const app = await launch();
  try {
    const { session } = app;
    await addLinks(session);
    const plain = await session.find('#plain');
    await session.click(plain);
    assert.deepEqual(await opened(session), []);
    assert.equal(await session.url(), 'quarnel://app/index.html');

    await session.clickWithKey(plain, CONTROL);
    await session.clickWithKey(await session.find('#self'), SHIFT);
    assert.deepEqual(await opened(session), ['https://example.org/plain', 'https://example.org/self']);
    assert.equal(await session.url(), 'quarnel://app/index.html');
  } finally {
    await app.close();
  }
});

test('the document\'s default target counts like the link\'s own', async () => {
  const app = await launch();
  try {
    const { session } = app;
    await addLinks(session);
    await session.execute(`
      const base = document.createElement('base');
      base.target = '_blank';
      document.head.appendChild(base);`);
    await session.click(await session.find('#plain'));
    await session.click(await session.find('#self'));  // its own target wins
    assert.deepEqual(await opened(session), ['https://example.org/plain']);
    assert.equal(await session.url(), 'quarnel://app/index.html');
  } finally {
    await app.close();
  }
});

test('window.open opens no window and nothing outside', async () => {
  const app = await launch();
  try {
    const { session } = app;
    const result = await session.execute(`return String(window.open('https://example.org/popup'))`);
    assert.equal(result, 'null');
    assert.deepEqual(await opened(session), []);
    assert.equal(await session.url(), 'quarnel://app/index.html');
  } finally {
    await app.close();
  }
});
