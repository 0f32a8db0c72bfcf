// The market's open auctions and offers, and the players' ranking by power.

import { apiGet } from '../api.js';
import { h, mount, showRefusal } from '../dom.js';
import { formatKw, formatMoney, formatNumber, shortAddress } from '../format.js';
import { tabs } from '../layout.js';
import { playerAddress } from './context.js';
import { cellOf } from './hex.js';
import { plantLabel } from './plants.js';

export class Market {
  constructor(element, { showOnMap }) {
    this.element = element;
    this.showOnMap = showOnMap;
    this.tab = 'aste';
    this.body = h('div', {});
    mount(element,
      h('h1', { class: 'screen-title' }, 'Mercato e classifica'),
      tabs([{ id: 'aste', label: 'Aste' }, { id: 'classifica', label: 'Classifica' }], (id) => { this.tab = id; this.show(); }, this.tab, 'Mercato'),
      this.body);
  }

  show() {
    return this.tab === 'classifica' ? this.showLeaders() : this.showAuctions();
  }

  async showAuctions() {
    const answer = await apiGet('/api/game/market/auctions');
    if (showRefusal(this.body, answer)) return;
    const me = playerAddress();
    mount(this.body, answer.auctions.length === 0
      ? h('p', { class: 'card muted' }, 'Nessun lotto in vendita né offerte aperte.')
      : h('ul', { class: 'list card auctions' }, answer.auctions.map((lot) => {
        const currency = lot.saleCurrency || 'WC';
        return h('li', { class: 'auction' },
          h('p', {}, h('strong', {}, lot.plantType ? `${plantLabel(lot.plantType)} liv. ${lot.plantLevel}` : 'Lotto senza impianto'),
            ` · ${formatKw(lot.powerKw)} · di ${lot.owner === me ? 'te' : shortAddress(lot.owner)}`),
          h('p', { class: 'small' },
            lot.forSale ? `Asta: base ${formatMoney(lot.minBid, currency)}${lot.buyoutPrice > 0 ? `, compra subito ${formatMoney(lot.buyoutPrice, currency)}` : ''}` : 'Offerta senza asta',
            lot.highestBid > 0 ? ` · migliore ${formatMoney(lot.highestBid, currency)} di ${lot.highestBidder === me ? 'te' : shortAddress(lot.highestBidder)}` : ''),
          h('button', { type: 'button', class: 'small secondary', onClick: () => this.showOnMap(cellOf(lot.lat, lot.lon)) }, 'Vedi sulla mappa'));
      })));
  }

  async showLeaders() {
    const answer = await apiGet('/api/game/leaderboard');
    if (showRefusal(this.body, answer)) return;
    const me = playerAddress();
    mount(this.body,
      h('p', { class: 'muted' }, `${formatNumber(answer.total_players)} giocatori, ${formatNumber(answer.total_parcels)} lotti nel mondo.`),
      h('div', { class: 'card table-wrap' }, h('table', { class: 'leaders' },
        h('caption', { class: 'small muted caption-left' }, 'Per potenza installata (kW), poi per lotti; energia prodotta in kWh.'),
        h('thead', {}, h('tr', {},
          h('th', { scope: 'col' }, '#'), h('th', { scope: 'col' }, 'Giocatore'),
          h('th', { scope: 'col', class: 'num' }, 'kW'), h('th', { scope: 'col', class: 'num' }, 'Lotti'), h('th', { scope: 'col', class: 'num' }, 'kWh'))),
        h('tbody', {}, answer.leaders.map((p) => h('tr', { class: p.address === me ? 'me' : null },
          h('td', {}, String(p.rank)),
          h('td', { class: 'mono' }, p.address === me ? 'Tu' : shortAddress(p.address)),
          h('td', { class: 'num' }, formatNumber(p.power_kw, 2)),
          h('td', { class: 'num' }, formatNumber(p.parcels_count)),
          h('td', { class: 'num' }, formatNumber(p.kwh, 0))))))));
  }
}
