// The device simulator's pseudo-terminal behind a stand-in of the browser's serial-port
// interface: the page's port reads and writes the terminal's bytes through this small HTTP
// bridge on loopback, so the web version pairs and signs with the real simulator.

import { constants, openSync, writeSync } from 'node:fs';
import { createServer } from 'node:http';
import { ReadStream } from 'node:tty';

/// Bridges the terminal at `path`; gives {url, script, close()}, `script` being the page's
/// stand-in of navigator.serial (one granted port of the device's vendor id).
export async function serialBridge(path) {
  // The terminal in raw mode, read without blocking a thread of node's pool.
  const fd = openSync(path, constants.O_RDWR | constants.O_NOCTTY);
  const input = new ReadStream(fd);
  input.setRawMode(true);
  let received = Buffer.alloc(0);
  const waiting = [];
  let ended = false;
  const flush = () => {
    for (const done of waiting.splice(0)) done();
  };
  input.on('data', (chunk) => {
    received = Buffer.concat([received, chunk]);
    flush();
  });
  const end = () => {
    ended = true;
    flush();
  };
  input.on('end', end);
  input.on('error', end);
  const server = createServer(async (req, res) => {
    const headers = { 'access-control-allow-origin': '*', 'content-type': 'application/octet-stream' };
    if (req.method === 'POST' && req.url === '/write') {
      const parts = [];
      for await (const part of req) parts.push(part);
      writeSync(fd, Buffer.concat(parts));
      res.writeHead(204, headers);
      return res.end();
    }
    if (req.url === '/read') {
      if (!received.length && !ended) await new Promise((resolve) => { waiting.push(resolve); setTimeout(resolve, 5000); });
      const out = received;
      received = Buffer.alloc(0);
      res.writeHead(out.length || !ended ? 200 : 410, headers);
      return res.end(out);
    }
    res.writeHead(404, headers);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  const script = `(() => {
    const base = ${JSON.stringify(url)};
    const port = {
      readable: null, writable: null,
      getInfo: () => ({ usbVendorId: 0x303a, usbProductId: 0x1001 }),
      async open() {
        port.readable = new ReadableStream({
          async pull(controller) {
            const r = await fetch(base + '/read');
            if (r.status === 410) return controller.close();
            const bytes = new Uint8Array(await r.arrayBuffer());
            if (bytes.length) controller.enqueue(bytes);
          },
        });
        port.writable = new WritableStream({
          write: (chunk) => fetch(base + '/write', { method: 'POST', body: chunk }).then(() => {}),
        });
      },
      async setSignals() {},
      async close() { port.readable = null; port.writable = null; },
    };
    Object.defineProperty(navigator, 'serial', { value: {
      getPorts: async () => [port],
      requestPort: async () => port,
    } });
  })();`;
  return {
    url,
    script,
    async close() {
      const closed = new Promise((resolve) => server.close(resolve));
      server.closeAllConnections();
      await closed;
      input.destroy();
    },
  };
}
