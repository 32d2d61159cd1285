// Driving the interface as a user would: typing, clicking, pressing keys, reading the screen.

import assert from 'node:assert/strict';
import { launch, look, until, waitFor } from './app.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const KEY = { escape: '\uE00C', enter: '\uE007', tab: '\uE004', down: '\uE015', up: '\uE013' };

/// The app on a fresh data folder with its first screen drawn, in Ukrainian unless `lang` is
/// null (then the stored or the system's language).
export async function start(args = [], { lang = 'uk' } = {}) {
  const app = await launch(lang ? ['--lang', lang, ...args] : args);
  await waitFor(app.session, () => document.documentElement.dataset.ready === 'true' ||
    document.getElementById('app')?.dataset.screen === 'startup-error');
  return app;
}

/// Waits until the screen named `name` (setup, lock, add-wallet, shell) is drawn.
export async function screen(session, name) {
  await waitFor(session, (n) => document.getElementById('app')?.dataset.screen === n, name);
}

export async function element(session, css) {
  return until(() => session.find(css).catch(() => null), `no element ${css}`, session);
}

/// Clicks the element found by `css`; one that the page drew anew between finding and clicking
/// (the driver answers "stale element reference") is found again, and one not yet shown (a
/// dialog still drawing its next step: "element not interactable") is waited for.
export async function click(session, css) {
  await until(async () => {
    const el = await element(session, css);
    try {
      await session.click(el);
      return true;
    } catch (error) {
      if (error.error !== 'stale element reference' && error.error !== 'element not interactable') throw error;
      return false;
    }
  }, `the element ${css} could not be clicked`, session);
}

/// Types `text` into the field found by `css`, after emptying it. A field that the page drew
/// anew meanwhile (the driver then answers "unknown error" or "stale element reference") is
/// found again and emptied and typed into afresh.
export async function type(session, css, text) {
  await until(async () => {
    const el = await element(session, css);
    try {
      await session.command('POST', `/element/${el}/clear`, {});
      await session.command('POST', `/element/${el}/value`, { text });
      return true;
    } catch (error) {
      if (error.error !== 'unknown error' && error.error !== 'stale element reference') throw error;
      return false;
    }
  }, `the field ${css} could not be typed into`, session);
}

/// Presses a key on whatever has the focus.
export async function press(session, key) {
  await session.command('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
  await session.command('DELETE', '/actions');
}

export const text = (session, css) =>
  session.execute('const el = document.querySelector(arguments[0]); return el ? el.textContent : null;', css);

/// Waits until the element found by `css` shows `expected` (text or RegExp).
export async function waitText(session, css, expected) {
  let last;
  await until(async () => {
    last = await look(text(session, css));
    return expected instanceof RegExp ? expected.test(last ?? '') : last === expected;
  }, () => `${css} shows ${JSON.stringify(last)}, not ${expected}`, session);
  return last;
}

/// Fails when a text reached the screen without an English or a Russian entry.
export async function assertAllTranslated(session) {
  assert.deepEqual(await session.execute('return window.quarnelMissingTexts();'), []);
}

/// The engine command `command` from the page; throws with the engine's message on failure.
export async function engine(session, command, args = {}) {
  const outcome = await session.invoke('engine', command, args);
  if ('error' in outcome) throw new Error(outcome.error);
  return outcome.value;
}

/// The setup screen: sets the password, then waits for the add-wallet screen.
export async function setPassword(session, password) {
  await screen(session, 'setup');
  await type(session, 'input[name=password]', password);
  await type(session, 'input[name=repeat]', password);
  await click(session, 'form button[type=submit]');
  await screen(session, 'add-wallet');
}

/// Saves the wallet on the save step with `password` (and `name` when given).
export async function saveWallet(session, password, name) {
  if (name !== undefined) await type(session, '.modal input[name=name]', name);
  await type(session, '.modal input[name=password]', password);
  await click(session, '.modal button[type=submit]');
}

/// Imports `phrase` from the add-wallet choices (screen or dialog) up to the save step.
export async function importPhrase(session, phrase, passphrase) {
  await click(session, '[data-choice=import]');
  await type(session, '.modal textarea[name=phrase]', phrase);
  if (passphrase) {
    await click(session, '.modal details summary');
    await type(session, '.modal input[name=passphrase]', passphrase);
  }
  await click(session, '.modal button[type=submit]');
  await element(session, '.modal input[name=name]');
}

export { ELEMENT, waitFor };

/// Reloads the page and waits until the new one has drawn its first screen.
export async function reload(session) {
  await session.execute('window.beforeReload = true; location.reload();');
  await until(
    () => session.execute('return !window.beforeReload && document.documentElement.dataset.ready === "true";')
      .catch(() => false),  // the old page is going away
    'the page did not come back after a reload');
}
