// A small W3C WebDriver client for WebKitWebDriver: just the commands these tests use.

export class WebDriverError extends Error {
  constructor(error, message) {
    super(`${error}: ${message}`);
    this.error = error;
  }
}

// A bound on one command, so that a driver left waiting (for an app that died at start, say)
// fails the test instead of hanging the run; far above what a loaded machine needs.
const REQUEST_MS = Number(process.env.QUARNEL_E2E_REQUEST_MS) || 300000;

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(REQUEST_MS),
  }).catch((error) => {
    if (error.name !== 'TimeoutError') throw error;
    throw new WebDriverError('timeout', `no answer to ${method} ${path} in ${REQUEST_MS} ms`);
  });
  const text = await response.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new WebDriverError('bad reply', `${response.status} ${text.slice(0, 200)}`);
  }
  if (!response.ok) {
    throw new WebDriverError(json.value?.error ?? String(response.status), json.value?.message ?? text);
  }
  return json.value;
}

export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
  }

  command(method, path, body) {
    return request(this.driver, method, `/session/${this.id}${path}`, body);
  }

  title() {
    return this.command('GET', '/title');
  }

  url() {
    return this.command('GET', '/url');
  }

  navigate(url) {
    return this.command('POST', '/url', { url });
  }

  /// Runs `script` (a function body) in the page with `args`; gives its return value.
  execute(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  /// Runs `script` with a callback as its last argument; gives what it passes to the callback.
  executeAsync(script, ...args) {
    return this.command('POST', '/execute/async', { script, args });
  }

  /// Calls window.quarnel.invoke in the page; gives {value} or {error}.
  invoke(service, command, args = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.quarnel.invoke(arguments[0], arguments[1], arguments[2])
         .then((value) => done({ value }), (error) => done({ error, type: typeof error }));`,
      service, command, args);
  }

  async find(css) {
    const element = await this.command('POST', '/element', { using: 'css selector', value: css });
    return Object.values(element)[0];
  }

  click(element) {
    return this.command('POST', `/element/${element}/click`, {});
  }

  /// Clicks `element` with the keyboard key `key` (a WebDriver key code) held.
  async clickWithKey(element, key) {
    await this.command('POST', '/actions', {
      actions: [
        { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'keyUp', value: key }] },
        {
          type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': element }, x: 0, y: 0 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
            { type: 'pause', duration: 0 },
          ],
        },
      ],
    });
    await this.command('DELETE', '/actions');
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  closeWindow() {
    return this.command('DELETE', '/window');
  }

  async delete() {
    try {
      await request(this.driver, 'DELETE', `/session/${this.id}`);
    } catch {
      // The app may already be gone with its window.
    }
  }
}

/// Starts a session: WebKitWebDriver at `driver` launches `binary` with `args`. When the program
/// it launched ends before it connects (once seen: "cannot open the display" from a start under
/// a busy X server), WebKitWebDriver never answers; the start is tried once more after the bound.
export async function newSession(driver, binary, args) {
  const start = () => request(driver, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
  });
  const value = await start().catch((error) => {
    if (error.error !== 'timeout') throw error;
    console.error(`e2e: ${error.message}; starting the program once more`);
    return start();
  });
  return new Session(driver, value.sessionId, value.capabilities);
}

/// Starts a session in Chromium (`binary`, headless) through chromedriver at `driver`, with its
/// own profile folder and `language` as the browser's preferred language.
export async function newChromiumSession(driver, { binary = '/usr/bin/chromium', profile, language = 'uk', size = '1280,900' }) {
  const value = await request(driver, 'POST', '/session', {
    capabilities: {
      alwaysMatch: {
        browserName: 'chrome',
        'goog:chromeOptions': {
          binary,
          args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
            `--window-size=${size}`, `--user-data-dir=${profile}`, `--lang=${language}`],
          prefs: { 'intl.accept_languages': language },
        },
      },
    },
  });
  return new Session(driver, value.sessionId, value.capabilities);
}
