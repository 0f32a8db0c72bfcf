// The node's chain as a wallet asks for it when added by hand: the same
// values the add-network button hands the wallet.
//
//   networkData() -> <dl class="network">; the RPC URL is [data-field="rpc"]

import { h } from './dom.js';
import { CHAIN_ID, chainParameters } from './wallet.js';

export function networkData() {
  const chain = chainParameters();
  const rows = [
    ['Nome della rete', chain.chainName],
    ['URL RPC', h('code', { 'data-field': 'rpc' }, chain.rpcUrls[0])],
    ['Chain ID', h('span', {}, h('code', {}, String(CHAIN_ID)), ' (', h('code', {}, chain.chainId), ')')],
    ['Moneta', `${chain.nativeCurrency.symbol}, ${chain.nativeCurrency.decimals} decimali nel wallet`],
    ['Esploratore', h('code', {}, chain.blockExplorerUrls[0])],
  ];
  return h('dl', { class: 'network' }, rows.map(([label, value]) => h('div', {}, h('dt', {}, label), h('dd', {}, value))));
}
