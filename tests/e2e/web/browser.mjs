// The web version in headless Chromium for one test: the static folder served on loopback
// (pointed at a devnet when given), a fresh browser profile, the first screen drawn.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

import { serve } from '../../../web/serve.mjs';
import { PATIENCE_MS, waitFor } from '../app.mjs';
import { newChromiumSession } from '../webdriver.mjs';

const driver = process.env.QUARNEL_CHROMEDRIVER;
const site = process.env.QUARNEL_WEB_SITE;

/// Opens `page` (index.html by default, with `query`) in a new browser; `close()` ends it all.
/// `beforeScripts` runs in every document before the page's own scripts.
export async function openWeb({ devnet = '', page = '', query = '', beforeScripts = '', language = 'uk', waitReady = true, extraConnect = [] } = {}) {
  if (!driver || !site) throw new Error('run these tests through tests/e2e/web/run');
  const server = await serve({ root: site, devnet, extraConnect });
  const profile = await mkdtemp(join(tmpdir(), 'quarnel-web-e2e-'));
  const session = await newChromiumSession(driver, { profile, language });
  const close = async () => {
    await session.delete();
    await server.close();
    await rm(profile, { recursive: true, force: true });
  };
  try {
    await session.command('POST', '/timeouts', { script: PATIENCE_MS });
    if (beforeScripts) {
      await session.command('POST', '/goog/cdp/execute', { cmd: 'Page.addScriptToEvaluateOnNewDocument', params: { source: beforeScripts } });
    }
    await session.navigate(server.url + page + query);
    if (waitReady) {
      await waitFor(session, () => document.documentElement.dataset.ready === 'true' ||
        document.getElementById('app')?.dataset.screen === 'startup-error');
    }
  } catch (e) {
    await close();
    throw e;
  }
  return { session, url: server.url, close };
}

/// The page's local-storage entries.
export const storage = (session) => session.execute(
  'return Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]));');

/// quarnel-cli of the desktop build under test on `dataDir` (with `args` before the requests),
/// one request a line; gives the answers.
export function cli(dataDir, requests, args = []) {
  const binary = join(dirname(process.env.QUARNEL_BINARY), '..', 'cli', 'quarnel-cli');
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ['--data-dir', dataDir, '--lang', 'uk', ...args], {
      stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
    });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.once('error', reject);
    child.once('exit', (code) => {
      const answers = out.split('\n').filter(Boolean).map((line) => JSON.parse(line));
      if (code !== 0 || answers.length !== requests.length) reject(new Error(`quarnel-cli ended ${code}: ${out}`));
      else resolve(answers);
    });
    child.stdin.end(requests.map((r) => JSON.stringify(r)).join('\n') + '\n');
  });
}
