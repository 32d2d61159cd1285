// Scripted misbehaviour of the stand-ins: error statuses, slow or missing answers and hostile bodies.

export const FAULT_KINDS = [
  'status', // answer `status` (default 503) with `body` (default a short JSON error) and `headers`
  'delay', // wait `delayMs`, then answer normally (combine with any other kind through delayMs)
  'hang', // never answer; the connection stays open until the client gives up
  'drop', // close the connection without an answer
  'malformed', // the real answer cut in the middle, so it is not valid JSON
  'oversized', // a valid JSON answer of `bytes` bytes (default 20 MB)
  'deep', // an array nested `depth` levels (default 10000)
  'bignum', // the real answer with every number and numeric text beyond 2^256
  'wrongtypes', // the real answer with every value of the wrong JSON type
  'body', // answer `status` (default 200) with exactly `body` (text, or JSON when not a string)
];

let nextId = 1;

/** Validates and normalises a fault given to the control API. */
export function makeFault(desc) {
  if (!desc || typeof desc !== 'object') throw new Error('fault must be an object');
  const kind = desc.kind ?? (desc.delayMs ? 'delay' : undefined);
  if (!FAULT_KINDS.includes(kind)) throw new Error(`fault kind must be one of ${FAULT_KINDS.join(', ')}`);
  if (typeof desc.match !== 'string' || !desc.match) throw new Error('fault needs `match`, a path pattern');
  const times = desc.times === undefined ? Infinity : Number(desc.times);
  if (!(times > 0)) throw new Error('`times` must be a positive number');
  return {
    id: nextId++,
    kind,
    match: desc.match,
    regex: patternToRegex(desc.match),
    method: desc.method ? String(desc.method).toUpperCase() : undefined,
    rpcMethod: desc.rpcMethod,
    query: desc.query && typeof desc.query === 'object' ? desc.query : undefined,
    times,
    hits: 0,
    status: desc.status,
    body: desc.body,
    headers: desc.headers,
    delayMs: Number(desc.delayMs) || 0,
    bytes: Number(desc.bytes) || 20 * 1024 * 1024,
    depth: Number(desc.depth) || 10000,
  };
}

/** "/trongrid/*" style globs (`*` any text, `**` the same); "/re/" for a regular expression. */
function patternToRegex(pattern) {
  if (pattern.length > 2 && pattern.startsWith('/') && pattern.endsWith('/') && pattern.includes('(')) {
    return new RegExp(pattern.slice(1, -1));
  }
  if (pattern.startsWith('re:')) return new RegExp(pattern.slice(3));
  const escaped = pattern.replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/\*+/g, '.*');
  return new RegExp('^' + escaped + '$');
}

export function faultMatches(fault, request) {
  if (fault.hits >= fault.times) return false;
  if (fault.method && fault.method !== request.method) return false;
  if (!fault.regex.test(request.path)) return false;
  if (fault.rpcMethod && !request.rpcMethods.includes(fault.rpcMethod)) return false;
  if (fault.query) {
    for (const [k, v] of Object.entries(fault.query)) if (request.query.get(k) !== String(v)) return false;
  }
  return true;
}

export function describeFault(f) {
  const { regex, ...rest } = f;
  return { ...rest, times: Number.isFinite(f.times) ? f.times : null };
}

const BEYOND_2_256 = (2n ** 256n + 12345n).toString();

/**
 * JSON text of a value; bigints are written as plain JSON numbers. With `mode` "bignum"
 * every number and numeric text becomes a value beyond 2^256; with "wrongtypes" every value
 * changes its JSON type.
 */
export function toJsonText(value, mode) {
  const out = [];
  write(value, mode, out);
  return out.join('');
}

function write(v, mode, out) {
  if (mode === 'wrongtypes') {
    const replaced = wrongType(v);
    // A replacement is written as it is: changing it again would never end ({text} of a string).
    if (replaced !== v) {
      v = replaced;
      mode = undefined;
    }
  }
  if (v === null || v === undefined) return out.push('null');
  if (typeof v === 'bigint') return out.push(mode === 'bignum' ? BEYOND_2_256 : v.toString());
  if (typeof v === 'number') return out.push(mode === 'bignum' ? BEYOND_2_256 : Number.isFinite(v) ? String(v) : 'null');
  if (typeof v === 'boolean') return out.push(String(v));
  if (typeof v === 'string') {
    if (mode === 'bignum' && /^[0-9]+$/.test(v)) return out.push(JSON.stringify(BEYOND_2_256));
    if (mode === 'bignum' && /^0x[0-9a-fA-F]{1,64}$/.test(v) && v.length <= 66 && v.length !== 42) {
      return out.push(JSON.stringify('0x1' + '0'.repeat(64)));
    }
    return out.push(JSON.stringify(v));
  }
  if (Array.isArray(v)) {
    out.push('[');
    v.forEach((item, i) => {
      if (i) out.push(',');
      write(item, mode, out);
    });
    return out.push(']');
  }
  if (typeof v === 'object') {
    out.push('{');
    let first = true;
    for (const [k, item] of Object.entries(v)) {
      if (item === undefined) continue;
      if (!first) out.push(',');
      first = false;
      out.push(JSON.stringify(k), ':');
      write(item, mode, out);
    }
    return out.push('}');
  }
  return out.push('null');
}

function wrongType(v) {
  if (typeof v === 'number' || typeof v === 'bigint') return 'not a number';
  if (typeof v === 'string') return v.length % 2 ? 12345 : { text: v };
  if (typeof v === 'boolean') return v ? 'true' : 0;
  if (v === null) return false;
  if (Array.isArray(v)) return v.length ? Object.fromEntries(v.map((x, i) => [String(i), x])) : 'empty';
  return v; // objects keep their shape; their members change type
}

/** A valid JSON text of about `bytes` bytes. */
export function oversizedBody(bytes) {
  const filler = Math.max(0, bytes - 32);
  return '{"data":"' + 'A'.repeat(filler) + '","result":[]}';
}

export function deepBody(depth) {
  return '['.repeat(depth) + ']'.repeat(depth);
}
