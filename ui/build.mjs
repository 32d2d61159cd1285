// Builds the interface into one folder for the host's asset table:
//   node build.mjs [--out DIR]   (default: ui/dist)
// index.html and check.html load the content-hashed scripts (the two pages' own and the
// module they share) and the stylesheet; the two PNG icons are drawn from icon.svg.

import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import * as esbuild from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outIndex = args.indexOf('--out');
const out = resolve(outIndex >= 0 ? args[outIndex + 1] : join(here, 'dist'));

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

const result = await esbuild.build({
  absWorkingDir: here,
  entryPoints: { app: 'src/main.ts', check: 'src/check.ts', style: 'src/styles/app.css' },
  outdir: out,
  bundle: true,
  splitting: true,
  format: 'esm',
  target: ['es2022', 'safari16'],
  minify: true,
  sourcemap: false,
  legalComments: 'none',
  entryNames: '[name]-[hash]',
  chunkNames: 'shared-[hash]',
  metafile: true,
  logLevel: 'warning',
});

// The output of each entry point, by its name.
const outputs = {};
for (const [file, meta] of Object.entries(result.metafile.outputs)) {
  if (!meta.entryPoint) continue;
  const name = { 'src/main.ts': 'script', 'src/check.ts': 'check', 'src/styles/app.css': 'style' }[meta.entryPoint];
  if (name) outputs[name] = basename(file);
}
for (const name of ['script', 'check', 'style']) {
  if (!outputs[name]) throw new Error(`the build made no ${name} file`);
}
// The stylesheet's entry also leaves an empty script behind; nothing loads it.
for (const file of Object.keys(result.metafile.outputs)) {
  if (/^style-.*\.js$/.test(basename(file))) rmSync(resolve(here, file));
}

// "{{inline:style}}" puts the stylesheet into the page itself: the main page's first paint then
// waits for no second request.
const inlined = (name) => {
  const text = readFileSync(join(out, outputs[name]), 'utf8');
  if (text.includes('</style')) throw new Error(`${outputs[name]} cannot be inlined`);
  return text.trim();
};
for (const page of ['index.html', 'check.html']) {
  const html = readFileSync(join(here, 'static', page), 'utf8')
    .replace(/\{\{(inline:)?(\w+)\}\}/g, (whole, inline, name) => {
      if (!outputs[name]) throw new Error(`${page}: no file for ${whole}`);
      return inline ? inlined(name) : outputs[name];
    });
  writeFileSync(join(out, page), html);
}
copyFileSync(join(here, 'static', 'manifest.webmanifest'), join(out, 'manifest.webmanifest'));
copyFileSync(join(here, 'static', 'icon.svg'), join(out, 'icon.svg'));
for (const [name, size] of [['icon-512.png', 512], ['apple-touch-icon.png', 256]]) {
  execFileSync('rsvg-convert', ['-w', String(size), '-h', String(size), '-o', join(out, name), join(here, 'static', 'icon.svg')]);
}
