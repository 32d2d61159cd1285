// The display formats every screen shares; checked against the same table of cases as the
// engine's (tests/vectors/formats.json).

/// US dollars in the en-US format with two fraction digits, whatever the interface language.
export function formatUsd(x: number): string {
  return new Intl.NumberFormat('en-US', {
    style: 'currency',
    currency: 'USD',
    minimumFractionDigits: 2,
    maximumFractionDigits: 2,
  }).format(x);
}

/// formatUsd for x >= 1; below that "$" and x with at most 4 significant digits.
export function formatPrice(x: number): string {
  if (x >= 1) return formatUsd(x);
  return '$' + new Intl.NumberFormat('en-US', { maximumSignificantDigits: 4 }).format(x);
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
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
  return (negative ? '-' : '') + grouped + (fraction ? '.' + fraction : '');
}

/// Text longer than 2n + 3 characters as its first n characters, "…" and its last n.
export function shortenMiddle(text: string, n = 8): string {
  const chars = Array.from(text);
  if (chars.length <= 2 * n + 3) return text;
  return chars.slice(0, n).join('') + '…' + chars.slice(chars.length - n).join('');
}
