// Serves the web version's static folder on loopback, for a person to try it and for the
// browser tests: node web/serve.mjs --root DIR [--port N] [--devnet URL]
// Prints "web version at http://127.0.0.1:PORT/" once it listens. With --devnet, web-config.json
// points the engine at the devnet, whose origin the content security policy then admits.

import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

/// The policy of every answer: the page and its worker load only this origin's files; the
/// engine's requests go to https services (its own allow-list narrows them) or the devnet.
export function contentPolicy(devnet, extraConnect = []) {
  const connect = ["'self'", 'https:', ...(devnet ? [new URL(devnet).origin] : []), ...extraConnect].join(' ');
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " +
    `script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; connect-src ${connect}; ` +
    "frame-ancestors 'self' https://web.telegram.org; base-uri 'none'; form-action 'none'";
}

/// Starts the server; gives {url, close()}. `extraConnect` adds origins the page may reach (tests).
export async function serve({ root, port = 0, devnet = '', extraConnect = [] }) {
  const base = resolve(root);
  const policy = contentPolicy(devnet, extraConnect);
  const server = createServer(async (req, res) => {
    const headers = { 'content-security-policy': policy, 'x-content-type-options': 'nosniff', 'cache-control': 'no-cache' };
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, headers);
      return res.end();
    }
    if (path === '/web-config.json' && devnet) {
      res.writeHead(200, { ...headers, 'content-type': TYPES['.json'] });
      return res.end(JSON.stringify({ devnet }));
    }
    const file = normalize(join(base, path.endsWith('/') ? path + 'index.html' : path));
    if (file !== base && !file.startsWith(base + sep)) {
      res.writeHead(404, headers);
      return res.end();
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { ...headers, 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404, headers);
      res.end();
    }
  });
  await new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', ok);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((ok) => server.close(ok)),
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : fallback;
  };
  const root = option('--root');
  if (!root) {
    console.error('usage: node web/serve.mjs --root DIR [--port N] [--devnet URL]');
    process.exit(2);
  }
  const { url } = await serve({ root, port: Number(option('--port', '8080')), devnet: option('--devnet', '') });
  console.log(`web version at ${url}`);
}
