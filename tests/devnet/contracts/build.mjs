// Compiles token.sol and router.sol with the pinned solc-js into artifacts.json (ABI and
// creation code). Run after editing a contract: node tests/devnet/contracts/build.mjs
// The devnet self-test compiles again and compares, so the committed file cannot drift.
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import solc from 'solc';

const here = dirname(fileURLToPath(import.meta.url));
const CONTRACTS = { 'token.sol': 'DevnetToken', 'router.sol': 'DevnetRouter' };

export function compileContracts() {
  const sources = {};
  for (const file of Object.keys(CONTRACTS)) sources[file] = { content: readFileSync(join(here, file), 'utf8') };
  const settings = { optimizer: { enabled: true, runs: 200 }, evmVersion: 'cancun' };
  const input = {
    language: 'Solidity',
    sources,
    settings: { ...settings, outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object'] } } },
  };
  const output = JSON.parse(solc.compile(JSON.stringify(input)));
  const errors = (output.errors || []).filter((e) => e.severity === 'error');
  if (errors.length) throw new Error(errors.map((e) => e.formattedMessage).join('\n'));
  const artifacts = { compiler: `solc-js ${solc.version()}`, settings, contracts: {} };
  for (const [file, name] of Object.entries(CONTRACTS)) {
    const c = output.contracts[file][name];
    artifacts.contracts[name] = { abi: c.abi, bytecode: '0x' + c.evm.bytecode.object };
  }
  return artifacts;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const artifacts = compileContracts();
  writeFileSync(join(here, 'artifacts.json'), JSON.stringify(artifacts, null, 1) + '\n');
  console.log('artifacts.json written');
}
