// Start-up and memory of the app beside a bare GTK + WebKitGTK window (tests/bench/window):
// time from process start to the page's first contentful paint, and the memory of the whole
// program at rest (the UI process and every WebKit process below it). The two are started in
// turn, the same way and as often, so that a machine busy with something else slows both
// alike; the ratio of each pair is what to read. Run through `tests/e2e/run bench`.

import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { launch, waitFor, waitForExit } from './app.mjs';
import { newSession } from './webdriver.mjs';

const runs = Number(process.env.QUARNEL_BENCH_RUNS ?? 7);
const bare = process.env.QUARNEL_BARE_WINDOW;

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
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

async function firstPaint(session, info) {
  await waitFor(session, () => performance.getEntriesByType('paint').length > 0);
  const paintAt = await session.execute(`
    const paint = performance.getEntriesByType('paint')
      .find((e) => e.name === 'first-contentful-paint') ?? performance.getEntriesByType('paint')[0];
    return performance.timeOrigin + paint.startTime;`);
  return Math.round(paintAt - info.startedAtMs);
}

// One start of the app or of the bare window: its first paint, then its memory at rest.
async function measure(which) {
  let session;
  let info;
  let close;
  if (which === 'app') {
    const app = await launch();
    session = app.session;
    ({ value: info } = await session.invoke('automation', 'startInfo'));
    close = () => app.close();
  } else {
    session = await newSession(process.env.QUARNEL_WEBDRIVER, bare, ['--automation']);
    await waitFor(session, () => !!window.benchStartInfo);
    info = await session.execute('return window.benchStartInfo;');
    close = async () => {
      await session.delete();
      await waitForExit(info.pid);
    };
  }
  try {
    const paint = await firstPaint(session, info);
    await sleep(3000);  // at rest
    return { paint, ...memoryKiB(info.pid) };
  } finally {
    await close();
  }
}

const figures = { app: [], bare: [] };
const ratios = [];
for (let run = 0; run < runs; run++) {
  // Alternate which goes first, so neither always meets the other's leftovers.
  const order = run % 2 ? ['app', 'bare'] : ['bare', 'app'];
  const pair = {};
  for (const which of order) {
    if (which === 'bare' && !bare) continue;
    pair[which] = await measure(which);
    figures[which].push(pair[which]);
  }
  const app = pair.app;
  let line = `run ${run + 1}: app first paint ${app.paint} ms after process start; ` +
    `RSS ${mib(app.rss)}, PSS ${mib(app.pss)} (${app.processes.join(', ')})`;
  if (pair.bare) {
    ratios.push(app.paint / pair.bare.paint);
    line += `; bare window ${pair.bare.paint} ms, RSS ${mib(pair.bare.rss)}, PSS ${mib(pair.bare.pss)}; ` +
      `ratio ${ratios.at(-1).toFixed(2)}`;
  }
  console.log(line);
}
const of = (which, key) => median(figures[which].map((f) => f[key]));
console.log(`median of ${runs}: app first paint ${of('app', 'paint')} ms; RSS ${mib(of('app', 'rss'))}; ` +
  `PSS ${mib(of('app', 'pss'))}`);
if (bare) {
  console.log(`median of ${runs}: bare window first paint ${of('bare', 'paint')} ms; ` +
    `RSS ${mib(of('bare', 'rss'))}; PSS ${mib(of('bare', 'pss'))}`);
  console.log(`app / bare window, first paint: median of the pairs' ratios ${median(ratios).toFixed(2)}; ` +
    `ratio of the medians ${(of('app', 'paint') / of('bare', 'paint')).toFixed(2)}`);
} else {
  console.log('no bare window to compare with (build the release preset: tests/bench/window)');
}
