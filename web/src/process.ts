// Process bindings, loaded on demand after an update has been installed.
import { invoke } from './bridge';

export const exit = (code = 0) => invoke('plugin:process|exit', { code });
export const relaunch = () => invoke('plugin:process|restart', {});
