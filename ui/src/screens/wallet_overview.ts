// The first page of the shell: the current wallet and its address in every network.

import * as engine from '../engine';
import type { Account, AppStateView } from '../engine';
import { addressView } from '../shell/address_view';
import { h, setChildren } from '../shell/dom';
import { chainLetter } from '../shell/formats';
import { kindLine } from '../shell/wallet_kind';

export async function drawWalletOverview(view: AppStateView, account: Account, area: HTMLElement): Promise<void> {
  const [networks, addresses] = await Promise.all([engine.networkTable(view.settings.mode), engine.chainAddresses(account.id)]);
  if (!area.isConnected) return;  // another screen was drawn meanwhile
  setChildren(area,
    h('header', { class: 'page-head' },
      h('h1', { class: 'wallet-name' }, account.name),
      h('span', { class: account.kind === 'cold' ? 'kind-badge cold' : 'kind-badge' }, kindLine(account))),
    h('div', { class: 'chains' },
      networks.filter((chain) => addresses[chain.key]).map((chain) => h('article', { class: 'chain-card', 'data-chain': chain.key },
        h('div', { class: 'chain-head' },
          h('span', { class: `chain-mark chain-${chain.key}`, 'aria-hidden': 'true' }, chainLetter(chain.native.symbol)),
          h('span', { class: 'chain-name' }, chain.name),
          h('span', { class: 'chain-symbol' }, chain.native.symbol)),
        addressView(addresses[chain.key] ?? '')))));
}
