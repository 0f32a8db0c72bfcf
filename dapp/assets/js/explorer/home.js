// The explorer's front page: the chain's figures, the newest blocks and the
// newest transactions. refresh() asks the node again, one request after
// the other, and redraws the lists in place; the page calls it while it is
// open and visible.

import { h, mount } from '../dom.js';
import { formatNumber, formatRuz } from '../format.js';
import { accountLink, blockHashLink, blockLink, pageTitle, ruz, txLink, typeBadge, when } from './parts.js';
import { explorerStats, newestBlocks, newestTxs } from './lookups.js';

const LISTED = 10;
// The node announces its block time; this is the wait when it does not.
const DEFAULT_BLOCK_TIME_S = 5;

const FIGURES = [
  ['height', 'Altezza', (s) => formatNumber(s.block_height)],
  ['txs', 'Transazioni', (s) => formatNumber(s.total_txs)],
  ['staked', 'In staking', (s) => formatRuz(s.total_staked, 0)],
  ['validators', 'Validatori attivi', (s) => formatNumber(s.active_validators)],
  ['burned', 'Bruciati', (s) => ruz(s.burned_atomic)],
  ['treasury', 'Tesoreria', (s) => ruz(s.treasury_atomic)],
  ['incubator', 'Incubatore', (s) => ruz(s.incubator_atomic)],
  ['supply', 'Offerta massima', (s) => formatRuz(s.total_supply, 0)],
];

function blockRow(block, fresh) {
  return h('li', { class: `row${fresh ? ' fresh' : ''}`, 'data-block': String(block.index) },
    h('div', { class: 'row-main' }, blockLink(block.index), blockHashLink(block.block_hash, String(block.index))),
    h('div', { class: 'row-sub' }, 'validatore ', accountLink(block.validator)),
    h('div', { class: 'row-amount' },
      h('span', {}, block.tx_count === 1 ? '1 transazione' : `${formatNumber(block.tx_count)} transazioni`), ' ', when(block.timestamp)));
}

function txRow(tx, fresh) {
  return h('li', { class: `row${fresh ? ' fresh' : ''}`, 'data-tx': tx.tx_hash },
    h('div', { class: 'row-main' }, txLink(tx.tx_hash), typeBadge(tx.type)),
    h('div', { class: 'row-sub' }, h('span', {}, 'da ', accountLink(tx.sender)), ' ', h('span', {}, 'a ', accountLink(tx.recipient))),
    h('div', { class: 'row-amount' }, h('strong', {}, ruz(tx.amount_atomic)), ' ', when(tx.timestamp)));
}

export function homeView() {
  const figures = h('dl', { class: 'stats chain-stats', 'aria-label': 'La catena in cifre' },
    FIGURES.map(([key, label]) => h('div', { class: 'stat', 'data-stat': key }, h('dt', {}, label), h('dd', {}, '–'))));
  const blocks = h('ul', { class: 'list rows', id: 'ultimi-blocchi' });
  const txs = h('ul', { class: 'list rows', id: 'ultime-transazioni' });
  const status = h('p', { class: 'muted small live-status', role: 'status' });
  const node = h('div', { class: 'home' },
    pageTitle('Esploratore della catena'),
    figures,
    status,
    h('div', { class: 'columns' },
      h('section', { class: 'card', 'aria-labelledby': 'titolo-blocchi' }, h('h2', { id: 'titolo-blocchi' }, 'Ultimi blocchi'), blocks),
      h('section', { class: 'card', 'aria-labelledby': 'titolo-transazioni' }, h('h2', { id: 'titolo-transazioni' }, 'Ultime transazioni'), txs)));

  const seen = { block: null, txs: null };
  let blockTimeS = DEFAULT_BLOCK_TIME_S;

  async function refresh() {
    // One request at a time, also within a round.
    const stats = await explorerStats();
    const blockList = await newestBlocks(LISTED);
    const txList = await newestTxs(LISTED);
    if (Number.isInteger(stats.block_height)) {
      for (const [key, , value] of FIGURES) figures.querySelector(`[data-stat="${key}"] dd`).textContent = value(stats);
      if (Number(stats.block_time_sec) > 0) blockTimeS = Number(stats.block_time_sec);
    }
    if (Array.isArray(blockList)) {
      const newest = seen.block;
      mount(blocks, blockList.length ? blockList.map((b) => blockRow(b, newest !== null && b.index > newest)) : h('li', { class: 'muted' }, 'Nessun blocco.'));
      if (blockList.length) seen.block = blockList[0].index;
    }
    if (Array.isArray(txList)) {
      const known = seen.txs;
      mount(txs, txList.length ? txList.map((t) => txRow(t, known !== null && !known.has(t.tx_hash))) : h('li', { class: 'muted' }, 'Nessuna transazione.'));
      seen.txs = new Set(txList.map((t) => t.tx_hash));
    }
    const failure = [stats, blockList, txList].find((answer) => !Array.isArray(answer) && answer.status === 'error');
    status.textContent = failure ? failure.message : `Aggiornato automaticamente ogni ${formatNumber(blockTimeS)} s.`;
    status.classList.toggle('error', Boolean(failure));
    return blockTimeS * 1000;
  }

  return { title: 'Esploratore', node, refresh };
}
