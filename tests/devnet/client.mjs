// Starts a devnet in a child process for a test and talks to its control API.
//   const devnet = await startDevnet();
//   await devnet.control('btc/fund', { network: 'testnet4', address, value: 50000 });
//   ... point the engine at devnet.url ...
//   await devnet.stop();
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const server = join(dirname(fileURLToPath(import.meta.url)), 'server.mjs');

// The default bound is one only a hung start reaches: four anvil nodes on a loaded machine are slow.
export async function startDevnet({ args = [], timeoutMs = 300000 } = {}) {
  const child = spawn(process.execPath, [server, '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error(`devnet did not start in ${timeoutMs} ms:\n${output}`));
    }, timeoutMs);
    const onData = (data) => {
      output += data.toString();
      const m = output.match(/devnet ready at (http:\/\/\S+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`devnet exited (${code}):\n${output}`));
    });
  });
  child.removeAllListeners('exit');

  async function control(path, body, method = body === undefined ? 'GET' : 'POST') {
    const res = await fetch(`${url}/__control/${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await res.json();
    if (!res.ok) throw new Error(`control ${path}: ${answer.error || res.status}`);
    return answer;
  }

  return {
    url,
    control,
    startupMs: Number(output.match(/started in (\d+) ms/)?.[1]),
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
  };
}
