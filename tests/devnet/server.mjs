// Starts the devnet: node tests/devnet/server.mjs [--port N] [--host H] [--no-evm]
// Prints "devnet ready at <url>" once every service (anvil included) answers.
import { Devnet } from './lib/devnet.mjs';

function parseArgs(argv) {
  const opts = { port: 0, host: '127.0.0.1', evm: true, describe: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port') opts.port = Number(argv[++i]);
    else if (a.startsWith('--port=')) opts.port = Number(a.slice(7));
    else if (a === '--host') opts.host = argv[++i];
    else if (a === '--no-evm') opts.evm = false;
    else if (a === '--describe') opts.describe = true;
    else if (a === '--help' || a === '-h') {
      console.log('usage: node tests/devnet/server.mjs [--port N (0 = any free port)] [--host 127.0.0.1] [--no-evm] [--describe]');
      process.exit(0);
    } else {
      console.error(`devnet: unknown argument ${a}`);
      process.exit(2);
    }
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) {
    console.error('devnet: --port must be 0..65535');
    process.exit(2);
  }
  return opts;
}

const opts = parseArgs(process.argv.slice(2));
const devnet = new Devnet(opts);
let stopping = false;
async function shutdown(code) {
  if (stopping) return;
  stopping = true;
  await devnet.stop().catch(() => {});
  process.exit(code);
}
process.on('SIGINT', () => shutdown(0));
process.on('SIGTERM', () => shutdown(0));

// A devnet whose parent went away (a test runner that was killed) stops by itself.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) shutdown(0);
}, 1000).unref();

try {
  const url = await devnet.start();
  console.log(`devnet ready at ${url} (started in ${devnet.startupMs} ms)`);
  if (opts.describe) {
    const table = devnet.chainsTable();
    console.log(`services:\n${JSON.stringify(table.services, null, 2)}`);
    console.log(`control API: ${url}/__control/ (chain table: ${url}/__control/chains); Ctrl-C stops`);
  }
} catch (e) {
  console.error(`devnet: ${e.message}`);
  await shutdown(1);
}
