// Where features plug into the settings dialog without the dialog depending on them. The
// Bitcoin vault sets `vault`; its switch appears once it is set.

import type { SettingsView } from '../engine';

type SettingsWallet = NonNullable<SettingsView['wallet']>;

export interface VaultSettingsHook {
  /// Opens the vault's setup for the wallet; resolves once that dialog has closed.
  setUp(wallet: SettingsWallet): Promise<void>;
  /// Asks to turn the wallet's vault off; resolves with whether it was.
  turnOff(wallet: SettingsWallet): Promise<boolean>;
}

export interface SettingsHooks {
  vault: VaultSettingsHook | null;
}

export const settingsHooks: SettingsHooks = { vault: null };
