#include "platform/linux/page_scripts.h"

namespace platform::linux_gtk {

// The shim keeps its own copies of the built-ins it needs, so a page that later replaces
// JSON, CustomEvent or dispatchEvent breaks nothing but itself. Calls and answers cross
// the worlds as DOM events whose detail is JSON text: only primitives pass between worlds.
// A page can dispatch these events too, but it reaches nothing more than `invoke` gives
// it, and a forged answer only settles the forger's own promise.
const std::string_view host_shim_script = R"JS((() => {
  'use strict';
  const CALL = 'verdle-bridge:call';
  const ANSWER = 'verdle-bridge:answer';
  const target = document;
  const apply = Reflect.apply;
  const addListener = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const PromiseOf = Promise;
  const then = Promise.prototype.then;
  const rejected = Promise.reject.bind(Promise);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const report = console.error.bind(console);

  const pending = Object.create(null);
  const listeners = Object.create(null);
  let nextCall = 1;
  let nextListener = 1;

  apply(addListener, target, [ANSWER, (event) => {
    let answer;
    try { answer = parse(event.detail); } catch (_) { return; }
    if (answer === null || typeof answer !== 'object') return;
    const entry = pending[answer.id];
    if (entry === undefined) return;
    delete pending[answer.id];
    if (answer.ok === true) entry.resolve(answer.value);
    else entry.reject(answer.error);
  }]);

  const invoke = (cmd, args) => new PromiseOf((resolve, reject) => {
    const id = nextCall++;
    let text;
    try {
      text = stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (err) {
      reject('The arguments cannot be sent: ' + String(err && err.message || err));
      return;
    }
    pending[id] = { resolve, reject };
    apply(dispatch, target, [new Custom(CALL, { detail: text })]);
  });

  // Listening is a call like any other, so a page that may not listen hears the refusal
  // instead of waiting for events that never come.
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return rejected('The event handler is not a function.');
    const name = String(event);
    return apply(then, invoke('event.listen', { event: name }), [() => {
      const id = nextListener++;
      const list = listeners[name] || (listeners[name] = []);
      list[list.length] = { id, handler };
      return () => {
        const now = listeners[name];
        if (!now) return;
        for (let i = 0; i < now.length; i++) {
          if (now[i].id === id) {
            now.splice(i, 1);
            apply(then, invoke('event.unlisten', { event: name, id }), [undefined, () => {}]);
            return;
          }
        }
      };
    }]);
  };

  const emit = (name, payloadText) => {
    const list = listeners[name];
    if (!list || list.length === 0) return;
    let payload;
    try { payload = parse(payloadText); } catch (_) { return; }
    const now = list.slice();
    for (let i = 0; i < now.length; i++) {
      try { now[i].handler({ event: name, id: now[i].id, payload }); } catch (err) { report(err); }
    }
  };

  const fixed = (key, value) =>
    define(window, key, { value, writable: false, configurable: false, enumerable: false });
  fixed('__HOST__', freeze({ core: freeze({ invoke }), event: freeze({ listen }) }));
  fixed('__HOST_EMIT__', emit);
})();
)JS";

// Runs where page scripts cannot reach, so it alone holds the native handler. The id is
// read back only to answer a refusal the native side could not address.
const std::string_view bridge_relay_script = R"JS((() => {
  'use strict';
  const CALL = 'verdle-bridge:call';
  const ANSWER = 'verdle-bridge:answer';
  const handler = window.webkit.messageHandlers.bridge;
  const answer = (text) => document.dispatchEvent(new CustomEvent(ANSWER, { detail: String(text) }));
  const idOf = (text) => {
    try {
      const call = JSON.parse(text);
      return call !== null && typeof call === 'object' ? call.id : null;
    } catch (_) {
      return null;
    }
  };
  document.addEventListener(CALL, (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    handler.postMessage(text).then(answer, (err) => {
      answer(JSON.stringify({ id: idOf(text), ok: false, error: String(err && err.message || err) }));
    });
  });
})();
)JS";

// Listens on the window, so handlers on the link and its ancestors have had their say
// and a click they cancelled is left alone.
const std::string_view link_opener_script = R"JS((() => {
  'use strict';
  const opener = window.webkit.messageHandlers.opener;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    opener.postMessage(link.href);
  });
})();
)JS";

}  // namespace platform::linux_gtk
