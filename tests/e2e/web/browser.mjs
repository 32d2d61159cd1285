// The web version in headless Chromium for one test: the static folder served on loopback
// (pointed at a devnet when given), a fresh browser profile, the first screen drawn.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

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
