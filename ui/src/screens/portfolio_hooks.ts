// Where other screens plug into the portfolio without the portfolio depending on them: the
// send dialog sets `send` (its button then appears in the hero and in the asset detail), and
// screens such as swap or buy add their hero buttons to `extraActions`.

import type { ChainKey } from '../engine';

export interface PortfolioHooks {
  /// Opens the send dialog, for one balance when `chain` and `idx` are given.
  send: ((chain?: ChainKey, idx?: number) => void) | null;
  /// More buttons for the hero, after "Receive".
  extraActions: (() => HTMLElement)[];
}

export const portfolioHooks: PortfolioHooks = { send: null, extraActions: [] };
