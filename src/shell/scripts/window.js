// Names the window the document is shown in, so the page's window buttons and
// commands can address it.
document.documentElement.setAttribute('data-kelvarion-window', 'main');
