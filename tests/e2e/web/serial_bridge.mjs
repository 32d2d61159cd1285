// The device simulator's pseudo-terminal behind a stand-in of the browser's serial-port
// interface: the page's port reads and writes the terminal's bytes through this small HTTP
// bridge on loopback, so the web version pairs and signs with the real simulator.

import { execFileSync } from 'node:child_process';
import { open } from 'node:fs/promises';
import { createServer } from 'node:http';

/// Bridges the terminal at `path`; gives {url, script, close()}, `script` being the page's
/// stand-in of navigator.serial (one granted port of the device's vendor id).
export async function serialBridge(path) {
  execFileSync('stty', ['-F', path, 'raw', '-echo']);
  const tty = await open(path, 'r+');
  let received = Buffer.alloc(0);
  let waiting = [];
  let ended = false;
  const flush = () => {
    for (const done of waiting.splice(0)) done();
  };
  (async () => {
    const chunk = Buffer.alloc(4096);
    try {
      for (;;) {
        const { bytesRead } = await tty.read(chunk, 0, chunk.length, null);
        if (bytesRead === 0) break;
        received = Buffer.concat([received, chunk.subarray(0, bytesRead)]);
        flush();
      }
    } catch {
      // the terminal went away
    }
    ended = true;
    flush();
  })();
  const server = createServer(async (req, res) => {
    const headers = { 'access-control-allow-origin': '*', 'content-type': 'application/octet-stream' };
    if (req.method === 'POST' && req.url === '/write') {
      const parts = [];
      for await (const part of req) parts.push(part);
      await tty.write(Buffer.concat(parts));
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
      await tty.close();
    },
  };
}
