// Opens links meant for a new window (target "_blank", the link's own or the document's
// default) and ctrl- or shift-clicked links in the system's handler instead of the view.
(() => {
  'use strict';
  const bridge = window.quarnel;
  if (!bridge) return;
  const external = new Set(['http:', 'https:', 'mailto:', 'tel:']);

  const linkOf = (event) => {
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) {
        return node.hasAttribute('href') ? node : null;
      }
    }
    return null;
  };

  const targetOf = (link) => {
    if (link.hasAttribute('target')) return link.target;
    const base = document.querySelector('base[target]');
    return base ? base.target : '';
  };

  // Bubble phase on the window: the page's own handlers run first and may take the click.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = linkOf(event);
    if (!link) return;
    const newWindow = targetOf(link).toLowerCase() === '_blank';
    if (!newWindow && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!external.has(url.protocol)) return;
    event.preventDefault();
    bridge.invoke('opener', 'open', { url: url.href }).catch((e) => console.error(e));
  });
})();
