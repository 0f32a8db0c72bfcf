// Numbers, amounts and times as the pages show them, in Italian.
//
//   formatNumber(v, d)     12.345,56 (d decimals, it-IT grouping: 1234,5)
//   formatWc / formatKwh / formatKw / formatRuz   a number with its unit
//   formatMoney(v, currency)  the game's prices: 'RUZ' in RUZ, else in WC
//   formatUnits(units, decimals)  an integer amount in base units (a bigint
//       or a decimal string, e.g. atomic RUZ with 6 decimals or wei with 18)
//       written exactly, trailing zeros dropped: "12.345,5"
//   formatDateTime(ms)     12/12/2026, 16:20:05 (local time)
//   formatAgo(ms, now)     "5 min fa"
//   formatDuration(sec)    "2 h 05 min", "4 min 10 s", "12 s"
//   formatCountdown(sec)   "04:10", "1:02:03"
//   shortAddress(text)     0x1234…abcd
//   formatDistance(m)      "12 m", "1,2 km"

const numberFormats = new Map();

function numberFormat(decimals) {
  let format = numberFormats.get(decimals);
  if (!format) {
    format = new Intl.NumberFormat('it-IT', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
    numberFormats.set(decimals, format);
  }
  return format;
}

export function formatNumber(value, decimals = 0) {
  const number = Number(value);
  if (!Number.isFinite(number)) return '–';
  return numberFormat(decimals).format(number);
}

export const formatWc = (value) => `${formatNumber(value, 0)} WC`;
export const formatKwh = (value) => `${formatNumber(value, 2)} kWh`;
export const formatKw = (value) => `${formatNumber(value, 2)} kW`;
export const formatRuz = (value, decimals = 2) => `${formatNumber(value, decimals)} RUZ`;
export const formatMoney = (value, currency) => (currency === 'RUZ' ? formatRuz(value, 2) : formatWc(value));

// Exact, with no floating point: "12345500000" with 6 decimals is "12.345,5"
// (Italian groups thousands from five digits on: "1234,5").
export function formatUnits(units, decimals) {
  // BigInt('') is 0n: a missing amount is no amount.
  if (String(units ?? '').trim() === '') return '–';
  let value;
  try {
    value = BigInt(units);
  } catch {
    return '–';
  }
  const negative = value < 0n;
  if (negative) value = -value;
  const scale = 10n ** BigInt(decimals);
  const whole = numberFormat(0).format(value / scale);
  const fraction = decimals > 0 ? (value % scale).toString().padStart(decimals, '0').replace(/0+$/, '') : '';
  return `${negative ? '-' : ''}${whole}${fraction ? `,${fraction}` : ''}`;
}

const dateTime = new Intl.DateTimeFormat('it-IT', {
  day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit',
});

export function formatDateTime(ms) {
  const number = Number(ms);
  if (!Number.isFinite(number) || number <= 0) return '–';
  return dateTime.format(new Date(number));
}

export function formatAgo(ms, now = Date.now()) {
  const seconds = Math.round((now - Number(ms)) / 1000);
  if (!Number.isFinite(seconds)) return '–';
  if (seconds < 5) return 'adesso';
  if (seconds < 60) return `${seconds} s fa`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min fa`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} h fa`;
  return `${Math.floor(seconds / 86400)} g fa`;
}

const two = (n) => String(n).padStart(2, '0');

export function formatDuration(totalSeconds) {
  const s = Math.max(0, Math.floor(Number(totalSeconds) || 0));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  if (hours > 0) return `${hours} h ${two(minutes)} min`;
  if (minutes > 0) return `${minutes} min ${two(seconds)} s`;
  return `${seconds} s`;
}

export function formatCountdown(totalSeconds) {
  const s = Math.max(0, Math.ceil(Number(totalSeconds) || 0));
  const hours = Math.floor(s / 3600);
  const rest = `${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
  return hours > 0 ? `${hours}:${rest}` : rest;
}

export function shortAddress(text) {
  const value = String(text ?? '');
  return value.length > 14 ? `${value.slice(0, 6)}…${value.slice(-4)}` : value;
}

export function formatDistance(meters) {
  const m = Number(meters);
  if (!Number.isFinite(m)) return '–';
  return m < 1000 ? `${formatNumber(Math.round(m), 0)} m` : `${formatNumber(m / 1000, 1)} km`;
}
