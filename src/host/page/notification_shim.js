// The page's Notification object, forwarding to the host's notification service.
(() => {
  'use strict';
  const bridge = window.quarnel;
  if (!bridge) return;
  let permission = 'default';
  bridge.invoke('notify', 'permissionGranted', {}).then((granted) => {
    if (granted) permission = 'granted';
  }, () => {});

  class Notification extends EventTarget {
    constructor(title, options = {}) {
      super();
      if (arguments.length === 0) throw new TypeError('Notification needs a title');
      const opts = options || {};
      define(this, 'title', String(title));
      define(this, 'body', opts.body === undefined ? '' : String(opts.body));
      define(this, 'tag', opts.tag === undefined ? '' : String(opts.tag));
      define(this, 'icon', opts.icon === undefined ? '' : String(opts.icon));
      define(this, 'data', opts.data === undefined ? null : opts.data);
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      bridge.invoke('notify', 'show', { title: this.title, body: this.body })
        .then(() => this.#fire('show'), () => this.#fire('error'));
    }

    static get permission() {
      return permission;
    }

    static requestPermission(callback) {
      return bridge.invoke('notify', 'requestPermission', {}).then((granted) => {
        permission = granted ? 'granted' : 'denied';
        if (typeof callback === 'function') callback(permission);
        return permission;
      });
    }

    static get maxActions() {
      return 0;
    }

    close() {
      this.#fire('close');
    }

    #fire(type) {
      const event = new Event(type);
      const handler = this['on' + type];
      if (typeof handler === 'function') handler.call(this, event);
      this.dispatchEvent(event);
    }
  }

  function define(object, name, value) {
    Object.defineProperty(object, name, { value, enumerable: true });
  }

  Object.defineProperty(window, 'Notification', {
    value: Notification,
    writable: true,
    configurable: true,
  });
})();
