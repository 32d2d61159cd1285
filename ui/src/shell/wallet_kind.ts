// How the screens name a wallet's kind.

import type { Account } from '../engine';
import { t } from './i18n';

export const kindLine = (account: Account): string =>
  account.kind === 'cold' ? t('Холодний · ESP32') : t('Гарячий гаманець');
