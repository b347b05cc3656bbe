import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

// Modules import downwards only: a loop would make the order of their start-up code depend on
// which one happens to be loaded first.
const src = path.resolve(__dirname, '..');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return sources(full);
    return /\.(ts|tsx|js)$/.test(name) && !name.includes('.test.') ? [full] : [];
  });
}

function import_graph(): Map<string, string[]> {
  const files = sources(src);
  const known = new Set(files);
  const resolve = (from: string, spec: string) => {
    const base = path.resolve(path.dirname(from), spec.split('?')[0]);
    return ['', '.ts', '.tsx', '.js'].map((ext) => base + ext).find((f) => known.has(f));
  };
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const specs = [...readFileSync(file, 'utf8').matchAll(/\bfrom '(\.[^']+)'/g)].map((m) => m[1]);
    graph.set(file, specs.map((s) => resolve(file, s)).filter((f): f is string => !!f));
  }
  return graph;
}

function find_loops(graph: Map<string, string[]>): string[] {
  const loops: string[] = [];
  const state = new Map<string, 'open' | 'done'>();
  const visit = (node: string, trail: string[]) => {
    state.set(node, 'open');
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') {
        loops.push([...trail.slice(trail.indexOf(next)), next].map((f) => path.relative(src, f)).join(' -> '));
      } else if (!state.has(next)) visit(next, [...trail, next]);
    }
    state.set(node, 'done');
  };
  for (const node of graph.keys()) if (!state.has(node)) visit(node, [node]);
  return loops;
}

describe('the front-end modules', () => {
  it('import each other without loops', () => {
    expect(find_loops(import_graph())).toEqual([]);
  });

  it('finds a loop when there is one', () => {
    const graph = new Map([['/a', ['/b']], ['/b', ['/c']], ['/c', ['/a']]]);
    expect(find_loops(graph)).toHaveLength(1);
  });
});
