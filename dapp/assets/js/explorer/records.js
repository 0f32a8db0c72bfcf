// One transaction, one block, one address: each view asks the node for its
// record and answers the nodes to show, or "not found".

import { h } from '../dom.js';
import { formatNumber } from '../format.js';
import {
  accountLink, blockHashLink, blockLink, details, failed, notFound, pageTitle, ruz, ruzFromCoins, txLink,
  typeBadge, typeLabel, when, withCopy,
} from './parts.js';
import { explorerStats, findAddress, findBlock, findTx } from './lookups.js';
import { blockPath } from './routes.js';

function missingOr(result, what, id) {
  return result.missing ? notFound(what, id, result.message) : failed(result.message);
}

// --- a transaction ------------------------------------------------------------

// What the amount of a record is: a transfer's recipient gets it (the
// sender pays it and the fee), a stake moves it, a mint creates it.
const AMOUNT_LABELS = {
  TRANSFER: 'Importo ricevuto',
  STAKE: 'Importo in staking',
  UNSTAKE: 'Importo ritirato',
  GENESIS: 'Importo creato',
  COINBASE_REWARD: 'Importo creato',
};

function feeSplit(tx) {
  const shares = [
    ['Tesoreria', tx.fee_treasury],
    ['Incubatore', tx.fee_incubator],
    ['Validatore', tx.fee_validator],
    ['Bruciata', tx.fee_burn],
  ];
  return h('table', { class: 'fee-split' },
    h('caption', { class: 'visually-hidden' }, 'Ripartizione della commissione'),
    h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, 'Quota'), h('th', { scope: 'col', class: 'num' }, 'RUZ'))),
    h('tbody', {}, shares.map(([label, coins]) => h('tr', {}, h('th', { scope: 'row' }, label), h('td', { class: 'num' }, ruzFromCoins(coins))))));
}

export async function txView(hash) {
  const result = await findTx(hash);
  if (!result.found) return { title: 'Transazione non trovata', node: missingOr(result, 'La transazione', hash) };
  const tx = result.record;
  const node = h('div', { class: 'record' },
    pageTitle('Transazione', typeBadge(tx.type), h('span', { class: 'badge ok' }, tx.status === 'success' ? 'Riuscita' : String(tx.status ?? ''))),
    h('section', { class: 'card', 'aria-label': 'Dati della transazione' },
      details([
        ['Hash', withCopy(h('code', { class: 'hash', 'data-field': 'hash' }, tx.tx_hash), tx.tx_hash, 'hash della transazione')],
        ['Blocco', h('span', {}, blockLink(tx.block_index), ' ', blockHashLink(tx.block_hash, String(tx.block_index)))],
        ['Data', when(tx.timestamp)],
        ['Da', withCopy(accountLink(tx.sender, false), tx.sender, 'mittente')],
        ['A', tx.recipient ? withCopy(accountLink(tx.recipient, false), tx.recipient, 'destinatario') : h('span', { class: 'muted' }, 'nessuno (staking)')],
        [AMOUNT_LABELS[tx.type] ?? 'Importo', h('strong', { 'data-field': 'amount' }, ruz(tx.amount_atomic))],
        ['Commissione pagata', h('span', { 'data-field': 'fee' }, ruz(tx.fee_atomic))],
        ...(tx.type === 'TRANSFER' && String(tx.fee_atomic) !== '0'
          ? [['Pagato dal mittente', ruz(BigInt(tx.amount_atomic) + BigInt(tx.fee_atomic))]]
          : []),
        ['Nonce', formatNumber(tx.nonce)],
      ])),
    h('section', { class: 'card', 'aria-labelledby': 'ripartizione' },
      h('h2', { id: 'ripartizione' }, 'Ripartizione della commissione'),
      String(tx.fee_atomic) === '0'
        ? h('p', { class: 'muted' }, 'Nessuna commissione pagata.')
        : feeSplit(tx)),
    h('section', { class: 'card', 'aria-labelledby': 'firma' },
      h('h2', { id: 'firma' }, 'Firma'),
      tx.signature
        ? withCopy(h('code', { class: 'signature' }, tx.signature), tx.signature, 'firma')
        : h('p', { class: 'muted' }, 'Nessuna firma: transazione scritta dal nodo.')));
  return { title: `Transazione ${tx.tx_hash}`, node };
}

// --- a block ------------------------------------------------------------------

function blockTxs(block) {
  if (block.transactions.length === 0) return h('p', { class: 'muted' }, 'Nessuna transazione.');
  return h('ul', { class: 'list rows' }, block.transactions.map((tx) => h('li', { class: 'row' },
    h('div', { class: 'row-main' }, txLink(tx.tx_hash), typeBadge(tx.type)),
    h('div', { class: 'row-sub' },
      h('span', {}, 'da ', accountLink(tx.sender)), ' ',
      h('span', {}, 'a ', accountLink(tx.recipient))),
    h('div', { class: 'row-amount' }, ruz(tx.amount), tx.fee ? h('span', { class: 'muted small' }, ` · commissione ${ruz(tx.fee)}`) : null))));
}

export async function blockView(id) {
  const result = await findBlock(id);
  if (!result.found) return { title: 'Blocco non trovato', node: missingOr(result, 'Il blocco', id) };
  const block = result.record;
  const stats = await explorerStats();
  const hasNext = Number.isInteger(stats.block_height) && block.index < stats.block_height;
  const nav = h('nav', { class: 'prev-next', 'aria-label': 'Blocchi vicini' },
    block.index > 0
      ? h('a', { class: 'button secondary small', href: blockPath(String(block.index - 1)), rel: 'prev' }, `← Blocco #${block.index - 1}`)
      : h('span', {}),
    hasNext
      ? h('a', { class: 'button secondary small', href: blockPath(String(block.index + 1)), rel: 'next' }, `Blocco #${block.index + 1} →`)
      : h('span', { class: 'muted small' }, 'È l\'ultimo blocco'));
  const node = h('div', { class: 'record' },
    pageTitle(`Blocco #${block.index}`),
    nav,
    h('section', { class: 'card', 'aria-label': 'Dati del blocco' },
      details([
        ['Altezza', h('span', { 'data-field': 'height' }, String(block.index))],
        ['Hash', withCopy(h('code', { class: 'hash' }, block.block_hash), block.block_hash, 'hash del blocco')],
        ['Data', when(block.timestamp)],
        ['Validatore', withCopy(accountLink(block.validator, false), block.validator, 'validatore')],
        ['Blocco precedente', block.index > 0
          ? withCopy(blockHashLink(block.prev_hash, String(block.index - 1), false), block.prev_hash, 'hash del blocco precedente')
          : h('code', { class: 'hash' }, block.prev_hash)],
        ['Radice di Merkle', h('code', { class: 'hash' }, block.merkle_root)],
        ['Firma del validatore', h('code', { class: 'signature' }, block.validator_signature)],
        ['Transazioni', formatNumber(block.transactions.length)],
      ])),
    h('section', { class: 'card', 'aria-labelledby': 'transazioni-blocco' },
      h('h2', { id: 'transazioni-blocco' }, 'Transazioni del blocco'),
      blockTxs(block)));
  return { title: `Blocco #${block.index}`, node };
}

// --- an address ---------------------------------------------------------------

function direction(tx, addr) {
  const me = addr.toLowerCase();
  if (String(tx.sender).toLowerCase() === me && tx.type === 'TRANSFER') return ['out', 'Uscita'];
  if (String(tx.recipient).toLowerCase() === me) return ['in', 'Entrata'];
  return ['self', typeLabel(tx.type)];
}

function addressTxs(account) {
  if (account.transactions.length === 0) return h('p', { class: 'muted' }, 'Nessuna transazione per questo indirizzo.');
  return h('ul', { class: 'list rows' }, account.transactions.map((tx) => {
    const [kind, label] = direction(tx, account.address);
    const other = kind === 'out' ? ['a ', accountLink(tx.recipient)] : kind === 'in' ? ['da ', accountLink(tx.sender)] : null;
    return h('li', { class: 'row' },
      h('div', { class: 'row-main' }, txLink(tx.tx_hash), h('span', { class: `badge dir-${kind}` }, label)),
      h('div', { class: 'row-sub' }, h('span', {}, 'blocco ', blockLink(tx.block_index)), other ? h('span', {}, ' · ', other) : null),
      h('div', { class: 'row-amount' }, ruzFromCoins(tx.amount_ruz), ' ', when(tx.timestamp)));
  }));
}

export async function addressView(text) {
  const result = await findAddress(text);
  if (!result.found) return { title: 'Indirizzo non trovato', node: missingOr(result, 'L\'indirizzo', text) };
  const account = result.record;
  const node = h('div', { class: 'record' },
    pageTitle('Indirizzo', account.is_validator ? h('span', { class: 'badge ok' }, 'Validatore') : null),
    h('p', { class: 'address-line' }, withCopy(h('code', { class: 'hash', 'data-field': 'address' }, account.address), account.address, 'indirizzo')),
    h('dl', { class: 'stats', 'aria-label': 'Saldi dell\'indirizzo' },
      h('div', { class: 'stat' }, h('dt', {}, 'Saldo'), h('dd', { 'data-field': 'balance' }, ruz(account.balance_atomic))),
      h('div', { class: 'stat' }, h('dt', {}, 'In staking'), h('dd', { 'data-field': 'stake' }, ruz(account.staked_atomic))),
      h('div', { class: 'stat' }, h('dt', {}, 'Nonce'), h('dd', { 'data-field': 'nonce' }, formatNumber(account.nonce))),
      h('div', { class: 'stat' }, h('dt', {}, 'Transazioni'), h('dd', { 'data-field': 'tx-count' }, formatNumber(account.tx_count)))),
    h('section', { class: 'card', 'aria-labelledby': 'transazioni-indirizzo' },
      h('h2', { id: 'transazioni-indirizzo' }, 'Transazioni'),
      addressTxs(account)));
  return { title: `Indirizzo ${account.address}`, node };
}
