// Copying through the host's clipboard service; seed phrases are wiped from it a minute later.

import { writeClipboard } from '../engine';
import { t } from './i18n';
import { showToast } from './toast';

const SEED_CLEAR_MS = 60000;

/// Copies `text`; gives whether it worked.
export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    await writeClipboard(text);
    return true;
  } catch (e) {
    console.error(e);
    return false;
  }
}

/// Copies a seed phrase and, 60 s later, overwrites the clipboard with a single space
/// whatever it then holds.
export async function copySeedPhrase(phrase: string): Promise<void> {
  if (!(await copyToClipboard(phrase))) {
    showToast(t('Не вдалося скопіювати'), 'err');
    return;
  }
  showToast(t('Сід-фразу скопійовано. Буфер обміну очиститься за 60 с'));
  setTimeout(() => void writeClipboard(' ').catch(() => undefined), SEED_CLEAR_MS);
}
