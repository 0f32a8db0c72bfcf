// The sheet of a tapped cell: its lots with their plant, market and
// billboard, and what the player may do there (buy, build, upgrade, sell,
// bid, accept, set or clear a billboard).

import { externalLink, field, h, mount, onSubmit, actionButton, safeUrl } from '../dom.js';
import { formatDistance, formatKw, formatMoney, formatWc, shortAddress } from '../format.js';
import { act, game, playerAddress } from './context.js';
import { cellCentre, cellKey, cellOf, districtSize, lotKey } from './hex.js';
import { BUY_RADIUS_M, leadingLot } from './map.js';
import { PLANT_TYPES, plantLabel, plantSpec } from './plants.js';

const SOCIAL_TYPES = [['web', 'Sito web'], ['instagram', 'Instagram'], ['facebook', 'Facebook'], ['tiktok', 'TikTok'],
  ['youtube', 'YouTube'], ['x', 'X'], ['linkedin', 'LinkedIn']];

function ownedCellKeys() {
  const keys = new Set();
  for (const lot of Object.values(game.state?.parcels ?? {})) keys.add(cellKey(cellOf(lot.lat, lot.lon)));
  return keys;
}

function details(rows) {
  return h('dl', { class: 'facts' }, rows.filter(Boolean).map(([term, value]) => h('div', {}, h('dt', {}, term), h('dd', {}, value))));
}

function billboardView(lot) {
  if (!lot.billboardActive) return null;
  const image = safeUrl(lot.billboardImageUrl);
  return h('figure', { class: 'billboard' },
    image ? h('img', { src: image, alt: lot.billboardTitle ? `Immagine della vetrina: ${lot.billboardTitle}` : 'Immagine della vetrina', loading: 'lazy', referrerpolicy: 'no-referrer' }) : null,
    h('figcaption', {},
      h('strong', { class: 'billboard-title' }, lot.billboardTitle || 'Vetrina'),
      lot.billboardLinkUrl ? h('span', { class: 'billboard-link' }, ' ', externalLink(lot.billboardLinkUrl, lot.billboardLinkUrl)) : null,
      h('span', { class: 'muted small' }, ` · ${lot.billboardSocialType || 'web'}`)));
}

export class LotSheet {
  constructor(element, map) {
    this.element = element;
    this.map = map;
    this.cell = null;
    element.hidden = true;
  }

  close() {
    this.cell = null;
    this.signature = '';
    this.element.hidden = true;
  }

  open(cell) {
    this.cell = cell;
    this.signature = '';
    this.render();
    this.element.hidden = false;
    this.map.reveal(cell, this.element);
    this.element.querySelector('h2')?.focus({ preventScroll: true });
  }

  // After a change: the lots again from the node, then the sheet.
  async afterChange(answer) {
    await this.map.refresh();
    if (this.cell) this.render();
    return answer;
  }

  // Drawn again only when what it shows changed, so that a form being
  // filled in survives the map's refreshes and the position's updates.
  render() {
    const cell = this.cell;
    const lots = this.map.lotsIn(cellKey(cell));
    const viewer = playerAddress();
    const distance = this.map.distanceTo(cell);
    const signature = JSON.stringify([cellKey(cell), lots, viewer, game.state?.coins, distance === null, distance > BUY_RADIUS_M]);
    if (signature === this.signature && !this.element.hidden) {
      const where = this.element.querySelector('.sheet-where');
      if (where) where.textContent = this.where(cell, distance);
      return;
    }
    this.signature = signature;
    const lead = lots.length > 0 ? leadingLot(lots, viewer) : null;
    const title = lead ? (lead.plantName || 'Lotto') : 'Lotto libero';
    const close = h('button', { type: 'button', class: 'icon-button sheet-close', 'aria-label': 'Chiudi il lotto', onClick: () => this.close() }, '×');
    mount(this.element,
      h('header', { class: 'sheet-head' },
        h('div', {},
          h('h2', { tabindex: '-1', id: 'lot-title' }, title),
          h('p', { class: 'muted small sheet-where' }, this.where(cell, distance))),
        close),
      h('div', { class: 'sheet-body' },
        lots.length === 0 ? this.freeCell(cell, distance) : lots.map((lot) => this.lotCard(lot, viewer, cell))));
    this.element.setAttribute('aria-labelledby', 'lot-title');
  }

  where(cell, distance) {
    return distance === null ? 'Tocca «Localizzami» per sapere quanto dista.' : `A ${formatDistance(distance)} da te`;
  }

  freeCell(cell, distance) {
    const position = this.map.position;
    const centre = cellCentre(cell);
    const hint = position === null
      ? 'Per comprare serve la tua posizione: tocca «Localizzami».'
      : (distance > BUY_RADIUS_M
        ? `Sei a ${formatDistance(distance)}: si compra solo entro ${BUY_RADIUS_M} m dalla tua posizione.`
        : 'Sei abbastanza vicino per comprarlo.');
    const buy = actionButton(`Compra questo lotto · ${formatWc(50)}`, async () => {
      const answer = await act('/api/game/buy', {
        key: lotKey(cell), lat: String(centre.lat), lon: String(centre.lon),
        user_lat: String(position.lat), user_lon: String(position.lon),
      });
      await this.afterChange(answer);
    }, { class: 'buy', disabled: position === null });
    return h('div', { class: 'lot-card' },
      h('p', {}, 'Un lotto esagonale di 100 m² ancora di nessuno.'),
      h('p', { class: 'muted small' }, hint),
      buy);
  }

  lotCard(lot, viewer, cell) {
    const mine = lot.owner === viewer;
    const currency = lot.saleCurrency || 'WC';
    return h('article', { class: 'lot-card' },
      details([
        ['Proprietario', mine ? 'Tu' : h('span', { class: 'mono', title: lot.owner }, shortAddress(lot.owner))],
        ['Impianto', lot.plantType ? `${plantLabel(lot.plantType)} · livello ${lot.plantLevel}` : 'Nessun impianto'],
        ['Potenza', lot.plantType ? `${formatKw(lot.effectivePowerKw)} ora (${formatKw(lot.powerKw)} di targa)` : formatKw(0)],
        lot.forSale ? ['In vendita', `base ${formatMoney(lot.minBid, currency)}${lot.buyoutPrice > 0 ? ` · compra subito ${formatMoney(lot.buyoutPrice, currency)}` : ''}`] : null,
        lot.highestBid > 0 ? ['Offerta migliore', `${formatMoney(lot.highestBid, currency)} da ${lot.highestBidder === viewer ? 'te' : shortAddress(lot.highestBidder)}`] : null,
      ]),
      billboardView(lot),
      mine ? this.ownerActions(lot, cell) : this.bidForm(lot));
  }

  ownerActions(lot, cell) {
    return h('div', { class: 'lot-actions' },
      lot.plantType ? this.upgradeBox(lot, cell) : this.buildBox(lot, 'Costruisci un impianto'),
      lot.plantType ? h('details', { class: 'more' }, h('summary', {}, 'Sostituisci l\'impianto (senza rimborso)'), this.buildBox(lot, '')) : null,
      this.marketBox(lot),
      this.billboardBox(lot));
  }

  buildBox(lot, heading) {
    const coins = game.state?.coins ?? 0;
    return h('section', { class: 'action-box' },
      heading ? h('h3', {}, heading) : null,
      h('div', { class: 'plant-grid' }, PLANT_TYPES.map((type) => {
        const spec = plantSpec(type, 1);
        return actionButton(h('span', { class: 'plant-choice' },
          h('span', { class: `plant-dot plant-${type}`, 'aria-hidden': 'true' }),
          h('strong', {}, plantLabel(type)),
          h('span', {}, `${formatWc(spec.costWc)} · ${formatKw(spec.powerKw)}`)), async () => {
          await this.afterChange(await act('/api/game/build', { key: lot.key, type }));
        }, { class: `secondary plant-button${coins < spec.costWc ? ' short' : ''}`, 'data-plant': type });
      })));
  }

  upgradeBox(lot, cell) {
    const next = plantSpec(lot.plantType, lot.plantLevel + 1);
    if (!next) return h('p', { class: 'muted' }, 'Impianto al livello massimo.');
    const district = districtSize(cell, ownedCellKeys());
    return h('section', { class: 'action-box' },
      h('h3', {}, `Potenzia al livello ${lot.plantLevel + 1}`),
      h('p', { class: 'small' }, `${formatWc(next.costWc)} · ${formatKw(next.powerKw)} di targa · servono ${next.lots} lotti contigui (il tuo distretto qui ne ha ${district}).`),
      actionButton('Potenzia', async () => {
        await this.afterChange(await act('/api/game/upgrade', { key: lot.key }));
      }, { class: 'upgrade' }));
  }

  marketBox(lot) {
    const currency = lot.saleCurrency || 'WC';
    const accept = lot.highestBid > 0
      ? actionButton(`Accetta ${formatMoney(lot.highestBid, currency)}`, async () => {
        await this.afterChange(await act('/api/game/market/accept', { key: lot.key }));
      }, { class: 'accept' })
      : null;
    if (lot.forSale) {
      return h('section', { class: 'action-box' }, h('h3', {}, 'Vendita'),
        h('div', { class: 'button-row' }, accept, actionButton('Annulla la vendita', async () => {
          await this.afterChange(await act('/api/game/market/cancel', { key: lot.key }));
        }, { class: 'secondary' })));
    }
    const form = onSubmit(h('form', { class: 'inline-form', 'aria-label': 'Metti all\'asta' },
      field('Valuta', { type: 'select', name: 'currency', options: [['WC', 'Zava Vovaz (WC)'], ['RUZ', 'RUZ di gioco']] }),
      field('Base d\'asta', { type: 'number', name: 'minBid', min: '0.01', step: 'any', required: true, inputmode: 'decimal' }),
      field('Compra subito (facoltativo)', { type: 'number', name: 'buyout', min: '0', step: 'any', inputmode: 'decimal' }),
      h('button', { type: 'submit' }, 'Metti all\'asta')), async (values) => {
      await this.afterChange(await act('/api/game/market/list', { key: lot.key, ...values }));
    });
    return h('section', { class: 'action-box' }, h('h3', {}, 'Vendita'),
      accept ? h('p', {}, accept) : null,
      h('details', {}, h('summary', {}, 'Metti il lotto all\'asta'), form));
  }

  bidForm(lot) {
    const currency = lot.forSale ? (lot.saleCurrency || 'WC') : null;
    const form = onSubmit(h('form', { class: 'inline-form', 'aria-label': lot.forSale ? 'Fai un\'offerta' : 'Proponi un acquisto' },
      currency
        ? h('p', { class: 'small' }, `Asta in ${currency === 'RUZ' ? 'RUZ di gioco' : 'Zava Vovaz'}: l'offerta resta in deposito finché non viene superata o accettata.`)
        : field('Valuta', { type: 'select', name: 'currency', options: [['WC', 'Zava Vovaz (WC)'], ['RUZ', 'RUZ di gioco']] }),
      field('Importo', { type: 'number', name: 'amount', min: '0.01', step: 'any', required: true, inputmode: 'decimal' }),
      h('button', { type: 'submit' }, lot.forSale ? 'Fai un\'offerta' : 'Proponi l\'acquisto')), async (values) => {
      await this.afterChange(await act('/api/game/market/bid', { key: lot.key, currency: currency ?? values.currency, amount: values.amount }));
    });
    return h('section', { class: 'action-box' }, h('h3', {}, lot.forSale ? 'Offerta' : 'Ti interessa?'), form);
  }

  billboardBox(lot) {
    const clear = lot.billboardActive
      ? onSubmit(h('form', { class: 'inline-form', 'aria-label': 'Rimuovi la vetrina' },
        field('Da tutti i lotti della vetrina', { type: 'checkbox', name: 'cluster', value: '1', checked: true }),
        h('button', { type: 'submit', class: 'danger' }, 'Rimuovi la vetrina')), async (values) => {
        await this.afterChange(await act('/api/game/billboard/clear', { key: lot.key, cluster: values.cluster ? '1' : '0' }));
      })
      : null;
    const set = onSubmit(h('form', { class: 'inline-form', 'aria-label': 'Vetrina' },
      field('Titolo', { name: 'title', maxlength: 120, value: lot.billboardTitle }),
      field('Immagine (indirizzo http o https)', { type: 'url', name: 'imageUrl', value: lot.billboardImageUrl, inputmode: 'url' }),
      field('Link (http o https)', { type: 'url', name: 'linkUrl', maxlength: 512, value: lot.billboardLinkUrl, inputmode: 'url' }),
      field('Tipo', { type: 'select', name: 'socialType', options: SOCIAL_TYPES, value: lot.billboardSocialType || 'web' }),
      field('Su tutto il distretto di lotti contigui', { type: 'checkbox', name: 'span', value: '1', checked: true }),
      h('p', { class: 'muted small' }, 'Un lotto con vetrina produce la metà.'),
      h('button', { type: 'submit' }, lot.billboardActive ? 'Aggiorna la vetrina' : 'Attiva la vetrina')), async (values) => {
      for (const [name, label] of [['imageUrl', 'L\'immagine'], ['linkUrl', 'Il link']]) {
        if (values[name] && safeUrl(values[name]) === null) {
          game.notify(`${label} deve essere un indirizzo http:// o https://.`, 'error');
          return;
        }
      }
      await this.afterChange(await act('/api/game/billboard/set', { ...values, key: lot.key, span: values.span ? '1' : '0' }));
    });
    return h('section', { class: 'action-box' }, h('h3', {}, 'Vetrina'),
      clear,
      h('details', {}, h('summary', {}, lot.billboardActive ? 'Modifica la vetrina' : 'Esponi una vetrina'), set));
  }
}
