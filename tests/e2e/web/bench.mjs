// The web version's figures in headless Chromium: page load to the lock screen drawn, and the
// unlock button to the shell drawn with the main and with the duress password (the engine tries
// both profiles' proofs, scrypt in WebAssembly), on the store the desktop's benchmark uses: two
// wallets and a duress profile, made by quarnel-cli. Run through `tests/e2e/web/run bench`.

import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { screen } from '../ui.mjs';
import { cli, openWeb } from './browser.mjs';

const runs = Number(process.env.QUARNEL_BENCH_RUNS ?? 5);
const PASSWORD = 'correct horse 1';
const DURESS = 'another horse 2';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const dataDir = await mkdtemp(join(tmpdir(), 'quarnel-web-bench-'));
try {
  await cli(dataDir, [
    { cmd: 'setAppPassword', args: { password: PASSWORD } },
    { cmd: 'addHotWallet', args: { name: 'One', password: PASSWORD, passphrase: '', phrase: 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about' } },
    { cmd: 'addHotWallet', args: { name: 'Two', password: PASSWORD, passphrase: '', phrase: 'legal winner thank year wave sausage worth useful legal winner thank yellow' } },
    { cmd: 'setupDuress', args: { mainPassword: PASSWORD, duressPassword: DURESS } },
  ]);
  const file = JSON.parse(await readFile(join(dataDir, 'wallet.json'), 'utf8'));
  const records = Object.fromEntries(Object.entries(file).map(([k, v]) => [`wallet:${k}`, JSON.stringify(v)]));
  const seed = `for (const [k, v] of Object.entries(${JSON.stringify(records)})) localStorage.setItem(k, v);`;

  const unlock = (session, password) => session.executeAsync(`
    const done = arguments[0];
    document.querySelector('input[name=password]').value = ${JSON.stringify(password)};
    const started = performance.now();
    new MutationObserver((_, observer) => {
      if (document.querySelector('#app[data-screen=shell] .address-card')) {
        observer.disconnect();
        done(performance.now() - started);
      }
    }).observe(document.getElementById('app'), { childList: true, subtree: true, attributes: true });
    document.querySelector('form button[type=submit]').click();`);

  const toLock = [];
  const main = [];
  const duress = [];
  for (let run = 0; run < runs; run++) {
    const web = await openWeb({ beforeScripts: seed });
    try {
      const { session } = web;
      await screen(session, 'lock');
      toLock.push(Math.round(await session.execute(
        "return performance.getEntriesByName('quarnel-first-screen')[0].startTime;")));
      main.push(Math.round(await unlock(session, PASSWORD)));
      await session.execute("document.querySelector('.lock-button').click();");
      await screen(session, 'lock');
      duress.push(Math.round(await unlock(session, DURESS)));
      console.log(`run ${run + 1}: page load → lock screen ${toLock.at(-1)} ms; unlock → shell: main ${main.at(-1)} ms, duress ${duress.at(-1)} ms`);
    } finally {
      await web.close();
    }
  }
  console.log(`median of ${runs}: page load → lock screen ${median(toLock)} ms; unlock → shell: main ${median(main)} ms, duress ${median(duress)} ms`);
} finally {
  await rm(dataDir, { recursive: true, force: true });
}
