// Per-user flags in local storage: one JSON object under "data", keys "<user>:<flag>".
// Values are never removed; switching a flag off stores the empty text.

export type Flags = Record<string, string>;

export function read_flags(stored: string | null): Flags {
  if (!stored) return {};
  try {
    const parsed = JSON.parse(stored);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const flags: Flags = {};
    for (const [k, v] of Object.entries(parsed)) if (typeof v === 'string') flags[k] = v;
    return flags;
  } catch {
    return {};
  }
}

export function flag_key(user: string, name: string): string {
  return user + ':' + name;
}

export function with_flag(flags: Flags, user: string, name: string, value = '1'): Flags {
  return { ...flags, [flag_key(user, name)]: value };
}

export function flag_of(flags: Flags, user: string, name: string): string {
  return flags[flag_key(user, name)] ?? '';
}
