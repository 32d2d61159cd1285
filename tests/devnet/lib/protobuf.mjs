// The few protocol-buffer pieces of TRON transactions: varints, length-delimited fields, and a
// field reader. Unknown fields are kept so a decoded message can be checked field by field.

export function encodeVarint(value) {
  let v = BigInt(value);
  if (v < 0n) throw new Error('negative varint');
  const out = [];
  do {
    let byte = Number(v & 0x7fn);
    v >>= 7n;
    if (v) byte |= 0x80;
    out.push(byte);
  } while (v);
  return Uint8Array.from(out);
}

function concat(parts) {
  const len = parts.reduce((s, p) => s + p.length, 0);
  const out = new Uint8Array(len);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** fields: [[number, 'varint', value] | [number, 'bytes', Uint8Array]] in order. */
export function encodeMessage(fields) {
  const parts = [];
  for (const [no, kind, value] of fields) {
    if (value === undefined || value === null) continue;
    if (kind === 'varint') {
      parts.push(encodeVarint((BigInt(no) << 3n) | 0n), encodeVarint(value));
    } else {
      const bytes = typeof value === 'string' ? new TextEncoder().encode(value) : value;
      parts.push(encodeVarint((BigInt(no) << 3n) | 2n), encodeVarint(bytes.length), bytes);
    }
  }
  return concat(parts);
}

/** Decodes one message level: gives a list of {no, wire, value} (varint as BigInt, bytes as Uint8Array). */
export function decodeMessage(bytes) {
  const fields = [];
  let pos = 0;
  const readVarint = () => {
    let result = 0n;
    let shift = 0n;
    for (;;) {
      if (pos >= bytes.length) throw new Error('truncated varint');
      const b = bytes[pos++];
      result |= BigInt(b & 0x7f) << shift;
      if (!(b & 0x80)) return result;
      shift += 7n;
      if (shift > 70n) throw new Error('varint too long');
    }
  };
  while (pos < bytes.length) {
    const key = readVarint();
    const no = Number(key >> 3n);
    const wire = Number(key & 7n);
    if (no === 0) throw new Error('field number 0');
    if (wire === 0) fields.push({ no, wire, value: readVarint() });
    else if (wire === 2) {
      const len = Number(readVarint());
      if (pos + len > bytes.length) throw new Error('truncated field');
      fields.push({ no, wire, value: bytes.slice(pos, pos + len) });
      pos += len;
    } else if (wire === 1) {
      if (pos + 8 > bytes.length) throw new Error('truncated fixed64');
      fields.push({ no, wire, value: bytes.slice(pos, pos + 8) });
      pos += 8;
    } else if (wire === 5) {
      if (pos + 4 > bytes.length) throw new Error('truncated fixed32');
      fields.push({ no, wire, value: bytes.slice(pos, pos + 4) });
      pos += 4;
    } else throw new Error(`unsupported wire type ${wire}`);
  }
  return fields;
}

export function field(fields, no) {
  return fields.find((f) => f.no === no)?.value;
}

export function fieldsOf(fields, no) {
  return fields.filter((f) => f.no === no).map((f) => f.value);
}
