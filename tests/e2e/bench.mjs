// Start-up and memory of the app: time from process start to the page's first contentful
// paint, and the resident memory of the whole app at rest (the UI process and every WebKit
// process below it). Run through `tests/e2e/run bench`.

import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { launch, waitFor } from './app.mjs';

const runs = Number(process.env.QUARNEL_BENCH_RUNS ?? 5);

function descendants(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(name), ppid);
    } catch {
      // gone meanwhile
    }
  }
  const all = [root];
  for (let i = 0; i < all.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === all[i]) all.push(pid);
  }
  return all;
}

function memoryKiB(pid) {
  const field = (text, name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) ?? [0, 0])[1]);
  let rss = 0;
  let pss = 0;
  const processes = [];
  for (const p of descendants(pid)) {
    try {
      const status = readFileSync(`/proc/${p}/status`, 'utf8');
      const name = (status.match(/^Name:\s+(.*)$/m) ?? [])[1];
      rss += field(status, 'VmRSS');
      pss += field(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'), 'Pss');
      processes.push(`${name} ${(field(status, "VmRSS") / 1024).toFixed(0)}`);
    } catch {
      // gone meanwhile
    }
  }
  return { rss, pss, processes };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const paints = [];
const rss = [];
const pss = [];
for (let run = 0; run < runs; run++) {
  const app = await launch();
  try {
    const { value: info } = await app.session.invoke('automation', 'startInfo');
    await waitFor(app.session, () => performance.getEntriesByType('paint').length > 0);
    const paintAt = await app.session.execute(`
      const paint = performance.getEntriesByType('paint')
        .find((e) => e.name === 'first-contentful-paint') ?? performance.getEntriesByType('paint')[0];
      return performance.timeOrigin + paint.startTime;`);
    paints.push(Math.round(paintAt - info.startedAtMs));
    await sleep(3000);  // at rest
    const memory = memoryKiB(app.pid);
    rss.push(memory.rss);
    pss.push(memory.pss);
    console.log(`run ${run + 1}: first paint ${paints.at(-1)} ms after process start; ` +
      `RSS ${(memory.rss / 1024).toFixed(1)} MiB, PSS ${(memory.pss / 1024).toFixed(1)} MiB ` +
      `(${memory.processes.join(', ')})`);
  } finally {
    await app.close();
  }
}
console.log(`median of ${runs}: first paint ${median(paints)} ms; RSS ${(median(rss) / 1024).toFixed(1)} MiB; ` +
  `PSS ${(median(pss) / 1024).toFixed(1)} MiB`);
