// The explorer's questions to the node, each answering { found, record }
// or { found: false, message, missing } where `missing` tells "the node has
// no such record" apart from "the node could not be asked".

import { apiGet } from '../api.js';
import { canonicalAddress, isAddress } from './routes.js';

// The node's own refusals for a record it does not hold.
const NOT_FOUND = /non trovat/i;

function outcome(answer, isRecord) {
  if (answer && answer.status !== 'error' && isRecord(answer)) return { found: true, record: answer };
  const message = String(answer?.message ?? '');
  return { found: false, message, missing: NOT_FOUND.test(message) };
}

export async function findTx(hash) {
  return outcome(await apiGet('/api/explorer/tx', { hash }), (a) => typeof a.tx_hash === 'string');
}

export async function findBlock(id) {
  return outcome(await apiGet('/api/explorer/block', { id }), (a) => Number.isInteger(a.index) && Array.isArray(a.transactions));
}

// An account always answers (with zeros when the ledger never saw it): a
// well-formed address is shown as it is; any other text only when the
// ledger knows it.
export async function findAddress(text) {
  const addr = canonicalAddress(text);
  const answer = await apiGet('/api/explorer/address', { addr });
  const result = outcome(answer, (a) => typeof a.address === 'string' && Array.isArray(a.transactions));
  if (!result.found) return result;
  const a = result.record;
  const known = Number(a.tx_count) > 0 || String(a.balance_atomic) !== '0' || String(a.staked_atomic) !== '0';
  return known || isAddress(addr) ? result : { found: false, message: '', missing: true };
}

export const explorerStats = () => apiGet('/api/explorer/stats');
export const newestBlocks = (limit) => apiGet('/api/explorer/blocks', { limit });
export const newestTxs = (limit) => apiGet('/api/explorer/txs', { limit });
