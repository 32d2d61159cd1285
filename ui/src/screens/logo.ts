// The product mark at the top of the setup and lock screens. A PNG, not the SVG: an SVG image
// is a document of its own for the web view, and the first one holds up the first paint by
// a large part of the start-up.

import { h } from '../shell/dom';

export const logo = (): HTMLElement =>
  h('div', { class: 'logo' }, h('img', { src: 'apple-touch-icon.png', alt: '', width: 72, height: 72 }), h('span', { class: 'logo-name' }, 'Quarnel'));
