// The signing-device simulator on a pseudo-terminal, for pairing tests.

import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';

/// The simulator built beside the app under test.
export function simulatorPath() {
  const binary = process.env.QUARNEL_BINARY ?? '';
  // build/<preset>/src/host/quarnel → build/<preset>/tests/device-sim/quarnel-device-sim
  const path = join(dirname(binary), '..', '..', 'tests', 'device-sim', 'quarnel-device-sim');
  if (!existsSync(path)) throw new Error(`no device simulator at ${path}`);
  return path;
}

/// Starts the simulator with `args`; gives {path, log, stop()} once it is ready.
export async function startSimulator(args = []) {
  const child = spawn(simulatorPath(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = [];
  // Whole lines only: a chunk of the pipe may end in the middle of one.
  let partial = '';
  child.stderr.on('data', (chunk) => {
    const lines = (partial + chunk.toString()).split('\n');
    partial = lines.pop() ?? '';
    log.push(...lines.filter(Boolean));
  });
  const path = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /READY (\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`the simulator ended (${code}): ${log.join('\n')}`)));
  });
  return {
    path,
    log,
    async stop() {
      if (child.exitCode !== null) return;
      const gone = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await gone;
    },
  };
}
