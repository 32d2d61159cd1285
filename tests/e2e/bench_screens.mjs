// Start-up to the lock screen, and the unlock button to the shell drawn, on a wallet with two
// wallets; run through `tests/e2e/run bench`.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, waitFor } from './app.mjs';
import { engine, screen, setPassword } from './ui.mjs';

const runs = Number(process.env.QUARNEL_BENCH_RUNS ?? 5);
const PASSWORD = 'correct horse 1';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const dataDir = await mkdtemp(join(tmpdir(), 'quarnel-bench-'));
try {
  const first = await launch(['--data-dir', dataDir]);
  await waitFor(first.session, () => document.documentElement.dataset.ready === 'true');
  await setPassword(first.session, PASSWORD);
  await engine(first.session, 'addHotWallet', { name: 'One', password: PASSWORD,
    phrase: 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about' });
  await engine(first.session, 'addHotWallet', { name: 'Two', password: PASSWORD,
    phrase: 'legal winner thank year wave sausage worth useful legal winner thank yellow' });
  await first.close();

  const toLock = [];
  const toShell = [];
  for (let run = 0; run < runs; run++) {
    const app = await launch(['--data-dir', dataDir]);
    try {
      const { session } = app;
      await waitFor(session, () => document.documentElement.dataset.ready === 'true');
      await screen(session, 'lock');
      const { value: info } = await session.invoke('automation', 'startInfo');
      const drawnAt = await session.execute(`
        return performance.timeOrigin + performance.getEntriesByName('quarnel-first-screen')[0].startTime;`);
      toLock.push(Math.round(drawnAt - info.startedAtMs));

      const ms = await session.executeAsync(`
        const done = arguments[0];
        document.querySelector('input[name=password]').value = ${JSON.stringify(PASSWORD)};
        const started = performance.now();
        new MutationObserver((_, observer) => {
          if (document.querySelector('#app[data-screen=shell] .address-card')) {
            observer.disconnect();
            done(performance.now() - started);
          }
        }).observe(document.getElementById('app'), { childList: true, subtree: true, attributes: true });
        document.querySelector('form button[type=submit]').click();`);
      toShell.push(Math.round(ms));
      console.log(`run ${run + 1}: process start → lock screen ${toLock.at(-1)} ms; unlock button → shell drawn ${toShell.at(-1)} ms`);
    } finally {
      await app.close();
    }
  }
  console.log(`median of ${runs}: process start → lock screen ${median(toLock)} ms; unlock button → shell ${median(toShell)} ms`);
} finally {
  await rm(dataDir, { recursive: true, force: true });
}
