// Self-update bindings, loaded on demand by the update check.
import { invoke } from './bridge';

export interface Update { version: string; rid?: number }

export async function check(): Promise<Update | null> {
  const reply = await invoke<any>('plugin:updater|check', { headers: {} });
  if (!reply || typeof reply !== 'object') return null;
  return { version: String(reply.version ?? ''), rid: typeof reply.rid === 'number' ? reply.rid : undefined };
}
export const download = (u: Update) => invoke('plugin:updater|download', u.rid === undefined ? {} : { rid: u.rid });
export const install = (u: Update) => invoke('plugin:updater|install', u.rid === undefined ? {} : { rid: u.rid });
export const download_and_install = (u: Update) =>
  invoke('plugin:updater|download_and_install', u.rid === undefined ? {} : { rid: u.rid });
