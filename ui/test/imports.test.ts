// The page's modules import each other without a circle: a module is fully evaluated before any
// module that imports it, which a circle breaks in ways that depend on the order of start-up.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { test } from 'node:test';

import { sourceDir } from './vectors';

const srcDir = join(sourceDir, 'ui', 'src');

function modules(dir: string): string[] {
  const found: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found.push(...modules(path));
    else if (name.endsWith('.ts')) found.push(path);
  }
  return found;
}

// The modules a module imports at run time (type-only imports vanish when compiled).
function runtimeImports(file: string): string[] {
  const text = readFileSync(file, 'utf8');
  const found: string[] = [];
  for (const m of text.matchAll(/^\s*import\s+(type\s+)?(?:[^'"]*?\s+from\s+)?'(\.[^']+)'/gm)) {
    const target = m[2] ?? '';
    if (m[1] || target.endsWith('.json')) continue;
    found.push(resolve(dirname(file), target + '.ts'));
  }
  return found;
}

function findCircle(graph: Map<string, string[]>): string[] | undefined {
  const state = new Map<string, 'open' | 'done'>();
  const stack: string[] = [];
  const visit = (node: string): string[] | undefined => {
    if (state.get(node) === 'done') return undefined;
    if (state.get(node) === 'open') return [...stack.slice(stack.indexOf(node)), node];
    state.set(node, 'open');
    stack.push(node);
    for (const next of graph.get(node) ?? []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    stack.pop();
    state.set(node, 'done');
    return undefined;
  };
  for (const node of graph.keys()) {
    const circle = visit(node);
    if (circle) return circle;
  }
  return undefined;
}

test('no module of the page imports itself through others', () => {
  const graph = new Map(modules(srcDir).map((file) => [file, runtimeImports(file)]));
  assert.ok(graph.size > 10, 'the page sources were found');
  for (const [file, imports] of graph)
    for (const target of imports) assert.ok(graph.has(target), `${relative(srcDir, file)} imports a missing ${relative(srcDir, target)}`);
  const circle = findCircle(graph);
  assert.equal(circle?.map((f) => relative(srcDir, f)).join(' → '), undefined);
});

test('the circle finder finds a circle', () => {
  const graph = new Map([['a', ['b']], ['b', ['c']], ['c', ['a']], ['d', []]]);
  assert.deepEqual(findCircle(graph), ['a', 'b', 'c', 'a']);
  assert.equal(findCircle(new Map([['a', ['b']], ['b', []]])), undefined);
});
