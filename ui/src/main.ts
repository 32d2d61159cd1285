// Start-up of the main page, in order: the language, the stored state, activity tracking for
// the automatic lock (whose timer runs in the engine), then the first screen.

import * as engine from './engine';
import { installAutomationHooks } from './shell/automation';
import { missingTexts, useLanguage } from './shell/i18n';
import { onModalsChanged } from './shell/modal';
import { showToast } from './shell/toast';
import { renderShell, resetPage } from './shell/main_shell';
import { followEngineLocks, installScreens, renderRoute, trackActivity } from './shell/route';
import { showAddWalletScreen } from './screens/add_wallet';
import { showLockScreen } from './screens/lock';
import { showSetupScreen } from './screens/setup';
import { showStartupError } from './screens/startup_error';

declare global {
  interface Window {
    /// Texts that reached the screen without a catalogue entry (read by the tests).
    quarnelMissingTexts?: () => string[];
  }
}

async function boot(): Promise<void> {
  if (!engine.engineAvailable()) throw new Error('Quarnel runs inside its desktop window or a browser only');
  installScreens({
    setup: showSetupScreen,
    lock: showLockScreen,
    addWallet: showAddWalletScreen,
    shell: renderShell,
    resetShell: resetPage,
  });
  useLanguage((await engine.currentLanguage()).code);
  await engine.loadStartupState();
  trackActivity();
  followEngineLocks();
  engine.onEngineEvent('toast', (p) => showToast(p.text, p.kind));
  onModalsChanged((open) => void engine.setModalOpen(open).catch((e: unknown) => console.error(e)));
  await renderRoute();
  performance.mark('quarnel-first-screen');
  if (await engine.automationRun()) installAutomationHooks();
  document.documentElement.dataset['ready'] = 'true';
}

Object.defineProperty(window, 'quarnelMissingTexts', { value: () => Array.from(missingTexts).sort() });
boot().catch(showStartupError);
