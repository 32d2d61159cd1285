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
  /// The outside-transfer monitor; absent counts as on.
  watchOut?: boolean;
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
  /// Texts shown as information boxes.
  info?: string[];
  warnings?: (string | { level: 'info' | 'hint'; text: string })[];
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

// ---- swaps ----

export interface SwapToken {
  symbol: string;
  address: string;
  decimals: number;
}
export interface SwapQuoteView {
  chain: ChainKey;
  from: SwapToken;
  to: SwapToken;
  amountIn: string;
  amountOut: string;
  fee: string;
  feeBps: number;
  gasUsd: number;
}
export const swapTokens = (chain: ChainKey): Promise<SwapToken[]> => call('swapTokens', { chain });
export const swapFeeSetting = (): Promise<{ bps: number; receiver: string } | null> => call('swapFeeSetting');
export const getSwapQuote = (request: { chain: ChainKey; from: string; to: string; amountIn: string }): Promise<{ id: string; quote: SwapQuoteView }> =>
  call('getSwapQuote', request);
export const minimumOut = (quote: string, slippage: number): Promise<string> => call('minimumOut', { quote, slippage });
/// The plan to review for a swap: the swap, or the last of its approvals, whose signing sends
/// the approvals first and then the swap.
export const prepareSwap = (quote: string, slippage: number): Promise<{ id: string; plan: Record<string, unknown>; approvals: number; info?: string }> =>
  call('prepareSwap', { quote, slippage });
// ---- inheritance ----

export interface InheritanceRecord {
  accountId: string;
  id: string;
  days: number;
  createdAt: number;
  lastPing: number;
  openAt?: number;
  openAtText?: string;
  pingError?: string;
}
export interface InheritanceStatus {
  walletId: string;
  name: string;
  kind: 'hot' | 'cold';
  telegramLinked: boolean;
  choices: number[];
  defaultDays: number;
  claimWaitDays: number;
  record: InheritanceRecord | null;
}
/// The kit of a new arrangement, answered once: the code and the two shares to print.
export interface InheritanceKitView {
  record: InheritanceRecord;
  code: string;
  heirShare: string;
  spareShare: string;
  claimWaitDays: number;
}
export type InheritanceClaim =
  | { status: 'waiting'; openAt: number; openAtText: string }
  | { status?: undefined; phrase: string; passphrase: string };

export const inheritanceStatus = (walletId: string): Promise<InheritanceStatus> =>
  call('inheritanceStatus', { walletId });
export const setupInheritance = (walletId: string, password: string, days: number): Promise<InheritanceKitView> =>
  call('setupInheritance', { walletId, password, days });
export const changeInheritancePeriod = (walletId: string, days: number): Promise<InheritanceStatus> =>
  call('changeInheritancePeriod', { walletId, days });
export const turnOffInheritance = (walletId: string): Promise<unknown> => call('turnOffInheritance', { walletId });
export const claimInheritance = (code: string, words: string): Promise<InheritanceClaim> =>
  call('claimInheritance', { code, words });

/// Prints the page as its print stylesheet shows it: the host's print dialog, which can also
/// save a PDF; outside the host the browser's own.
export async function printPage(): Promise<{ printed: boolean }> {
  if (!inHost()) {
    window.print();
    return { printed: true };
  }
  return invoke<{ printed: boolean }>('printer', 'print', {});
}
// ---- settings ----

export interface SettingsView {
  profile: 'main' | 'duress';
  language: LangCode;
  wallet: { id: string; name: string; kind: 'hot' | 'cold'; removalWarnings: string[]; vault: boolean } | null;
  autoLockMin: number;
  autoLockChoices: number[];
  dailyLimitUsd: number;
  hasLimitCode: boolean;
  spentLast24h: number;
  duressOn: boolean;
  notifications: boolean;
  watchOut: boolean;
  /// Null in the duress profile.
  telegram: { linked: boolean } | null;
  version: string;
}

export const settingsView = (): Promise<SettingsView> => call('settingsView');
export const saveSwitch = (name: 'notifications' | 'watchOut', on: boolean): Promise<Settings> =>
  call('saveSwitch', { name, on });
export const renameWallet = (walletId: string, name: string): Promise<Account[]> =>
  call('renameWallet', { walletId, name });
export const decryptSeed = (walletId: string, password: string): Promise<{ mnemonic: string; hasPassphrase: boolean }> =>
  call('decryptSeed', { walletId, password });
export const removeWalletFromApp = (walletId: string, password: string): Promise<AppStateView> =>
  call('removeWalletFromApp', { walletId, password });
export const changeAppPassword = (current: string, next: string): Promise<void> =>
  call('changeAppPassword', { current, new: next });
export const setDailyLimit = (amount: number, newCode?: string, currentCode?: string): Promise<AppStateView> =>
  call('setDailyLimit', { amount, ...(newCode !== undefined ? { newCode } : {}), ...(currentCode !== undefined ? { currentCode } : {}) });
export const setupDuress = (mainPassword: string, duressPassword: string, decoyPhrase?: string): Promise<{ phrase: string; tronAddress: string | null }> =>
  call('setupDuress', { mainPassword, duressPassword, ...(decoyPhrase !== undefined ? { decoyPhrase } : {}) });
export const removeDuress = (mainPassword: string): Promise<AppStateView> => call('removeDuress', { mainPassword });
export const tgLink = (): Promise<{ code: string; url: string }> => call('tgLink');
export const tgConfirm = (code: string): Promise<{ linked: boolean }> => call('tgConfirm', { code });
export const tgDisconnect = (): Promise<Settings> => call('tgDisconnect');
export const normalizeMnemonic = (text: string): Promise<string> => call('normalizeMnemonic', { text });
// ---- The Bitcoin vault ----

export type VaultStatus =
  | { kind: 'missing' }
  | { kind: 'vaulted'; confirmed: boolean }
  | { kind: 'unvaulting'; txid: string; value: string; left: number }
  | { kind: 'ready'; txid: string; value: string }
  | { kind: 'done'; txid: string }
  | { kind: 'cancelled'; txid: string }
  | { kind: 'error'; msg: string };

export interface VaultDeposit {
  id: string;
  mode: NetworkMode;
  delay: number;
  delayLabel: string;
  address: string;
  stagingAddress: string;
  createdAt: number;
  txid?: string;
  value?: string;
  startedHere?: string;
  status: VaultStatus | null;
  action: 'withdraw' | 'complete' | 'remove' | null;
}

export interface VaultView {
  mode: NetworkMode;
  vault: null | {
    delay: number;
    delayLabel: string;
    recoveryAddress: string;
    deposits: VaultDeposit[];
    liveTotal: string;
    someoneElse: boolean;
    anyLive: boolean;
    needsRefresh: boolean;
  };
}

export interface DepositPlan {
  id: string;
  deposit: VaultDeposit;
  options: { signLabel: string; warnings: { level: 'info' | 'hint'; text: string }[] };
}

export const vaultView = (): Promise<VaultView> => call('vaultView');
export const setupVault = (delay: number, phrase: string): Promise<{ toast: string }> =>
  call('setupVault', { delay, phrase });
export const refreshVaults = (): Promise<unknown> => call('refreshVaults');
export const createDeposit = (args: { amount?: string; max?: boolean; feeRate: number }): Promise<DepositPlan> =>
  call('createDeposit', args);
export const startUnvault = (depositId: string, password: string): Promise<{ txid: string; toast: string }> =>
  call('startUnvault', { depositId, password });
export const completeWithdrawal = (depositId: string, password: string): Promise<{ txid: string; toast: string }> =>
  call('completeWithdrawal', { depositId, password });
export const sweepVault = (phrase: string, feeRate: string): Promise<{ txid: string; amount: string; address: string }> =>
  call('sweepVault', { phrase, feeRate });
export const removeDeposit = (depositId: string): Promise<unknown> => call('removeDeposit', { depositId });
export const disableVault = (check: boolean): Promise<{ removed: boolean; toast?: string }> =>
  call('disableVault', { check });
export const registerWatchedAddresses = (): Promise<unknown> => call('registerWatchedAddresses');
// ---- the TRON energy page and the card purchase ----

/// The energy page's figures as the engine works them out; TRX amounts as decimal text.
export interface EnergyFigures {
  energyNow: number;
  transfers: number;
  stakedTrx: string;
  energyPerDay: number;
  freeTrx: string;
  /// Empty when nothing can be withdrawn.
  withdrawable: string;
  burnHeld: string;
  burnNew: string;
  rows: { transfersPerDay: number; stakeTrx: string; saving: string }[];
  unfreezing: { amount: string; at: number }[];
  stakeForOne: string;
  stakeAll: string;
  unstakeAll: string;
  canWithdraw: boolean;
  canUnstake: boolean;
  trxUsd: number | null;
}

export interface EnergySnapshot {
  state: 'loading' | 'loaded' | 'error';
  at?: number;
  fresh: boolean;
  address: string;
  mode: NetworkMode;
  error?: string;
  figures?: EnergyFigures;
}

/// The kept snapshot of the current wallet's TRON resources, or null; reads nothing.
export const energySnapshot = (): Promise<EnergySnapshot | null> => call('energySnapshot');
/// The snapshot, read anew when it is older than 30 s or `force` (a read that runs is joined).
export const loadEnergyPage = (force = false): Promise<EnergySnapshot> => call('loadEnergyPage', { force });
export const prepareTronResourceTx = (request: { type: 'stake' | 'unstake' | 'withdraw'; amount?: string }): Promise<{ id: string; plan: Record<string, unknown> }> =>
  call('prepareTronResourceTx', request);

export interface ServiceInfo {
  energy: boolean;
  onramp: boolean;
  checksTron: boolean;
  payTo: string;
}
/// What the service backend offers; everything off when it cannot be reached.
export const serviceInfo = (): Promise<ServiceInfo> => call('serviceInfo');
/// The on-ramp partner's page for the current wallet's addresses, checked by the engine.
export const onrampUrl = (crypto = ''): Promise<{ url: string }> => call('onrampUrl', { crypto });
// ---- protection: approvals, the monitor's security log ----

/// One token spending approval: who may spend how much of which token.
export interface ApprovalRecord {
  chain: 'eth' | 'bsc' | 'tron';
  token: string;
  symbol: string;
  decimals: number;
  spender: string;
  spenderName?: string;
  amount: string;
  unlimited: boolean;
}
export interface ApprovalsView {
  list: ApprovalRecord[];
  errors: string[];
  indexerDown: boolean;
  walletId: string;
  mode: NetworkMode;
}
export interface SecurityEvent {
  t: number;
  kind: 'foreign' | 'approval' | 'claim';
  accountId: string;
  chain?: ChainKey;
  txid?: string;
  text: string;
  explorer?: string;
}
export interface EngineEvents {
  approvals: ApprovalsView | { stale: true };
  /// The security log got an event.
  security: Record<string, never>;
}
export const loadApprovals = (force = false): Promise<ApprovalsView> => call('loadApprovals', { force });
export const reloadApprovalsLater = (): Promise<unknown> => call('reloadApprovalsLater');
export const prepareRevoke = (approval: ApprovalRecord): Promise<{ id: string; plan: Record<string, unknown> }> =>
  call('prepareRevoke', { approval });
export const securityLog = (): Promise<SecurityEvent[]> => call('securityLog');
export const runMonitor = (): Promise<{ ran: boolean; alarms: number }> => call('runMonitor');
export const exchangeTable = (): Promise<{ key: string; name: string }[]> => call('exchangeTable');
export const saveBookEntry = (entry: Partial<BookEntry>): Promise<BookEntry> => call('saveBookEntry', entry);
export const removeBookEntry = (id: string): Promise<BookEntry[]> => call('removeBookEntry', { id });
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
