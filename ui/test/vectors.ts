// The shared tables of cases in tests/vectors/.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export const sourceDir = process.env['QUARNEL_SOURCE_DIR'] ?? join(process.cwd(), '..');

export function readVectors<T>(name: string): T {
  return JSON.parse(readFileSync(join(sourceDir, 'tests', 'vectors', name), 'utf8')) as T;
}
