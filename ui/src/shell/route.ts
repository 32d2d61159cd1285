// Which screen the engine's state calls for, the lock, the language selector of the start
// screens and the activity that keeps the automatic lock away. The router imports no screen:
// they are handed in at boot, so every screen may import the router.

import * as engine from '../engine';
import type { AppStateView, LangCode } from '../engine';
import { h, setChildren, type Child } from './dom';
import { LANGUAGES, currentLanguage, useLanguage } from './i18n';
import { clearModals } from './modal';
import { enhanceSelects } from './select';

/// The screens the router draws.
export interface RouteScreens {
  setup(): void;
  lock(): void;
  addWallet(view: AppStateView): void;
  shell(view: AppStateView): Promise<void>;
  /// Back to the shell's first page (after every lock).
  resetShell(): void;
}

let screens: RouteScreens | undefined;

/// Hands the router its screens; called once at boot, before the first renderRoute.
export function installScreens(given: RouteScreens): void {
  screens = given;
}

function routeScreens(): RouteScreens {
  if (!screens) throw new Error('the router has no screens: call installScreens at boot');
  return screens;
}

export function appRoot(): HTMLElement {
  const root = document.getElementById('app');
  if (!root) throw new Error('the page has no #app element');
  return root;
}

/// Draws the screen the state calls for: setup, lock, add wallet, or the main shell.
export async function renderRoute(): Promise<void> {
  const view = await engine.appState();
  const screen = routeScreens();
  if (!view.hasPassword) screen.setup();
  else if (!view.unlocked) screen.lock();
  else if (view.accounts.length === 0) screen.addWallet(view);
  else await screen.shell(view);
}

/// Makes `code` the language of the engine (which keeps the choice) and of the page.
export async function setLanguage(code: LangCode): Promise<void> {
  await engine.setEngineLanguage(code);
  useLanguage(code);
}

/// A full-window start screen: the language selector above its panel.
export function drawStartScreen(screen: string, panel: Child): void {
  const select = h('select', { 'aria-label': 'Language', class: 'language-select' },
    LANGUAGES.map((lang) => h('option', { value: lang.code, selected: lang.code === currentLanguage() }, lang.name)));
  select.addEventListener('change', () => {
    const code = select.value as LangCode;
    void setLanguage(code).then(renderRoute, (e: unknown) => console.error(e));
  });
  const root = appRoot();
  root.dataset['screen'] = screen;
  setChildren(root, h('div', { class: 'start-screen' },
    h('div', { class: 'language-bar' }, select),
    h('main', { class: 'start-panel' }, panel)));
  enhanceSelects(root.querySelector('.language-bar') as HTMLElement);
}

function lockedView(): void {
  clearModals();
  routeScreens().resetShell();
}

/// The lock button: the engine empties its caches and reloads the main profile.
export async function lockApp(): Promise<void> {
  lockedView();
  await engine.lockApp();
  await renderRoute();
}

/// Reacts to the engine's own locks (the automatic one).
export function followEngineLocks(): void {
  engine.onEngineEvent('locked', () => {
    lockedView();
    void renderRoute().catch((e: unknown) => console.error(e));
  });
}

// Input is reported at most once a second; the engine checks every 15 s.
const ACTIVITY_INTERVAL_MS = 1000;

export function trackActivity(): void {
  let lastSent = 0;
  const note = () => {
    const now = Date.now();
    if (now - lastSent < ACTIVITY_INTERVAL_MS) return;
    lastSent = now;
    engine.reportActivity().catch((e: unknown) => console.error(e));
  };
  for (const event of ['mousemove', 'keydown', 'mousedown', 'wheel'] as const) {
    window.addEventListener(event, note, { passive: true, capture: true });
  }
}

export type { AppStateView };
