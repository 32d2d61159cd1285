// The only module that knows the command bridge. Screens call the typed functions below and
// listen to engine events; every answer is the engine's, every error message already final.
// Outside the desktop window the same engine runs in WebAssembly (web_engine.ts).

import { webBridge } from './web_engine';

interface Bridge {
  invoke(service: string, command: string, args?: unknown): Promise<unknown>;
  on(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    readonly quarnel?: Bridge;
  }
}

export type LangCode = 'uk' | 'en' | 'ru';
export type NetworkMode = 'mainnet' | 'testnet';
export type ChainKey = 'btc' | 'eth' | 'bsc' | 'tron';

export interface Settings {
  mode: NetworkMode;
  autoLockMin: number;
  dailyLimitUsd: number;
  notifications: boolean;
  currentId?: string;
}

export interface Account {
  id: string;
  name: string;
  kind: 'hot' | 'cold';
  fingerprint: number;
  xpubs: { evm: string; tron: string; btc: string; btcTest: string };
  createdAt: number;
}

export interface AppStateView {
  profile: 'main' | 'duress';
  hasPassword: boolean;
  hasDuress: boolean;
  hasLimitCode: boolean;
  unlocked: boolean;
  settings: Settings;
  accounts: Account[];
  currentId: string | null;
  book?: BookEntry[];
}

export interface ChainConfig {
  key: ChainKey;
  name: string;
  native: { symbol: string; decimals: number };
  testnet: boolean;
}

export interface DeviceXpubs {
  fingerprint: number;
  xpubs: Account['xpubs'];
}

/// The bridge exists only inside the desktop host.
export function inHost(): boolean {
  return typeof window !== 'undefined' && window.quarnel !== undefined;
}

/// The engine is the desktop host's, or, in a browser with Web Workers, the web version's.
export function engineAvailable(): boolean {
  return inHost() || (typeof window !== 'undefined' && typeof Worker !== 'undefined');
}

function bridge(): Bridge {
  const b = typeof window !== 'undefined' ? window.quarnel : undefined;
  if (b) return b;
  if (!engineAvailable()) throw new Error('Quarnel runs inside its desktop window only');
  return webBridge();
}

// Bridge errors arrive as strings; screens get Error objects with that message.
async function invoke<T>(service: string, command: string, args: object = {}): Promise<T> {
  try {
    return (await bridge().invoke(service, command, args)) as T;
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  }
}

function call<T>(command: string, args: object = {}): Promise<T> {
  return invoke<T>('engine', command, args);
}

/// The events the engine sends, with their payloads.
export interface EngineEvents {
  locked: { reason: 'button' | 'idle' };
  /// A step of signing that sends other transactions first reports what it is doing.
  progress: { text: string };
}

/// Calls `handler` with the payload of every engine event named `event`; gives the unsubscriber.
export function onEngineEvent<E extends keyof EngineEvents>(event: E, handler: (payload: EngineEvents[E]) => void): () => void {
  return bridge().on(event, handler as (payload: unknown) => void);
}

// ---- start-up, language and state ----

export const loadStartupState = (): Promise<AppStateView> => call('loadStartupState');
export const appState = (): Promise<AppStateView> => call('appState');
export const saveSettings = (settings: Partial<Settings>): Promise<Settings> =>
  call('saveSettings', { settings });
export const currentLanguage = (): Promise<{ code: LangCode; locale: string }> =>
  call('currentLanguage');
export const setEngineLanguage = (code: LangCode): Promise<unknown> => call('setLanguage', { code });
export const networkTable = (mode?: NetworkMode): Promise<ChainConfig[]> =>
  call('networkTable', mode ? { mode } : {});

// ---- the shell's engine side ----

export const lockApp = (): Promise<AppStateView> => call('lockApp');
export const reportActivity = (): Promise<void> => call('reportActivity');
export const resetCaches = (): Promise<number> => call('resetCaches');

// ---- passwords and wallets ----

/// Sets the first application password and opens the (empty) main profile.
export const setAppPassword = (password: string): Promise<AppStateView> =>
  call('setAppPassword', { password });
export const unlockApp = (password: string): Promise<AppStateView> => call('unlockApp', { password });
export const generateMnemonic = (words: 12 | 24): Promise<string> =>
  call('generateMnemonic', { words });
export const isValidMnemonic = (text: string): Promise<boolean> => call('isValidMnemonic', { text });
/// The wallet of this profile with the same account keys as the phrase, or null; no password.
export const findDuplicateWallet = (mnemonic: string, passphrase: string): Promise<{ walletId: string; name: string } | null> =>
  call('findDuplicateWallet', { mnemonic, passphrase });
export const addHotWallet = (args: {
  name: string;
  phrase: string;
  passphrase: string;
  password: string;
}): Promise<Account> => call('addHotWallet', args);
export const addDeviceWallet = (args: { name: string } & DeviceXpubs): Promise<Account> =>
  call('addDeviceWallet', args);

// ---- SLIP-39 backup shares ----

export type ShamirScheme = '2of3' | '3of5';
export interface SeedShares {
  shares: string[];
  threshold: number;
  count: number;
  hasPassphrase: boolean;
}
/// Opens the wallet's seed with the password only to tell whether it has a BIP39 passphrase.
export const seedBackupInfo = (walletId: string, password: string): Promise<{ hasPassphrase: boolean }> =>
  call('seedBackupInfo', { walletId, password });
export const splitSeed = (walletId: string, password: string, scheme: ShamirScheme): Promise<SeedShares> =>
  call('splitSeed', { walletId, password, scheme });
/// The phrase of pasted shares, cut apart by the engine.
export const restoreSeed = (text: string): Promise<{ phrase: string }> => call('restoreSeed', { text });
/// The single addresses of a wallet: eth, bsc and tron.
export const chainAddresses = (walletId: string): Promise<Partial<Record<ChainKey, string>>> =>
  call('chainAddresses', { walletId });

// ---- the signing device ----

export const deviceSupported = (): Promise<boolean> => call('deviceSupported');
export const readDeviceXpubs = (): Promise<DeviceXpubs> => call('readDeviceXpubs');
/// Drops the pairing under way; the waiting readDeviceXpubs fails with «Скасовано».
export const cancelDeviceRequest = (): Promise<{ cancelled: boolean }> => call('cancelDeviceRequest');

/// Whether this run is driven by the end-to-end tests (the host grants "automation" then only).
export const automationRun = (): Promise<boolean> =>
  invoke('automation', 'startInfo').then(() => true, () => false);

// ---- host services ----

export const writeClipboard = (text: string): Promise<void> =>
  invoke('clipboard', 'writeText', { text });

// ---- balances, portfolio and receiving ----

/// One asset amount of a chain, in smallest units as decimal text.
export interface Balance {
  chain: ChainKey;
  symbol: string;
  decimals: number;
  amount: string;
  token?: string;
}

/// A chain's entry in the balance cache as the page sees it: absent (null), loading, or loaded.
export interface ChainSnapshot {
  chain: ChainKey;
  receive: string;
  balances: Balance[];
  error?: string;
  receivePath?: string;
}
export type BalanceEntry = ChainSnapshot | 'loading' | null;

export interface PriceRecord {
  usd: number;
  change24h: number;
}

export interface AssetLook {
  name: string;
  colour: string;
  glyph: string;
  chainName: string;
  chainColour: string;
  standard: string;
}

export interface AssetRow {
  chain: ChainKey;
  idx: number;
  b: Balance;
  price: PriceRecord | null;
  value: number;
  display: AssetLook;
}

export interface ChainState {
  chain: ChainKey;
  name: string;
  colour: string;
  standard: string;
  short: string;
  state: 'absent' | 'loading' | 'loaded';
  receive?: string;
  error?: string;
  symbols?: string[];
  receivePath?: string;
}

export interface PortfolioView {
  walletId: string;
  mode: NetworkMode;
  testnet: boolean;
  generation: number;
  chains: ChainState[];
  rows: AssetRow[];
  total: number;
  change: number;
  percent: number;
  loading: boolean;
  anyError: boolean;
  pricesPresent: boolean;
  priceError: string | null;
  snapshotDue: boolean;
}

export interface ChainDisplay {
  key: ChainKey;
  name: string;
  standard: string;
  colour: string;
  short: string;
}

export interface ReceiveView {
  chain: ChainKey;
  name: string;
  address: string;
  qrText: string;
  qrSvg: string;
  explorerUrl: string;
  deviceCheck: boolean;
}

export interface BalancesEvent {
  generation: number;
  chain: ChainKey;
  entry: BalanceEntry;
}

export interface EngineEvents {
  balances: BalancesEvent;
  toast: { text: string; kind: 'ok' | 'err' };
}

export const portfolioView = (): Promise<PortfolioView> => call('portfolioView');
/// Loads every chain without an entry (and the prices on the main networks); `force` starts
/// from empty caches.
export const refreshAll = (force = false): Promise<PortfolioView> => call('refreshAll', { force });
export const refreshChain = (chain: ChainKey): Promise<BalanceEntry> => call('refreshChain', { chain });
export const usdValue = (symbol: string, amount: string, decimals: number): Promise<number | null> =>
  call('usdValue', { symbol, amount, decimals });
export const chainDisplay = (): Promise<ChainDisplay[]> => call('chainDisplay');
export const setModalOpen = (open: boolean): Promise<void> => call('setModalOpen', { open });
export const receiveView = (chain: ChainKey): Promise<ReceiveView> => call('receiveView', { chain });
export const checkAddressOnDevice = (chain: ChainKey): Promise<{ address: string; path: string; message: string }> =>
  call('checkAddressOnDevice', { chain });
export const explorerTxUrl = (chain: ChainKey, txid: string): Promise<string> =>
  call('explorerTxUrl', { chain, txid });
export const openExternal = (url: string): Promise<void> => invoke('opener', 'open', { url });

export type ChartPointList = { t: number; v: number }[];
export interface EngineEvents {
  prices: { prices: Record<string, PriceRecord> | null; error: string };
  history: { chain: ChainKey; entry: HistoryEntry };
}
/// Adds the wallet's total to its value history (one point per 30 minutes).
export const recordSnapshot = (walletId: string, total: number): Promise<unknown> =>
  call('recordSnapshot', { walletId, total });
/// The wallet's value history, oldest first.
export const valueSnapshots = (walletId: string): Promise<ChartPointList> => call('valueSnapshots', { walletId });

export interface PriceAlert {
  id: string;
  symbol: string;
  op: 'above' | 'below';
  price: number;
}
/// The price chart of an asset over a range ("1d", "7d", "30d", "1y"): at least two points.
export const chartPoints = (symbol: string, range: string): Promise<ChartPointList> =>
  call('getChartPoints', { symbol, range });
/// The price record of an asset among the prices on screen, or null.
export const priceOf = (symbol: string): Promise<PriceRecord | null> => call('priceOf', { symbol });
export const priceAlerts = (symbol: string): Promise<PriceAlert[]> => call('priceAlerts', { symbol });
/// Adds an alert from the typed price text; the engine refuses one that is not above 0.
export const addPriceAlert = (symbol: string, op: 'above' | 'below', price: string): Promise<PriceAlert> =>
  call('addPriceAlert', { symbol, op, price });
export const removePriceAlert = (id: string): Promise<PriceAlert[]> => call('removePriceAlert', { id });
export const hasChart = (symbol: string): Promise<boolean> => call('hasChart', { symbol });

// ---- history ----

export interface HistoryRecord {
  chain: ChainKey;
  txid: string;
  time: number;
  dir: 'in' | 'out' | 'self';
  symbol: string;
  decimals: number;
  amount: string;
  token?: string;
  knownToken?: boolean;
  counterparty: string;
  failed?: boolean;
  pending?: boolean;
  warning?: string;
}

/// A chain's history as the engine caches it: the marked records, when they were loaded, and
/// the failure's message when the load failed.
export interface HistoryEntry {
  items: HistoryRecord[];
  at: number;
  error?: string;
}

export interface BookEntry {
  id: string;
  name: string;
  chain: ChainKey;
  address: string;
  exchange?: string;
}

export const loadChain = (chain: ChainKey): Promise<ChainSnapshot> => call('loadChain', { chain });
export const loadChains = (): Promise<ChainSnapshot[]> => call('loadChains');
export const addressBook = async (): Promise<BookEntry[]> => ((await call<{ book?: BookEntry[] }>('appState')).book ?? []);
export const parseAmount = (text: string, decimals: number): Promise<string> => call('parseAmount', { text, decimals });
export const btcFeeRates = (): Promise<{ fastest: number; halfHour: number; hour: number; economy: number }> =>
  call('btcFeeRates');

/// The recipient check of the poisoning analysis (known, look-alike, planted by a suspicious transfer).
export interface RecipientCheck {
  known?: { address: string; label: string } | null;
  lookalike?: { address: string; label: string } | null;
  fromPoison?: { warning?: string } | null;
  firstTime?: boolean;
}
export const checkRecipient = (chain: ChainKey, recipient: string): Promise<RecipientCheck> =>
  call('checkRecipient', { chain, recipient });

export interface TransferRequest {
  chain: ChainKey;
  to: string;
  amount?: string;
  token?: string;
  max?: boolean;
  allowLowTrx?: boolean;
  feeRate?: number;
  walletId?: string;
}

export interface ReviewWarning {
  id: string;
  level: 'danger' | 'info' | 'hint';
  title?: string;
  text: string;
  known?: string;
  knownNote?: string;
  entered?: string;
  enteredNote?: string;
  after?: string;
}

/// What the engine decided about a plan: what the review shows and what signing requires.
export interface Review {
  kind: 'evm' | 'tron' | 'btc';
  chain: ChainKey;
  network: string;
  testnet: boolean;
  head: { action?: string; amount: string; symbol: string; usd?: number };
  to?: { address: string; bookName?: string };
  from?: string;
  fee: { text: string; bold: boolean; note?: string; second?: string; usd?: number };
  change?: { amount: string; address: string };
  notes: string[];
  warnings: ReviewWarning[];
  tick?: { id: string; text: string };
  saveOffer: boolean;
  limit?: { spent: number; limit: number; usd?: number; title: string; text: string };
  usd?: number;
  hint?: string;
  signer: 'password' | 'device';
  signLabel: string;
  deviceHint?: string;
  energy?: EnergyOffer;
}

/// The energy rental's block of a TRON review: a choice between renting and burning, or only
/// the warning that the plan cannot pay its fee.
export interface EnergyOffer {
  visible: boolean;
  choice: 'rent' | 'burn';
  burnDisabled: boolean;
  title?: string;
  rentLabel?: string;
  burnLabel?: string;
  note?: string;
  error?: string;
}

export interface ReviewedPlan {
  id: string;
  plan: Record<string, unknown>;
  review: Review;
}

export interface ReviewOptions {
  confirmTick?: string;
  warnings?: string[];
  signLabel?: string;
  exchange?: string;
}

export interface SignRequest {
  id: string;
  password?: string;
  limitCode?: string;
  ticks?: string[];
  saveToBook?: { name?: string };
  /// TRON plans with an energy offer: rent the energy or burn TRX.
  energy?: 'rent' | 'burn';
}

export const prepareTransfer = (request: TransferRequest): Promise<{ id: string; plan: Record<string, unknown> }> =>
  call('prepareTransfer', request);
/// The send form's block on deposits to an exchange: a plain text, or the exchange's terms.
export interface ExchangeBlock {
  text?: string;
  warning?: string;
  header?: string;
  lines?: { open: boolean; text: string }[];
  stale?: string;
}
export const exchangeBlock = (request: { exchange: string; symbol: string; chain: ChainKey }): Promise<ExchangeBlock> =>
  call('exchangeBlock', request);
export const reviewPlan = (id: string, options: ReviewOptions = {}): Promise<ReviewedPlan> =>
  call('reviewPlan', { id, options });
export const signAndSend = (request: SignRequest): Promise<{ txid: string; explorer: string }> =>
  call('signAndSend', request);
export const planStatus = (id: string): Promise<{ state: 'ready' | 'signing' | 'sent' | 'unknown'; txid?: string; explorer?: string }> =>
  call('planStatus', { id });
export const dropPlan = (id: string): Promise<unknown> => call('dropPlan', { id });

/// The chain's history, reused for 60 s unless forced.
export const loadHistory = (chain: ChainKey, force = false): Promise<HistoryEntry> =>
  call('loadHistory', { chain, force });
export const assetDisplay = (symbol: string): Promise<{ name: string; colour: string; glyph: string }> =>
  call('assetDisplay', { symbol });

// ---- USDT checks ----

export type CheckChain = 'tron' | 'bsc';
export type CheckStatus = 'unfunded' | 'unknown' | 'error' | 'waiting' | 'claimed';
export interface CheckRecord {
  id: string;
  accountId: string;
  chain: CheckChain;
  address: string;
  amount: string;
  amountText: string;
  note: string;
  createdAt: number;
  funded: boolean;
  fundTx?: string;
  status: CheckStatus;
  network: string;
}
export interface CheckShare {
  id: string;
  amount: string;
  code: string;
  link: string;
  qrSvg: string;
  shareUrl: string;
}
export interface CheckForm {
  mainnet: boolean;
  cold: boolean;
  networks: { chain: CheckChain; label: string; hint: string }[];
}
export interface ParsedCheck {
  chain: CheckChain;
  code: string;
  address: string;
  network: string;
}
export const checkForm = (): Promise<CheckForm> => call('checkForm');
export const listChecks = (): Promise<CheckRecord[]> => call('listChecks');
export const checkStatus = (id: string): Promise<{ status: CheckStatus }> => call('checkStatus', { id });
export const prepareCheck = (request: { chain: CheckChain; amount: string; note: string; appPassword?: string }): Promise<{ id: string; plan: Record<string, unknown>; check: { id: string; address: string } }> =>
  call('prepareCheck', request);
export const fundCheck = (id: string): Promise<{ id: string; plan: Record<string, unknown> }> => call('fundCheck', { id });
export const checkShare = (id: string, password: string): Promise<CheckShare> => call('checkShare', { id, password });
export const revokeCheck = (id: string, password: string): Promise<{ txid: string; explorer: string }> =>
  call('revokeCheck', { id, password });
export const parseCheckCode = (text: string): Promise<ParsedCheck | null> => call('parseCheckCode', { text });
export const checkBalance = (chain: CheckChain, address: string): Promise<{ amount: string; text: string }> =>
  call('checkBalance', { chain, address });
export const claimCheck = (code: string, to: string): Promise<{ txid: string; explorer: string; amount: string }> =>
  call('claimCheck', { code, to });
export const claimPrefill = (chain: CheckChain): Promise<string | null> => call('claimPrefill', { chain });
