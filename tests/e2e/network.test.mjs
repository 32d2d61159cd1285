// The page reaches nothing on the network by itself: every request is the engine's.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';

import { launch } from './app.mjs';

test('the page cannot reach an outside or a local server', async () => {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.setHeader('access-control-allow-origin', '*');
    res.end('hello');
  });
  server.on('upgrade', (req, socket) => {
    seen.push(`upgrade ${req.url}`);
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const local = `http://127.0.0.1:${server.address().port}`;
  const app = await launch();
  try {
    const result = await app.session.executeAsync(`
      const [local, done] = arguments;
      const outcome = (promise) => promise.then(() => 'loaded', (e) => 'failed: ' + e.name);
      const element = (tag, attrs) => new Promise((resolve) => {
        const el = document.createElement(tag);
        el.onload = () => resolve('loaded');
        el.onerror = () => resolve('failed');
        Object.assign(el, attrs);
        document.body.appendChild(el);
        setTimeout(() => resolve('failed: no load'), 1500);
      });
      Promise.all([
        outcome(fetch('https://example.com/')),
        outcome(fetch(local + '/fetch')),
        outcome(fetch(local + '/fetch-no-cors', { mode: 'no-cors' })),
        new Promise((resolve) => {
          const xhr = new XMLHttpRequest();
          try {
            xhr.open('GET', local + '/xhr');
            xhr.onload = () => resolve('loaded');
            xhr.onerror = () => resolve('failed');
            xhr.send();
          } catch (e) { resolve('failed: ' + e.name); }
        }),
        new Promise((resolve) => {
          try {
            const ws = new WebSocket(local.replace('http', 'ws') + '/ws');
            ws.onopen = () => resolve('loaded');
            ws.onerror = () => resolve('failed');
          } catch (e) { resolve('failed: ' + e.name); }
        }),
        element('img', { src: local + '/img.png' }),
        element('script', { src: local + '/script.js' }),
        element('link', { rel: 'stylesheet', href: local + '/style.css' }),
        element('iframe', { src: local + '/frame.html' }),
        Promise.resolve(navigator.sendBeacon(local + '/beacon', 'x') ? 'queued' : 'failed'),
      ]).then(done);`, local);
    // An iframe fires load even for a blocked document, and a beacon is only queued: for
    // those two the server's silence below is the test.
    for (const [i, outcome] of result.slice(0, 8).entries()) {
      assert.match(outcome, /^failed/, `request ${i}: ${outcome}`);
    }
    // Whatever the page was told, nothing reached the server.
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(seen, []);
  } finally {
    await app.close();
    server.close();
  }
});
