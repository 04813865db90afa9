import { render } from 'preact';
import { StoreContext } from './context';
import { Page } from './frame';
import { Store } from './store';
import './style.css';

const store = new Store(window.localStorage);
const root = document.getElementById('root')!;
let queued = false;

// Every state change redraws the whole tree once, batched per task step.
function draw(): void {
  queued = false;
  render(<StoreContext.Provider value={store}><Page /></StoreContext.Provider>, root);
}
store.subscribe(() => {
  if (!queued) {
    queued = true;
    queueMicrotask(draw);
  }
});
draw();
store.start();
window.addEventListener('pagehide', () => store.stop());
