// The page's link to the native side. The shell injects this into its own script
// world, top frame only, at document start: the page shares the DOM with it but never
// its objects, so every message is a DOM event whose detail is a JSON string.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.kelvarion;
  const reply = (detail) => document.dispatchEvent(new CustomEvent('kelvarion:reply', { detail }));
  document.addEventListener('kelvarion:invoke', (event) => {
    let message = null;
    try {
      message = JSON.parse(event.detail);
    } catch (_) {
      return;
    }
    if (message === null || typeof message !== 'object' || typeof message.id !== 'number') return;
    const id = message.id;
    // location is read in this world, so the page cannot forge the address that
    // decides whether it counts as local content.
    const request = JSON.stringify({ id, cmd: message.cmd, args: message.args, url: location.href });
    handler.postMessage(request).then(
      (answer) => reply(String(answer)),
      () => reply(JSON.stringify({ id, err: 'unavailable' })));
  });
  // The shell delivers events by calling this from its own world.
  Object.defineProperty(window, '__kelvarion_event', {
    value: (detail) => document.dispatchEvent(new CustomEvent('kelvarion:event', { detail })),
  });
  document.documentElement.setAttribute('data-kelvarion-shell', '');
})();
