// Drag regions: a left press on an element that itself carries data-drag-region moves
// the window; the second press of a double click asks to toggle maximize instead.
// Children without the attribute (buttons, icons) stay ordinary page content.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.kelvarion;
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.hasAttribute('data-drag-region')) return;
    event.preventDefault();
    const cmd = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    handler.postMessage(JSON.stringify({ id: 0, cmd, args: {}, url: location.href })).catch(() => {});
  }, true);
})();
