// The Web Worker that runs the engine (quarnel-engine.js, built from the same sources as the
// desktop program). The page (ui/src/web_engine.ts) sends it the stored records once, then
// commands; it answers them, forwards the engine's events and hands every store write to the
// page, which owns local storage.
'use strict';
importScripts('quarnel-engine.js');

let engine = null;
const queued = [];
const requests = new Map();

// Calls `fn` with a C string of `text` in the module's memory, freed afterwards.
function withString(text, fn) {
  const size = engine.lengthBytesUTF8(text) + 1;
  const pointer = engine._malloc(size);
  try {
    engine.stringToUTF8(text, pointer, size);
    return fn(pointer);
  } finally {
    engine._free(pointer);
  }
}

// One pump at a time, soon after a wake; one timer for the loop's next due time.
let pumpQueued = false;
let timer = null;
let timerDue = Infinity;
function pump() {
  pumpQueued = false;
  engine._quarnel_pump();
}

self.quarnelHost = {
  reply(id, ok, json) {
    postMessage({ type: 'reply', id, ok, value: JSON.parse(json) });
  },
  event(name, json) {
    postMessage({ type: 'event', name, payload: JSON.parse(json) });
  },
  wake() {
    if (pumpQueued) return;
    pumpQueued = true;
    Promise.resolve().then(pump);
  },
  timer(delayMs) {
    const due = performance.now() + Math.max(0, delayMs);
    if (timer !== null && timerDue <= due) return;
    if (timer !== null) clearTimeout(timer);
    timerDue = due;
    timer = setTimeout(() => {
      timer = null;
      timerDue = Infinity;
      pump();
    }, Math.max(0, delayMs));
  },
  httpSend(id, method, url, headersJson, body, timeoutMs) {
    const controller = new AbortController();
    let timedOut = false;
    const timeout = timeoutMs > 0 ? setTimeout(() => { timedOut = true; controller.abort(); }, timeoutMs) : null;
    requests.set(id, controller);
    const headers = new Headers();
    for (const [name, value] of JSON.parse(headersJson)) {
      try {
        headers.append(name, value);
      } catch {
        // a header the browser sets itself
      }
    }
    const init = { method, headers, signal: controller.signal, redirect: 'follow', credentials: 'omit', cache: 'no-store' };
    if (method !== 'GET' && method !== 'HEAD') init.body = body;
    fetch(url, init)
      .then(async (response) => {
        const bytes = new Uint8Array(await response.arrayBuffer());
        const list = [];
        response.headers.forEach((value, name) => list.push([name.toLowerCase(), value]));
        const pointer = engine._malloc(bytes.length || 1);
        try {
          engine.HEAPU8.set(bytes, pointer);
          withString(response.url || url, (urlPointer) =>
            withString(JSON.stringify(list), (headersPointer) =>
              engine._quarnel_http_done(id, response.status, urlPointer, headersPointer, pointer, bytes.length)));
        } finally {
          engine._free(pointer);
        }
      })
      .catch((e) => {
        const kind = timedOut ? 0 : controller.signal.aborted ? 1 : 2;
        const text = timedOut ? 'timed out' : controller.signal.aborted ? 'request cancelled' : String((e && e.message) || e);
        withString(text, (pointer) => engine._quarnel_http_failed(id, kind, pointer));
      })
      .finally(() => {
        if (timeout !== null) clearTimeout(timeout);
        requests.delete(id);
      });
  },
  httpAbort(id) {
    const controller = requests.get(id);
    if (controller) controller.abort();
  },
  serial(id, op, line) {
    postMessage({ type: 'serial', id, op, line });
  },
  storeWrite(id, changes) {
    postMessage({ type: 'store', id, changes: JSON.parse(changes) });
  },
};

function handle(message) {
  if (message.type === 'call') {
    withString(message.name, (name) =>
      withString(JSON.stringify(message.args ?? {}), (args) => engine._quarnel_call(message.id, name, args)));
  } else if (message.type === 'serialDone') {
    withString(JSON.stringify(message.answer ?? {}), (answer) => engine._quarnel_serial_done(message.id, answer));
  } else if (message.type === 'stored') {
    if (message.error) withString(message.error, (pointer) => engine._quarnel_store_done(message.id, pointer));
    else engine._quarnel_store_done(message.id, 0);
  }
}

self.onmessage = (e) => {
  const message = e.data;
  if (message.type === 'start') {
    createQuarnelEngine().then((module) => {
      engine = module;
      const error = withString(JSON.stringify(message.config), (config) => engine._quarnel_start(config));
      if (error) {
        const text = engine.UTF8ToString(error);
        engine._free(error);
        postMessage({ type: 'failed', error: text });
        return;
      }
      postMessage({ type: 'started' });
      for (const m of queued.splice(0)) handle(m);
    }, (e) => postMessage({ type: 'failed', error: String((e && e.message) || e) }));
  } else if (engine) {
    handle(message);
  } else {
    queued.push(message);
  }
};
