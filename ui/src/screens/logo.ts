// The product mark at the top of the setup and lock screens.

import { h } from '../shell/dom';

export const logo = (): HTMLElement =>
  h('div', { class: 'logo' }, h('img', { src: 'icon.svg', alt: '', width: 72, height: 72 }), h('span', { class: 'logo-name' }, 'Quarnel'));
