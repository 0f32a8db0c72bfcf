// Pieces the explorer's views share: links to blocks, transactions and
// addresses, times (absolute and relative), amounts, the fields of a
// record, and the "not found" answer. Every value from the chain goes in as
// text (h() children and attributes), never as markup.

import { copyButton, h } from '../dom.js';
import { formatAgo, formatDateTime, formatUnits, shortAddress } from '../format.js';
import { addressPath, blockPath, txPath } from './routes.js';

export const RUZ_DECIMALS = 6;

const TYPE_LABELS = {
  TRANSFER: 'Trasferimento',
  STAKE: 'Staking',
  UNSTAKE: 'Ritiro dallo staking',
  COINBASE_REWARD: 'Ricompensa di blocco',
  GENESIS: 'Genesi',
};

export const typeLabel = (type) => TYPE_LABELS[type] ?? String(type ?? '');

export function typeBadge(type) {
  return h('span', { class: `badge tx-type tx-${String(type ?? '').toLowerCase()}` }, typeLabel(type));
}

// An amount in atomic units (a decimal string or number), exactly.
// A missing or garbled amount is a dash alone.
export function ruz(atomic) {
  const amount = formatUnits(String(atomic ?? ''), RUZ_DECIMALS);
  return amount === '–' ? amount : `${amount} RUZ`;
}

// An amount the node gives in RUZ as a number with at most six decimals
// (the "_ruz" members): back to atomic units, then written exactly.
export function ruzFromCoins(coins) {
  const value = Number(coins);
  if (!Number.isFinite(value)) return '–';
  return ruz(BigInt(Math.round(value * 10 ** RUZ_DECIMALS)));
}

// Hashes and addresses: the short form in lists, the whole one on a
// record's own page; the link's accessible name is always the whole text.
function recordLink(path, text, short) {
  return h('a', { href: path, class: 'mono record-link', title: short ? text : null, 'aria-label': short ? text : null },
    short ? shortAddress(text) : text);
}

export const txLink = (hash, short = true) => recordLink(txPath(hash), String(hash), short);
export const blockHashLink = (hash, id, short = true) => recordLink(blockPath(id), String(hash), short);
export const blockLink = (index) => h('a', { href: blockPath(String(index)), class: 'record-link' }, `#${index}`);

// An account as a link, or a dash when the record names none (a stake's
// recipient).
export function accountLink(account, short = true) {
  const text = String(account ?? '');
  if (text === '') return h('span', { class: 'muted' }, '—');
  return recordLink(addressPath(text), text, short);
}

// The whole text with its copy button.
export function withCopy(node, text, what) {
  return h('span', { class: 'with-copy' }, node, copyButton(String(text), what));
}

// A time in Unix seconds: the absolute date in the reader's time zone and
// how long ago, which the page keeps current.
export function when(seconds) {
  const ms = Number(seconds) * 1000;
  if (!Number.isFinite(ms) || ms <= 0) return h('span', { class: 'muted' }, '–');
  return h('span', { class: 'when' },
    h('time', { datetime: new Date(ms).toISOString() }, formatDateTime(ms)),
    ' ',
    h('span', { class: 'ago muted', 'data-ago': String(ms) }, `(${formatAgo(ms)})`));
}

export function refreshAgo(root = document) {
  const now = Date.now();
  for (const el of root.querySelectorAll('[data-ago]')) el.textContent = `(${formatAgo(Number(el.dataset.ago), now)})`;
}

// A record's fields: [label, value] pairs (null values are left out).
export function details(rows, label) {
  return h('dl', { class: 'details', 'aria-label': label ?? null },
    rows.filter(([, value]) => value !== null && value !== undefined)
      .map(([name, value]) => h('div', { class: 'detail' }, h('dt', {}, name), h('dd', {}, value))));
}

export function notFound(what, query, message) {
  return h('section', { class: 'card not-found', 'aria-labelledby': 'titolo-pagina' },
    h('h1', { id: 'titolo-pagina', tabindex: '-1' }, 'Non trovato'),
    h('p', {}, what, ' ', h('code', { class: 'query' }, String(query)), ' non esiste su questa catena.'),
    message ? h('p', { class: 'muted small' }, `Risposta del nodo: ${message}`) : null,
    h('p', { class: 'muted' }, 'Cerca un hash di transazione (64 cifre esadecimali), un\'altezza o un hash di blocco, o un indirizzo (0x… o RUZ…).'),
    h('p', {}, h('a', { href: '/explorer' }, 'Torna ai blocchi più recenti')));
}

// The node could not be asked (offline, time-out, an answer that is not JSON).
export function failed(message) {
  return h('section', { class: 'card' },
    h('h1', { id: 'titolo-pagina', tabindex: '-1' }, 'Il nodo non ha risposto'),
    h('p', { class: 'notice error' }, String(message ?? '')),
    h('p', {}, h('a', { href: window.location.pathname }, 'Riprova')));
}

export function pageTitle(text, ...extra) {
  return h('div', { class: 'page-title' }, h('h1', { id: 'titolo-pagina', tabindex: '-1' }, text), extra);
}
