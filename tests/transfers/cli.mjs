// quarnel-cli in line mode against a devnet, and the signing-device simulator.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const root = fileURLToPath(new URL('../..', import.meta.url));

function built(envName, relative) {
  const candidates = [process.env[envName], ...['asan', 'debug', 'release'].map((p) => join(root, 'build', p, relative))];
  return candidates.find((p) => p && existsSync(p));
}

export const cliPath = () => built('QUARNEL_CLI', 'src/cli/quarnel-cli');
export const simPath = () => built('QUARNEL_DEVICE_SIM', 'tests/device-sim/quarnel-device-sim');

export class Cli {
  constructor(devnetUrl, extraArgs = [], dataDir = mkdtempSync(join(tmpdir(), 'quarnel-transfers-'))) {
    this.dataDir = dataDir;
    this.child = spawn(cliPath(), ['--data-dir', dataDir, '--lang', 'uk', '--devnet', devnetUrl, ...extraArgs], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.waiting = [];
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => {
      for (const answer of this.waiting.splice(0)) answer({ error: `quarnel-cli exited (${code})` });
      resolve(code);
    }));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const next = this.waiting.shift();
      if (next) next(JSON.parse(line));
    });
  }

  async call(cmd, args = {}) {
    const answer = await new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(JSON.stringify({ cmd, args }) + '\n');
    });
    if ('error' in answer) throw new Error(answer.error);
    return answer.ok;
  }

  async close() {
    this.child.stdin.end();
    return this.exited;
  }
}

// The simulator on a pseudo-terminal; `path` is the terminal to give to --device.
export async function startSimulator(args = []) {
  const child = spawn(simPath(), ['--confirm-ms', '10', ...args], { stdio: ['ignore', 'pipe', 'ignore'] });
  const path = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d.toString();
      const m = out.match(/READY (\S+)/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`simulator exited (${code})`)));
  });
  return {
    path,
    stop() {
      child.kill('SIGTERM');
    },
  };
}
