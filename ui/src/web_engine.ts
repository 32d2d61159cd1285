// The engine of the web version: the WebAssembly build running in a Web Worker (worker.js
// beside the page), reached through the same invoke/on shape as the desktop's bridge. This page
// owns what a worker cannot reach: local storage (the store, one "wallet:" entry a record), the
// clipboard, new tabs and notifications.

import { isLanguage, t, useLanguage } from './shell/i18n';

export interface WebBridge {
  invoke(service: string, command: string, args?: unknown): Promise<unknown>;
  on(event: string, handler: (payload: unknown) => void): () => void;
}

/// The local-storage entries of the store start with this.
export const STORE_PREFIX = 'wallet:';

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
}

interface StoreChanges {
  set: Record<string, string>;
  remove: string[];
}

/// The store's entries as the worker expects them: "wallet:key" → JSON text.
export function storedRecords(storage: Storage): Record<string, string> {
  const records: Record<string, string> = {};
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key === null || !key.startsWith(STORE_PREFIX)) continue;
    const value = storage.getItem(key);
    if (value !== null) records[key] = value;
  }
  return records;
}

/// Writes one batch of the store; when an entry cannot be written (the storage is full) the
/// entries already written go back to what they held, so a batch lands whole or not at all.
export function applyStoreChanges(storage: Storage, changes: StoreChanges): void {
  const keys = [...Object.keys(changes.set), ...changes.remove];
  if (keys.some((key) => !key.startsWith(STORE_PREFIX))) throw new Error('not a store key');
  const before = new Map(keys.map((key) => [key, storage.getItem(key)]));
  try {
    for (const [key, value] of Object.entries(changes.set)) storage.setItem(key, value);
    for (const key of changes.remove) storage.removeItem(key);
  } catch (e) {
    for (const [key, value] of before) {
      if (value === null) storage.removeItem(key);
      else storage.setItem(key, value);
    }
    throw e;
  }
}

function openableUrl(url: string): boolean {
  if (/[\s\x00-\x1f\x7f]/.test(url)) return false;
  const m = /^([a-zA-Z][a-zA-Z0-9+.-]*):(.*)$/.exec(url);
  if (!m) return false;
  const scheme = (m[1] ?? '').toLowerCase();
  const rest = m[2] ?? '';
  if (scheme === 'mailto' || scheme === 'tel') return rest.length > 0;
  return (scheme === 'http' || scheme === 'https') && rest.startsWith('//') && rest.length > 2;
}

/// Where the person serving the folder pointed the devnet (web-config.json, written by
/// scripts/web --devnet); the real services when the file is absent.
async function servedConfig(): Promise<{ devnet?: string }> {
  try {
    const response = await fetch('web-config.json', { cache: 'no-store' });
    if (!response.ok) return {};
    const config = (await response.json()) as { devnet?: unknown };
    return typeof config.devnet === 'string' ? { devnet: config.devnet } : {};
  } catch {
    return {};
  }
}

/// Espressif's USB vendor id: the device's board.
export const DEVICE_VENDOR_ID = 0x303a;

interface SerialPortLike {
  getInfo(): { usbVendorId?: number };
  open(options: { baudRate: number }): Promise<void>;
  setSignals?(signals: { dataTerminalReady: boolean; requestToSend: boolean }): Promise<void>;
  readonly readable: ReadableStream<Uint8Array> | null;
  readonly writable: WritableStream<Uint8Array> | null;
  close(): Promise<void>;
}

export interface SerialLike {
  getPorts(): Promise<SerialPortLike[]>;
  requestPort(options: { filters: { usbVendorId: number }[] }): Promise<SerialPortLike>;
}

/// The device's serial line for the engine's worker: one port at a time, lines collected as
/// they arrive and handed over on each read. Errors are the link's texts: "nochoice" when no
/// port was picked, "closed" without a live line, else the browser's message.
export class PageSerial {
  private port: SerialPortLike | null = null;
  private reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  private lines: string[] = [];
  private alive = false;

  constructor(private readonly serial: SerialLike) {}

  async open(): Promise<string> {
    if (this.alive) return 'open';
    let port = (await this.serial.getPorts()).find((p) => p.getInfo().usbVendorId === DEVICE_VENDOR_ID);
    if (!port) {
      try {
        // The chooser needs the page's recent user gesture: the "Connect" press.
        port = await this.serial.requestPort({ filters: [{ usbVendorId: DEVICE_VENDOR_ID }] });
      } catch {
        throw new Error('nochoice');
      }
    }
    await port.open({ baudRate: 115200 });
    try {
      await port.setSignals?.({ dataTerminalReady: false, requestToSend: false });
    } catch {
      // not every adapter has the lines
    }
    this.port = port;
    this.lines = [];
    this.alive = true;
    void this.readLoop(port);
    return 'USB JTAG/serial debug unit';
  }

  private async readLoop(port: SerialPortLike): Promise<void> {
    const decoder = new TextDecoder();
    let buffer = '';
    try {
      if (!port.readable) return;
      const reader = port.readable.getReader();
      this.reader = reader;
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        for (let end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
          const line = buffer.slice(0, end);
          buffer = buffer.slice(end + 1);
          this.lines.push(line.endsWith('\r') ? line.slice(0, -1) : line);
        }
      }
    } catch {
      // the cable was pulled or the port closed
    } finally {
      if (this.port === port) this.alive = false;
    }
  }

  async write(line: string): Promise<void> {
    const writable = this.alive ? this.port?.writable : null;
    if (!writable) throw new Error('closed');
    const writer = writable.getWriter();
    try {
      await writer.write(new TextEncoder().encode(line + '\n'));
    } finally {
      writer.releaseLock();
    }
  }

  read(): { lines: string[]; closed: boolean } {
    return { lines: this.lines.splice(0), closed: !this.alive };
  }

  async close(): Promise<void> {
    const port = this.port;
    const reader = this.reader;
    this.port = null;
    this.reader = null;
    this.alive = false;
    this.lines = [];
    if (!port) return;
    try {
      await reader?.cancel();
      reader?.releaseLock();
    } catch {
      // already released
    }
    try {
      await port.close();
    } catch {
      // already closed
    }
  }

  /// Runs one operation of the worker's link; gives its answer as {ok} or {error}.
  async run(op: string, line: string): Promise<{ ok?: unknown; error?: string }> {
    try {
      if (op === 'open') return { ok: await this.open() };
      if (op === 'write') return { ok: await this.write(line) ?? null };
      if (op === 'read') return { ok: this.read() };
      if (op === 'close') return { ok: await this.close() ?? null };
      return { error: `unknown serial operation ${op}` };
    } catch (e) {
      return { error: e instanceof Error ? e.message : String(e) };
    }
  }
}

let instance: WebBridge | null = null;

/// The one web engine of this page, started on first use.
export function webBridge(): WebBridge {
  if (instance) return instance;
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let nextId = 0;
  const worker = new Worker('worker.js');
  let failure: string | null = null;
  const serialApi = (navigator as unknown as { serial?: SerialLike }).serial;
  const serial = serialApi ? new PageSerial(serialApi) : null;
  const failAll = (text: string) => {
    failure = text;
    for (const p of pending.values()) p.reject(new Error(text));
    pending.clear();
  };
  worker.onmessage = (e: MessageEvent) => {
    const m = e.data as { type: string; id: number; ok: boolean; value: unknown; name: string; payload: unknown; changes: StoreChanges; error: string };
    if (m.type === 'reply') {
      const p = pending.get(m.id);
      pending.delete(m.id);
      if (!p) return;
      if (m.ok) p.resolve(m.value);
      else p.reject(new Error(String(m.value)));
    } else if (m.type === 'event') {
      for (const handler of Array.from(listeners.get(m.name) ?? [])) {
        try {
          handler(m.payload);
        } catch (err) {
          console.error(err);
        }
      }
    } else if (m.type === 'store') {
      let error = '';
      try {
        applyStoreChanges(window.localStorage, m.changes);
      } catch (err) {
        error = err instanceof Error ? err.message : String(err);
      }
      worker.postMessage({ type: 'stored', id: m.id, error });
    } else if (m.type === 'serial') {
      const s = m as unknown as { id: number; op: string; line: string };
      void (serial ? serial.run(s.op, s.line) : Promise.resolve({ error: 'nodevice' }))
        .then((answer) => worker.postMessage({ type: 'serialDone', id: s.id, answer }));
    } else if (m.type === 'failed') {
      failAll(m.error);
    }
  };
  worker.onerror = (e: ErrorEvent) => failAll(e.message || 'the engine could not be loaded');
  // One tab at a time owns the store, as the desktop's lock file keeps a second copy out: two
  // engines writing their own copies of the records would lose each other's changes.
  const owned = (): Promise<boolean> => {
    const locks = (navigator as unknown as { locks?: { request(name: string, options: object, fn: (lock: unknown) => Promise<void> | void): Promise<void> } }).locks;
    if (!locks) return Promise.resolve(true);
    return new Promise((resolve) => {
      void locks.request('quarnel-store', { ifAvailable: true }, (lock) => {
        resolve(lock !== null);
        if (lock !== null) return new Promise<void>(() => {});  // held for the page's life
      });
    });
  };
  void Promise.all([servedConfig(), owned()]).then(([config, own]) => {
    if (!own) {
      const code = navigator.languages.map((l) => l.slice(0, 2)).find(isLanguage);
      if (code) useLanguage(code);
      worker.terminate();
      failAll(t('Quarnel уже відкрито в іншій вкладці цього браузера. Закрийте її або перейдіть до неї.'));
      return;
    }
    worker.postMessage({
      type: 'start',
      config: {
        records: storedRecords(window.localStorage),
        devnet: config.devnet ?? '',
        serial: serial !== null,
        systemLanguages: navigator.languages.map((l) => l.replace('-', '_')).join(':'),
      },
    });
  });

  const engineCall = (command: string, args: unknown): Promise<unknown> =>
    new Promise((resolve, reject) => {
      if (failure !== null) return reject(new Error(failure));
      const id = ++nextId;
      pending.set(id, { resolve, reject });
      worker.postMessage({ type: 'call', id, name: command, args: args ?? {} });
    });

  const invoke = async (service: string, command: string, args?: unknown): Promise<unknown> => {
    const a = (args ?? {}) as Record<string, unknown>;
    if (service === 'engine') return engineCall(command, args);
    if (service === 'clipboard' && command === 'writeText') {
      await navigator.clipboard.writeText(String(a['text'] ?? ''));
      return null;
    }
    if (service === 'opener' && command === 'open') {
      const url = String(a['url'] ?? '');
      if (!openableUrl(url)) throw new Error('only mailto, tel, http and https links can be opened');
      window.open(url, '_blank', 'noopener,noreferrer');
      return null;
    }
    if (service === 'notify') {
      if (typeof Notification === 'undefined') return false;
      if (command === 'permissionGranted') return Notification.permission === 'granted';
      if (command === 'requestPermission') return (await Notification.requestPermission()) === 'granted';
      if (command === 'show') {
        if (Notification.permission === 'granted') new Notification(String(a['title'] ?? ''), { body: String(a['body'] ?? '') });
        return null;
      }
    }
    throw new Error(`command not granted: ${service}.${command}`);
  };

  const on = (event: string, handler: (payload: unknown) => void): (() => void) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  };
  instance = { invoke, on };
  return instance;
}
