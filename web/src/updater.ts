// Self-update bindings, loaded on demand by the update check.
import { invoke } from './bridge';

export interface Update { version: string; rid?: number }

export async function check(): Promise<Update | null> {
  const reply = await invoke<any>('plugin:updater|check', { headers: {} });
  if (!reply || typeof reply !== 'object') return null;
  return { version: String(reply.version ?? ''), rid: typeof reply.rid === 'number' ? reply.rid : undefined };
}
// Without a "rid" the shell takes the latest update.
const target = (u: Update) => (u.rid === undefined ? {} : { rid: u.rid });
export const download = (u: Update) => invoke('plugin:updater|download', target(u));
export const install = (u: Update) => invoke('plugin:updater|install', target(u));
export const download_and_install = (u: Update) => invoke('plugin:updater|download_and_install', target(u));
