// An address on one line: when the space is short its middle gives way ("0x9858Ef…aEda94"),
// never its ends; hovering shows it whole, and copying or selecting it takes the whole text.

import { h } from './dom';

const TAIL = 6;

export function addressView(address: string, className = 'address'): HTMLElement {
  const chars = Array.from(address);
  const split = Math.max(0, chars.length - TAIL);
  return h('code', { class: `${className} one-line-address`, title: address },
    h('span', { class: 'address-head' }, chars.slice(0, split).join('')),
    h('span', { class: 'address-tail' }, chars.slice(split).join('')));
}
