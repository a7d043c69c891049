// Time-ordered identifiers (UUID version 7): ids the client assigns and every Idempotency-Key.

function cryptoBytes(n: number): Uint8Array {
  const bytes = new Uint8Array(n);
  crypto.getRandomValues(bytes);
  return bytes;
}

export function uuidv7(timeMs: number = Date.now(), randomBytes: (n: number) => Uint8Array = cryptoBytes): string {
  const bytes = Uint8Array.from(randomBytes(16).subarray(0, 16));
  if (bytes.length !== 16) throw new Error(`uuidv7: the random source gave ${bytes.length} bytes, not 16`);
  // The time needs 48 bits; bit shifts would cut it to 32, so peel bytes off by division instead.
  let time = Math.floor(timeMs);
  if (!Number.isFinite(time) || time < 0) throw new Error(`uuidv7: invalid time ${timeMs}`);
  for (let i = 5; i >= 0; i--) {
    bytes[i] = time % 256;
    time = Math.floor(time / 256);
  }
  bytes[6] = (bytes[6] & 0x0f) | 0x70;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  let hex = "";
  for (const b of bytes) hex += b.toString(16).padStart(2, "0");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
