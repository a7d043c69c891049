// Reading the server's answers without trusting their shape.

/** A field the value holds itself, never one its prototype lends. */
export const own = (value: object, key: string): unknown =>
  Object.prototype.hasOwnProperty.call(value, key) ? (value as Record<string, unknown>)[key] : undefined;

/** A record of an answer: a JSON object. */
export const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** The id a record names for itself; an answer without one is not stored. */
export const ownId = (record: Record<string, unknown>): string | null => {
  const id = own(record, "id");
  return typeof id === "string" && id !== "" ? id : null;
};
