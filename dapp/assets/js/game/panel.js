// The player's panel: balances, power, the sun and weather where the
// player is, boosts and card, community, the production history as a chart
// (uPlot, loaded when first shown), the claim to the chain and the account.

import { isOk } from '../api.js';
import { copyButton, field, h, mount, onSubmit, actionButton } from '../dom.js';
import { formatDuration, formatKw, formatKwh, formatNumber, formatRuz, formatWc } from '../format.js';
import { tabs } from '../layout.js';
import { updateSessionUser } from '../session.js';
import { discoverWallets, requestAccount, signChallenge, walletError } from '../wallet.js';
import { act, game, on, refreshState, setSession } from './context.js';
import { logout } from './auth.js';

const PERIODS = {
  giorno: { label: 'Giorno', bars: [['Ieri', 'yesterday_kwh'], ['Oggi', 'today_kwh']] },
  settimana: { label: 'Settimana', bars: [['Scorsa', 'last_week_kwh'], ['Questa', 'this_week_kwh']] },
  mese: { label: 'Mese', bars: [['Scorso', 'last_month_kwh'], ['Questo', 'this_month_kwh']] },
  fonti: { label: 'Fonti', bars: [['Solare', 'solar_kwh'], ['Eolico', 'wind_kwh'], ['Accumulo', 'storage_kwh'], ['Idrogeno', 'hydrogen_kwh']] },
};

function stat(label, value, extra = {}) {
  return h('div', { class: 'stat', ...extra }, h('dt', {}, label), h('dd', {}, value));
}

export class Panel {
  constructor(element) {
    this.element = element;
    this.period = 'giorno';
    this.chart = null;
    this.drawn = '';
    this.build();
    on('state', (state) => this.update(state));
    if (game.state) this.update(game.state);
    on('session', () => mount(this.accountBox, ...this.account()));
  }

  // The frame once; updates fill its parts, so a form being typed in
  // survives the refresh every 30 s.
  build() {
    this.stats = h('dl', { class: 'stats', 'aria-label': 'Saldi' });
    this.weatherBox = h('section', { class: 'card weather', 'aria-labelledby': 'meteo' });
    this.boostsBox = h('section', { class: 'card', 'aria-labelledby': 'spinte' });
    this.communityBox = h('section', { class: 'card', 'aria-labelledby': 'comunita' });
    this.chartBox = h('div', { class: 'chart', id: 'history-chart' });
    this.table = h('table', { class: 'history-table' });
    this.allTime = h('p', { class: 'muted small' });
    this.accountBox = h('section', { class: 'card', 'aria-labelledby': 'account' }, ...this.account());
    mount(this.element,
      h('h1', { class: 'screen-title' }, 'Il tuo pannello'),
      this.stats,
      this.weatherBox,
      this.boostsBox,
      this.communityBox,
      h('section', { class: 'card', 'aria-labelledby': 'storico' },
        h('h2', { id: 'storico' }, 'Produzione'),
        tabs(Object.entries(PERIODS).map(([id, p]) => ({ id, label: p.label })), (id) => {
          this.period = id;
          this.drawHistory(true);
        }, this.period, 'Periodo'),
        this.chartBox,
        this.table,
        this.allTime),
      this.claimBox(),
      this.accountBox);
  }

  update(state) {
    mount(this.stats,
      stat('Zava Vovaz', formatWc(state.coins), { 'data-stat': 'coins' }),
      stat('Energia', formatKwh(state.kwh), { 'data-stat': 'kwh' }),
      stat('RUZ di gioco', formatRuz(state.ruz, 2), { 'data-stat': 'ruz' }),
      stat('Potenza', formatKw(state.power_kw), { 'data-stat': 'power' }),
      stat('Moltiplicatore', `× ${formatNumber(state.storage_boost, 2)}`),
      stat('Lotti', formatNumber(state.parcels_count), { 'data-stat': 'parcels' }));
    mount(this.weatherBox, ...this.weather(state.env));
    mount(this.boostsBox, ...this.boosts(state));
    mount(this.communityBox, ...this.community(state.cer));
    this.allTime.textContent = `Dall'inizio: ${formatKwh(state.history?.all_time_kwh)}.`;
    this.claimLimits.KWH.textContent = `kWh (fino a ${formatNumber(Math.floor(state.kwh / 100))} RUZ)`;
    this.claimLimits.WC.textContent = `Zava Vovaz (fino a ${formatNumber(Math.floor(state.coins / 100))} RUZ)`;
    this.drawHistory(false);
  }

  weather(env) {
    if (!env) return [];
    return [
      h('h2', { id: 'meteo' }, 'Sole e meteo dove sei'),
      h('p', { class: 'weather-line' }, h('span', { class: 'weather-icon', 'aria-hidden': 'true' }, env.weather_icon), ' ', env.weather_desc),
      h('dl', { class: 'facts' },
        h('div', {}, h('dt', {}, 'Alba'), h('dd', {}, env.sunrise)),
        h('div', {}, h('dt', {}, 'Tramonto'), h('dd', {}, env.sunset)),
        h('div', {}, h('dt', {}, 'Stagione'), h('dd', {}, env.season_name)),
        h('div', {}, h('dt', {}, 'Resa solare'), h('dd', {}, `${formatNumber(env.solar_factor * 100, 0)}%`)))];
  }

  boosts(state) {
    const rows = [];
    if (state.boost_10x?.is_active) rows.push(`Spinta ×10 dagli spot: ancora ${formatDuration(state.boost_10x.remaining_sec)}`);
    if (state.super_boost_100x?.is_active) {
      rows.push(`Spinta di rete ×${state.super_boost_100x.multiplier}: ${state.super_boost_100x.reason || 'attiva'} (ancora ${formatDuration(state.super_boost_100x.remaining_sec)})`);
    }
    if (state.daily_card?.is_active) rows.push(`Carta «${state.daily_card.name}»: ${state.daily_card.desc} (ancora ${formatDuration(state.daily_card.remaining_sec)})`);
    return [
      h('h2', { id: 'spinte' }, 'Spinte attive'),
      rows.length === 0
        ? h('p', { class: 'muted' }, 'Nessuna. Pesca la carta del giorno o guarda uno spot nella sezione Premi.')
        : h('ul', { class: 'list' }, rows.map((text) => h('li', {}, text)))];
  }

  community(cer) {
    return [
      h('h2', { id: 'comunita' }, 'Comunità energetica'),
      cer?.id && cer.name
        ? h('p', {}, h('span', { 'aria-hidden': 'true' }, cer.emblem ?? ''), ' ', h('strong', {}, cer.name), ` [${cer.tag}] · ${cer.role === 'admin' ? 'amministratore' : 'membro'} · ${formatNumber(cer.weekly_score)} punti questa settimana`)
        : h('p', { class: 'muted' }, 'Non fai parte di una CER. ', h('a', { href: '#cer' }, 'Trovane una'))];
  }

  async drawHistory(force) {
    const history = game.state?.history;
    const period = PERIODS[this.period];
    const values = period.bars.map(([, key]) => Number(history?.[key] ?? 0));
    const drawn = `${this.period}|${values.join(',')}`;
    if (!force && drawn === this.drawn) return;
    this.drawn = drawn;
    const box = this.chartBox;
    mount(this.table,
      h('caption', { class: 'small muted caption-left' }, `Produzione in kWh: ${period.label.toLowerCase()}`),
      h('thead', {}, h('tr', {}, period.bars.map(([label]) => h('th', { scope: 'col', class: 'num' }, label)))),
      h('tbody', {}, h('tr', {}, values.map((v) => h('td', { class: 'num' }, formatNumber(v, 2))))));
    let barChart;
    try {
      if (!document.querySelector('link[data-uplot]')) {
        document.head.append(h('link', { rel: 'stylesheet', href: '/assets/vendor/uplot-1.6.32/uPlot.min.css', 'data-uplot': true }));
      }
      ({ barChart } = await import('../chart.js'));
    } catch {
      return;  // the table stands for the chart
    }
    this.chart?.destroy();
    box.replaceChildren();
    const width = Math.max(240, Math.min(box.clientWidth || 320, 640));
    this.chart = barChart(box, { labels: period.bars.map(([label]) => label), values, label: 'kWh', width, height: 180 });
    box.setAttribute('role', 'img');
    box.setAttribute('aria-label', `Grafico della produzione: ${period.bars.map(([label], i) => `${label} ${formatKwh(values[i])}`).join(', ')}`);
  }

  claimBox() {
    const result = h('div', { class: 'claim-result', 'aria-live': 'polite' });
    const source = field('Da', { type: 'select', name: 'source', options: [['KWH', 'kWh'], ['WC', 'Zava Vovaz']] });
    const [kwhOption, wcOption] = source.querySelectorAll('option');
    this.claimLimits = { KWH: kwhOption, WC: wcOption };
    const form = onSubmit(h('form', { class: 'inline-form', 'aria-label': 'Converti in RUZ' },
      source,
      field('RUZ interi', { type: 'number', name: 'amount', min: 1, step: 1, required: true, inputmode: 'numeric', hint: '100 kWh o 100 WC fanno 1 RUZ; la rete trattiene il 2%.' }),
      h('button', { type: 'submit' }, 'Converti sulla catena')), async (values) => {
      const answer = await act('/api/game/claim-ruz', values, { announce: false });
      if (isOk(answer)) {
        // The explorer's addresses, fetched only after a claim, like the chart.
        const { txPath } = await import('../explorer/routes.js');
        mount(result, h('p', { class: 'notice' },
          `Ricevuti ${formatRuz(answer.claimed_ruz, 2)} (commissione ${formatRuz(answer.fee_ruz, 2)}) nel blocco #${answer.block_index}. `,
          h('a', { href: txPath(answer.tx_hash) }, 'Vedi la transazione')));
        game.notify(`Conversione riuscita: +${formatRuz(answer.claimed_ruz, 2)} sulla catena.`, 'ok');
      }
    });
    return h('section', { class: 'card', 'aria-labelledby': 'converti' },
      h('h2', { id: 'converti' }, 'Converti in RUZ'), form, result);
  }

  account() {
    const user = game.session?.user ?? {};
    return [
      h('h2', { id: 'account' }, 'Il tuo account'),
      h('dl', { class: 'facts' },
        h('div', { class: 'wide' }, h('dt', {}, 'Nome'), h('dd', {}, user.username || '–')),
        user.email ? h('div', { class: 'wide' }, h('dt', {}, 'Email'), h('dd', {}, user.email)) : null,
        h('div', { class: 'wide' }, h('dt', {}, 'Indirizzo di gioco'), h('dd', {}, h('code', {}, user.wallet_address ?? ''), ' ', copyButton(user.wallet_address ?? '', 'l\'indirizzo')))),
      h('div', { class: 'button-row' },
        actionButton('Collega un wallet', () => this.linkWallet(), { class: 'secondary' }),
        actionButton('Esci', () => logout(), { class: 'danger' }))];
  }

  // The wallet signs the node's challenge for its own address; a node
  // without wallet sign-in links it on the session's word alone.
  async linkWallet() {
    const wallets = await discoverWallets();
    if (wallets.length === 0) {
      game.notify('Nessun wallet trovato in questo browser.', 'error');
      return;
    }
    try {
      const provider = wallets[0].provider;
      const wallet = await requestAccount(provider);
      const { refused, message, signature } = await signChallenge(provider, wallet);
      if (refused && !refused.unavailable) {
        game.notify(refused.message, 'error');
        return;
      }
      const answer = await act('/api/auth/wallet/connect', { wallet, message, signature });
      if (isOk(answer) && answer.wallet_address) {
        setSession(updateSessionUser({ wallet_address: answer.wallet_address }));
        await refreshState();
      }
    } catch (error) {
      game.notify(walletError(error), 'error');
    }
  }
}
