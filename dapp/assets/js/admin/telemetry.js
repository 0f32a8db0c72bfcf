// The game's telemetry as figures: players, lots, power, kWh, Zava Vovaz,
// RUZ, the ad networks and their revenue, communities and quiz questions,
// each exactly as /api/admin/telemetry gives it (data-value holds the
// node's number, the text its Italian form).

import { h } from '../dom.js';
import { formatKw, formatKwh, formatNumber, formatRuz, formatWc } from '../format.js';

const euro = (v) => `${formatNumber(v, 2)} €`;

export const FIGURE_GROUPS = [
  {
    id: 'gioco', title: 'Il gioco', figures: [
      ['metrics.total_players', 'Giocatori', (v) => formatNumber(v)],
      ['metrics.total_parcels', 'Lotti', (v) => formatNumber(v)],
      ['metrics.total_power_kw', 'Potenza installata', formatKw],
      ['metrics.total_accumulated_kwh', 'Energia accumulata', formatKwh],
      ['metrics.total_watt_coins', 'Zava Vovaz', formatWc],
      ['metrics.total_ruz', 'RUZ nel gioco', (v) => formatRuz(v)],
      ['cers_count', 'Comunità energetiche', (v) => formatNumber(v)],
      ['quiz_questions_count', 'Domande del quiz', (v) => formatNumber(v)],
    ],
  },
  {
    id: 'pubblicita', title: 'Pubblicità', figures: [
      ['ads_telemetry.google_impressions', 'Impressioni Google', (v) => formatNumber(v)],
      ['ads_telemetry.meta_impressions', 'Impressioni Meta', (v) => formatNumber(v)],
      ['ads_telemetry.amazon_impressions', 'Impressioni Amazon', (v) => formatNumber(v)],
      ['ads_telemetry.moloco_impressions', 'Impressioni Moloco', (v) => formatNumber(v)],
      ['ads_telemetry.total_revenue_eur', 'Ricavi totali', euro],
      ['ads_telemetry.srl_revenue_eur', 'Quota SRL (60%)', euro],
      ['ads_telemetry.coop_revenue_eur', 'Quota cooperativa (30%)', euro],
      ['ads_telemetry.node_revenue_eur', 'Quota nodi (10%)', euro],
    ],
  },
];

export function valueAt(object, path) {
  return path.split('.').reduce((at, key) => (at && typeof at === 'object' ? at[key] : undefined), object);
}

export function telemetryFigures() {
  const groups = FIGURE_GROUPS.map((group) => h('section', { class: 'card', 'aria-labelledby': `cifre-${group.id}` },
    h('h2', { id: `cifre-${group.id}` }, group.title),
    h('dl', { class: 'stats' }, group.figures.map(([path, label]) => h('div', { class: 'stat', 'data-metric': path },
      h('dt', {}, label), h('dd', {}, '–'))))));
  const node = h('div', { class: 'figures' }, groups);
  return {
    node,
    update(telemetry) {
      for (const group of FIGURE_GROUPS) {
        for (const [path, , format] of group.figures) {
          const value = valueAt(telemetry, path);
          const dd = node.querySelector(`[data-metric="${path}"] dd`);
          dd.textContent = value === undefined ? '–' : format(value);
          dd.dataset.value = value === undefined ? '' : String(value);
        }
      }
    },
  };
}
