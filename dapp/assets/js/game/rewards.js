// Rewards: the daily bonus card and the rewarded spots (Zava Vovaz, or an
// hour of ten-fold production). No ad network's script runs in this page:
// a spot is the sponsor's card with its countdown; the node pays after its
// own minimum viewing time.

import { isOk } from '../api.js';
import { actionButton, h, mount } from '../dom.js';
import { formatCountdown, formatDuration, formatKwh, formatWc } from '../format.js';
import { act, game, on } from './context.js';

const NETWORK_NAMES = { google: 'Google', meta: 'Meta', amazon: 'Amazon', moloco: 'Moloco' };
const CLAIM_AFTER_MS = 14_000;  // the node pays from 13.5 s of viewing
// The node's seven cards and their icons (its state view names the card, not the icon).
const CARD_ICONS = {
  c_solar_30: '☀️', c_wind_35: '💨', c_bess_50: '🔋', c_h2_25: '💧', c_syn_20: '⚡', c_cer_25: '🤝', c_dust_twist: '🏜️',
};

export class Rewards {
  constructor(element, dialog) {
    this.element = element;
    this.dialog = dialog;
    this.cardBox = h('section', { class: 'card', 'aria-labelledby': 'carta' });
    this.adsBox = h('section', { class: 'card', 'aria-labelledby': 'spot' });
    mount(element, h('h1', { class: 'screen-title' }, 'Premi'), this.cardBox, this.adsBox);
    on('state', (state) => this.update(state));
    if (game.state) this.update(game.state);
  }

  update(state) {
    this.renderCard(state.daily_card ?? {});
    this.renderAds(state);
  }

  renderCard(card) {
    const icon = CARD_ICONS[card.id] ?? '🃏';
    const active = card.is_active
      ? h('div', { class: 'bonus-card' },
        h('span', { class: 'bonus-icon', 'aria-hidden': 'true' }, icon),
        h('div', {}, h('strong', {}, card.name), h('p', {}, card.desc),
          h('p', { class: 'muted small' }, `Attiva ancora per ${formatDuration(card.remaining_sec)}.`)))
      : null;
    mount(this.cardBox,
      h('h2', { id: 'carta' }, 'Carta del giorno'),
      active,
      card.can_draw
        ? actionButton('Pesca la carta del giorno', () => act('/api/game/card/draw'), { class: 'draw-card' })
        : h('p', { class: 'muted' }, `La prossima carta tra ${formatDuration(card.cooldown_remaining_sec)}.`));
  }

  renderAds(state) {
    const wcWait = state.wc_ad_cooldown_remaining_sec ?? 0;
    const boost = state.boost_10x ?? {};
    mount(this.adsBox,
      h('h2', { id: 'spot' }, 'Spot sponsorizzati'),
      h('p', {}, 'Guarda uno spot di 15 secondi fino alla fine per ricevere il premio.'),
      h('div', { class: 'ad-options' },
        h('div', { class: 'ad-option' },
          h('h3', {}, 'Zava Vovaz'),
          h('p', { class: 'small' }, 'Da 60 a 100 WC e 15 kWh, ogni 30 minuti.'),
          wcWait > 0
            ? h('p', { class: 'muted small' }, `Di nuovo tra ${formatDuration(wcWait)}.`)
            : actionButton('Guarda lo spot', () => this.play('wc'), { class: 'play-wc', 'aria-label': 'Guarda lo spot per Zava Vovaz' })),
        h('div', { class: 'ad-option' },
          h('h3', {}, 'Spinta ×10'),
          h('p', { class: 'small' }, 'Un\'ora di produzione decuplicata e 5 kWh, fino a 5 ore accumulate.'),
          boost.is_active ? h('p', { class: 'muted small' }, `Attiva ancora per ${formatDuration(boost.remaining_sec)}.`) : null,
          actionButton('Guarda lo spot', () => this.play('boost'), { class: 'play-boost', 'aria-label': 'Guarda lo spot per la spinta ×10' }))));
  }

  // The spot's own token travels as "ad_token": "token" is the session's.
  adFields(adToken, extra = {}) {
    return { ad_token: adToken, ...extra };
  }

  async play(type) {
    const session = await act('/api/game/ad/start', { type, sponsor: 'auto' }, { announce: false });
    if (!isOk(session)) return;
    const duration = Math.max(1, Number(session.duration_sec) || 15) * 1000;
    const network = NETWORK_NAMES[session.network] ?? 'Sponsor';
    const progress = h('progress', { max: 100, value: 0, 'aria-label': 'Avanzamento dello spot' });
    const countdown = h('p', { class: 'ad-countdown', 'aria-live': 'off' }, formatCountdown(duration / 1000));
    const claim = actionButton('Riscatta il premio', async () => {
      const answer = await act('/api/game/ad/claim', this.adFields(session.ad_token), { announce: false });
      if (isOk(answer)) {
        game.notify(answer.ad_type === 'boost'
          ? `Spinta ×10 attiva per ${formatDuration(answer.boost_remaining_sec)} (+${formatKwh(answer.bonus_kwh)}).`
          : `+${formatWc(answer.reward_coins)} e +${formatKwh(answer.bonus_kwh)} dallo spot di ${network}!`, 'ok');
        stop();
      }
    }, { class: 'claim-ad', disabled: true });
    const closeButton = h('button', { type: 'button', class: 'secondary', onClick: () => stop() }, 'Chiudi');
    mount(this.dialog,
      h('div', { class: 'ad-card' },
        h('p', { class: 'ad-kicker' }, 'Spot sponsorizzato'),
        h('h2', { id: 'ad-title' }, `Offerto da ${network}`),
        h('p', {}, type === 'boost'
          ? 'Al termine: un\'ora di produzione ×10 su tutti i tuoi impianti.'
          : `Al termine: +${formatWc(session.reward)} e +${formatKwh(session.bonus_kwh)}.`),
        h('p', { class: 'muted small' }, 'Nessuna rete pubblicitaria è caricata in questa pagina: questa è la scheda dello sponsor.'),
        progress,
        countdown,
        h('div', { class: 'button-row' }, claim, closeButton)));
    this.dialog.setAttribute('aria-labelledby', 'ad-title');
    this.dialog.showModal();

    const started = performance.now();
    const reported = new Set();
    // Quartiles go one after another, each once the one before is answered,
    // so that they reach the node in the order the spot played them.
    let reports = Promise.resolve();
    const timer = setInterval(() => {
      const elapsed = performance.now() - started;
      const share = Math.min(1, elapsed / duration);
      progress.value = Math.round(share * 100);
      countdown.textContent = share < 1 ? `Mancano ${formatCountdown((duration - elapsed) / 1000)}` : 'Spot completato';
      for (const quartile of [1, 2, 3, 4]) {
        if (share >= quartile / 4 && !reported.has(quartile)) {
          reported.add(quartile);
          reports = reports.then(() =>
            act('/api/game/ad/quartile', this.adFields(session.ad_token, { q: quartile }), { announce: false, refresh: false }));
        }
      }
      if (elapsed >= Math.max(duration, CLAIM_AFTER_MS)) claim.disabled = false;
    }, 250);
    const stop = () => {
      clearInterval(timer);
      if (this.dialog.open) this.dialog.close();
    };
    this.dialog.addEventListener('close', () => clearInterval(timer), { once: true });
  }
}
