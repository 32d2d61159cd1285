// The command bridge, injected at document start into the app's top frame. The run's token
// stays in this closure; everything the token passes through is captured before the page's
// own scripts run, so they cannot intercept it.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quarnel;
  if (!channel) return;
  const token = '@BRIDGE_TOKEN@';
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const reject = Promise.reject.bind(Promise);
  const listeners = new Map();

  const errorText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

  // The message is assembled by hand: stringify of the outer object would consult toJSON
  // methods the page may have added to Object.prototype, and hand them the token.
  const invoke = (service, command, args) => {
    let message;
    try {
      message = '{"token":' + stringify(token) + ',"service":' + stringify(String(service)) +
        ',"command":' + stringify(String(command)) +
        ',"args":' + (args === undefined ? '{}' : stringify(args)) + '}';
    } catch (e) {
      return reject(errorText(e));
    }
    // The host answers through the reply's message text: {"ok":true,"value":…} or
    // {"ok":false,"error":"…"}. Anything else is WebKit's own failure (a reply given up with the
    // page, a message it could not pass).
    const answered = (text) => {
      let reply;
      try {
        reply = parse(text);
      } catch {
        throw text || 'the host did not answer';
      }
      if (reply !== null && typeof reply === 'object' && reply.ok === true) return reply.value;
      if (reply !== null && typeof reply === 'object' && reply.ok === false) throw reply.error;
      throw text;
    };
    return post(message).then(() => { throw 'the host did not answer'; },
      (e) => answered(errorText(e)));
  };

  const on = (event, handler) => {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  };

  // Called by the host with the event's payload as JSON text.
  const receive = (event, payloadText) => {
    const set = listeners.get(event);
    if (!set) return;
    const payload = parse(payloadText);
    for (const handler of Array.from(set)) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };

  define(window, 'quarnel', {
    value: freeze({ invoke, on, receive }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
