// Where each outside service lives under the devnet's one base URL. The engine's devnet
// override (src/chains/endpoints.cpp, makeDevnet) maps every base of its network table to
// <devnet> + the prefix below; the two must stay in step (tests/devnet/README.md has the table).

/** Bitcoin networks: ledger key → address parameters. */
export const BTC_NETWORKS = {
  mainnet: { bech32: 'bc', pubKeyHash: 0x00, scriptHash: 0x05, wif: 0x80 },
  testnet4: { bech32: 'tb', pubKeyHash: 0x6f, scriptHash: 0xc4, wif: 0xef },
};

/** EVM chains served by anvil, keyed by chain id. */
export const EVM_CHAINS = [
  { chainId: 1, key: 'eth', mode: 'mainnet', name: 'Ethereum', slug: 'eth', eip1559: true },
  { chainId: 56, key: 'bsc', mode: 'mainnet', name: 'BNB Smart Chain', slug: 'bsc', eip1559: false },
  { chainId: 11155111, key: 'eth', mode: 'testnet', name: 'Ethereum Sepolia', slug: 'sepolia', eip1559: true },
  { chainId: 97, key: 'bsc', mode: 'testnet', name: 'BSC Testnet', slug: 'bsc-testnet', eip1559: false },
];

/**
 * Route table: prefix → service. `network` selects the ledger or chain behind it.
 * The longest matching prefix wins.
 */
export const ROUTES = [
  { prefix: '/esplora/btc', service: 'esplora', flavour: 'esplora', network: 'mainnet' },
  { prefix: '/mempool/btc', service: 'esplora', flavour: 'mempool', network: 'mainnet' },
  { prefix: '/mempool/testnet4', service: 'esplora', flavour: 'mempool', network: 'testnet4' },
  ...EVM_CHAINS.map((c) => ({ prefix: `/evm/${c.chainId}`, service: 'rpc', chainId: c.chainId })),
  { prefix: '/blockscout/1', service: 'blockscout', chainId: 1 },
  { prefix: '/blockscout/11155111', service: 'blockscout', chainId: 11155111 },
  { prefix: '/megafuel/56', service: 'megafuel', chainId: 56 },
  { prefix: '/megafuel/97', service: 'megafuel', chainId: 97 },
  { prefix: '/trongrid/mainnet', service: 'trongrid', network: 'mainnet' },
  { prefix: '/trongrid/nile', service: 'trongrid', network: 'nile' },
  { prefix: '/tronscan/mainnet', service: 'tronscan', network: 'mainnet' },
  { prefix: '/tronscan/nile', service: 'tronscan', network: 'nile' },
  { prefix: '/etherscan', service: 'etherscan' },
  { prefix: '/backend/api', service: 'backend' },
  { prefix: '/coingecko', service: 'coingecko' },
  { prefix: '/binance', service: 'binance' },
  { prefix: '/kyberswap', service: 'kyberswap' },
  { prefix: '/onramper', service: 'onramper' },
  { prefix: '/explorer', service: 'explorer' },
];

const ordered = [...ROUTES].sort((a, b) => b.prefix.length - a.prefix.length);

/** Finds the route of a path; gives {route, rest} or null. */
export function matchRoute(path) {
  for (const route of ordered) {
    if (path === route.prefix || path.startsWith(route.prefix + '/')) {
      return { route, rest: path.slice(route.prefix.length) || '/' };
    }
  }
  return null;
}

/** The service bases of the wallet's network table when it runs against the devnet at `base`. */
export function serviceBases(base) {
  const evm = {};
  for (const c of EVM_CHAINS) {
    const has = (service) => ROUTES.some((r) => r.service === service && r.chainId === c.chainId);
    evm[c.chainId] = {
      rpc: `${base}/evm/${c.chainId}`,
      blockscout: has('blockscout') ? `${base}/blockscout/${c.chainId}` : undefined,
      paymaster: has('megafuel') ? `${base}/megafuel/${c.chainId}` : undefined,
    };
  }
  return {
    btc: {
      mainnet: [`${base}/esplora/btc`, `${base}/mempool/btc`],
      testnet4: [`${base}/mempool/testnet4`],
    },
    evm,
    tron: {
      mainnet: { api: `${base}/trongrid/mainnet`, tronscan: `${base}/tronscan/mainnet` },
      nile: { api: `${base}/trongrid/nile`, tronscan: `${base}/tronscan/nile` },
    },
    etherscan: `${base}/etherscan`,
    backend: `${base}/backend/api`,
    coingecko: `${base}/coingecko`,
    binance: `${base}/binance`,
    kyberswap: `${base}/kyberswap`,
    onramperApi: `${base}/onramper/wallet/api`,
    onramperPagePrefix: `${base}/onramper/`,
    explorer: `${base}/explorer`,
  };
}
