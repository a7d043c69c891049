// What the agenda's lists share: records looked up by id, and text sorted in the page's locale.

/** A lookup by id that accepts either the replica's Map or a plain record. */
export type IdIndex<T> = ReadonlyMap<string, T> | Readonly<Record<string, T>>;

export function lookup<T>(index: IdIndex<T> | null | undefined, id: string | null | undefined): T | undefined {
  if (!index || id == null) return undefined;
  if (index instanceof Map) return index.get(id);
  return Object.prototype.hasOwnProperty.call(index, id) ? (index as Record<string, T>)[id] : undefined;
}

// Building a collator is costly; one for the page's default locale.
let collator: Intl.Collator | undefined;

export function textCollator(): Intl.Collator {
  return (collator ??= new Intl.Collator());
}
