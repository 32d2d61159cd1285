// The display formats every screen shares; checked against the same table of cases as the
// engine's (tests/vectors/formats.json).

// Rounding works on the number's exact binary value, half away from zero (toFixed and
// toPrecision do), as the engine's formats do; Intl would round its shortest decimal form
// instead and show 1.005 as 1.01.

const groupThousands = (digits: string, separator: string): string =>
  digits.replace(/\B(?=(\d{3})+(?!\d))/g, separator);

// A decimal text that may be in exponent form ("1.000e-7") as plain digits.
function plainDecimal(text: string): string {
  const m = /^(\d+)(?:\.(\d+))?e([+-]\d+)$/.exec(text);
  if (!m) return text;
  const digits = (m[1] ?? '') + (m[2] ?? '');
  const point = (m[1] ?? '').length + Number(m[3]);
  if (point <= 0) return '0.' + '0'.repeat(-point) + digits;
  if (point >= digits.length) return digits + '0'.repeat(point - digits.length);
  return digits.slice(0, point) + '.' + digits.slice(point);
}

/// US dollars in the en-US format with two fraction digits, whatever the interface language.
export function formatUsd(x: number): string {
  const magnitude = Math.abs(x);
  const fixed = magnitude >= 1e21 ? BigInt(magnitude).toString() + '.00' : magnitude.toFixed(2);
  const [whole = '0', fraction = '00'] = fixed.split('.');
  return (x < 0 ? '-' : '') + '$' + groupThousands(whole, ',') + '.' + fraction;
}

/// formatUsd for x >= 1; below that "$" and x with at most 4 significant digits.
export function formatPrice(x: number): string {
  if (x >= 1) return formatUsd(x);
  let text = plainDecimal(Math.abs(x).toPrecision(4));
  if (text.includes('.')) text = text.replace(/0+$/, '').replace(/\.$/, '');
  return (x < 0 ? '-' : '') + '$' + text;
}

/// A signed integer amount in smallest units (decimal text) as a plain decimal with at most
/// min(decimals, maxFraction) fraction digits, cut, trailing zeros removed.
export function formatUnits(value: string, decimals: number, maxFraction = decimals): string {
  if (!/^-?\d+$/.test(value)) throw new Error('amount must be decimal text: ' + value);
  const negative = value.startsWith('-');
  let digits = (negative ? value.slice(1) : value).replace(/^0+(?=\d)/, '');
  if (digits.length <= decimals) digits = '0'.repeat(decimals - digits.length + 1) + digits;
  const whole = digits.slice(0, digits.length - decimals);
  const keep = Math.max(0, Math.min(decimals, maxFraction));
  const fraction = digits.slice(digits.length - decimals, digits.length - decimals + keep).replace(/0+$/, '');
  const text = fraction ? `${whole}.${fraction}` : whole;
  return negative ? '-' + text : text;
}

/// formatUnits with at most min(decimals, maxFraction = 8) fraction digits and the integer part
/// grouped by thousands with plain spaces: 1 234 567.5.
export function formatAmount(amount: string, decimals: number, maxFraction = 8): string {
  const plain = formatUnits(amount, decimals, maxFraction);
  const negative = plain.startsWith('-');
  const [whole = '', fraction] = (negative ? plain.slice(1) : plain).split('.');
  const grouped = groupThousands(whole, ' ');
  return (negative ? '-' : '') + grouped + (fraction ? '.' + fraction : '');
}

/// Text longer than 2n + 3 characters as its first n characters, "…" and its last n.
export function shortenMiddle(text: string, n = 8): string {
  const chars = Array.from(text);
  if (chars.length <= 2 * n + 3) return text;
  return chars.slice(0, n).join('') + '…' + chars.slice(chars.length - n).join('');
}

/// The letter of a network's mark: the first capital of its coin's symbol, so a test coin
/// ("tBNB") shows the same "B" as its main coin beside the other marks' capitals.
export function chainLetter(symbol: string): string {
  return /\p{Lu}/u.exec(symbol)?.[0] ?? (Array.from(symbol)[0] ?? '?').toUpperCase();
}
