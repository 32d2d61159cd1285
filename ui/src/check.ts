// The check-claim page; claiming comes with the checks feature.

import { h, setChildren } from './shell/dom';
import { startClaimPage } from './telegram';

const root = document.getElementById('app');
if (root && startClaimPage() !== null) {
  setChildren(root, h('main', { class: 'start-panel check-page' },
    h('div', { class: 'logo' }, h('img', { src: 'icon.svg', alt: '', width: 72, height: 72 }), h('span', { class: 'logo-name' }, 'Quarnel'))));
}
