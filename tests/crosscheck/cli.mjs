// Drives quarnel-cli in line mode: one {"cmd", "args"} request per line, one answer per line.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const root = fileURLToPath(new URL('../..', import.meta.url));

export function cliPath() {
  const candidates = [process.env.QUARNEL_CLI, join(root, 'build/asan/src/cli/quarnel-cli'),
    join(root, 'build/debug/src/cli/quarnel-cli'), join(root, 'build/release/src/cli/quarnel-cli')];
  const found = candidates.find((p) => p && existsSync(p));
  if (!found) throw new Error('quarnel-cli not found: build it or set QUARNEL_CLI');
  return found;
}

export function tempDataDir() {
  return mkdtempSync(join(tmpdir(), 'quarnel-crosscheck-'));
}

// A running quarnel-cli on `dataDir`; call() sends one request and gives its answer.
export class Cli {
  constructor(dataDir) {
    this.child = spawn(cliPath(), ['--data-dir', dataDir, '--lang', 'uk'], {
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

  // The command's value; throws with the engine's message when it failed.
  async call(cmd, args = {}) {
    const answer = await new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(JSON.stringify({ cmd, args }) + '\n');
    });
    if ('error' in answer) throw new Error(answer.error);
    return answer.ok;
  }

  // Ends line mode and waits until the program has released the store.
  async close() {
    this.child.stdin.end();
    const code = await this.exited;
    if (code !== 0) throw new Error(`quarnel-cli exited with ${code}`);
  }
}
