// Renewable-power communities (CER): the ranking, one community with its
// members and notice board, founding, joining, leaving and posting.

import { apiGet, isOk } from '../api.js';
import { actionButton, field, h, mount, onSubmit, showRefusal } from '../dom.js';
import { formatAgo, formatDateTime, formatKwh, formatNumber, shortAddress } from '../format.js';
import { act, game, on, playerAddress } from './context.js';

const EMBLEMS = ['🌱', '☀️', '🌀', '🔋', '💧', '⚡', '🌍', '🌻'];
const POST_EMOJIS = ['💬', '👍', '🎉', '☀️', '⚡', '🌱', '❓'];

// A message's time; one the node left out or spoiled is a dash (an
// invalid Date has no ISO form: it throws).
function postedAt(timestamp) {
  const date = new Date(Number(timestamp));
  if (!(date.getTime() > 0)) return h('span', { class: 'muted small' }, '–');
  return h('time', { class: 'muted small', datetime: date.toISOString(), title: formatDateTime(date.getTime()) }, formatAgo(date.getTime()));
}

export class Communities {
  constructor(element) {
    this.element = element;
    this.viewing = null;   // a community id shown in detail, or null for the list
    this.body = h('div', {});
    mount(element, h('h1', { class: 'screen-title' }, 'Comunità energetiche'), this.body);
    this.myId = game.state?.cer?.id ?? '';
    on('state', (state) => {
      const id = state.cer?.id ?? '';
      if (id !== this.myId) {
        this.myId = id;
        if (this.shown) this.show();
      }
    });
  }

  // Called each time the screen is opened.
  async show() {
    this.shown = true;
    const id = this.viewing ?? (this.myId || null);
    if (id) await this.showDetail(id);
    else await this.showList();
  }

  async showList() {
    this.viewing = null;
    const answer = await apiGet('/api/cer/list');
    if (showRefusal(this.body, answer)) return;
    mount(this.body,
      this.myId ? h('p', {}, h('button', { type: 'button', class: 'link', onClick: () => this.showDetail(this.myId) }, 'Torna alla tua comunità')) : null,
      h('section', { class: 'card', 'aria-labelledby': 'elenco-cer' },
        h('h2', { id: 'elenco-cer' }, 'Classifica della settimana'),
        answer.communities.length === 0 ? h('p', { class: 'muted' }, 'Ancora nessuna comunità.') : null,
        h('ol', { class: 'list cer-list' }, answer.communities.map((cer) => h('li', {},
          h('div', { class: 'cer-row' },
            h('span', { class: 'cer-emblem', 'aria-hidden': 'true' }, cer.emblem),
            h('div', { class: 'cer-main' },
              h('button', { type: 'button', class: 'link cer-name', onClick: () => this.showDetail(cer.id) }, `${cer.name} [${cer.tag}]`),
              h('p', { class: 'muted small' }, `${cer.members_count === 1 ? '1 membro' : `${formatNumber(cer.members_count)} membri`} · ${formatNumber(cer.weekly_score)} punti · ${formatKwh(cer.total_kwh)}`)),
            cer.id === this.myId ? h('span', { class: 'badge ok' }, 'La tua') : actionButton('Unisciti', async () => {
              const result = await act('/api/cer/join', { id: cer.id });
              if (isOk(result)) await this.showDetail(cer.id);
            }, { class: 'small secondary', 'aria-label': `Unisciti a ${cer.name}` })))))),
      this.createForm());
  }

  createForm() {
    const form = onSubmit(h('form', { class: 'inline-form', 'aria-label': 'Fonda una comunità' },
      field('Nome', { name: 'name', required: true, minlength: 3, maxlength: 60 }),
      field('Sigla', { name: 'tag', required: true, minlength: 2, maxlength: 6, hint: 'Da 2 a 6 caratteri.' }),
      field('Descrizione', { type: 'textarea', name: 'desc', maxlength: 200 }),
      field('Emblema', { type: 'select', name: 'emblem', options: EMBLEMS.map((e) => [e, e]) }),
      h('button', { type: 'submit' }, 'Fonda la comunità · 100 WC')), async (values) => {
      const answer = await act('/api/cer/create', values);
      if (isOk(answer)) await this.showDetail(answer.cer_id);
    });
    return h('section', { class: 'card', 'aria-labelledby': 'nuova-cer' },
      h('h2', { id: 'nuova-cer' }, 'Fonda una comunità'), form);
  }

  async showDetail(id) {
    this.viewing = id;
    const answer = await apiGet('/api/cer/detail', { id, addr: playerAddress() });
    if (showRefusal(this.body, answer, h('button', { type: 'button', class: 'secondary', onClick: () => this.showList() }, 'Tutte le comunità'))) {
      this.viewing = null;
      return;
    }
    const mine = id === this.myId;
    const viewer = playerAddress();
    mount(this.body,
      h('p', {}, h('button', { type: 'button', class: 'link', onClick: () => this.showList() }, '← Tutte le comunità')),
      h('section', { class: 'card', 'aria-labelledby': 'cer-nome' },
        h('h2', { id: 'cer-nome' }, h('span', { 'aria-hidden': 'true' }, answer.emblem), ' ', answer.name, ' ', h('span', { class: 'badge' }, answer.tag)),
        h('p', {}, answer.description),
        h('p', { class: 'muted small' }, `${formatNumber(answer.weekly_score)} punti questa settimana · ${formatKwh(answer.total_kwh)} prodotti`),
        mine
          ? h('div', { class: 'button-row' }, h('span', { class: 'badge ok' }, answer.my_role === 'admin' ? 'Sei l\'amministratore' : 'Sei membro'),
            actionButton('Lascia la comunità', async () => {
              const result = await act('/api/cer/leave');
              if (isOk(result)) await this.showList();
            }, { class: 'small danger' }))
          : actionButton('Unisciti', async () => {
            const result = await act('/api/cer/join', { id });
            if (isOk(result)) await this.showDetail(id);
          })),
      h('section', { class: 'card', 'aria-labelledby': 'bacheca' },
        h('h2', { id: 'bacheca' }, 'Bacheca'),
        mine ? this.postForm(id) : h('p', { class: 'muted small' }, 'Solo i membri scrivono sulla bacheca.'),
        h('ol', { class: 'list board', reversed: true }, [...answer.bacheca].reverse().map((message) => h('li', { class: 'board-message' },
          h('p', { class: 'board-meta' },
            h('span', { class: 'board-emoji', 'aria-hidden': 'true' }, message.emoji), ' ',
            h('strong', {}, message.author_name), ' ',
            postedAt(message.timestamp)),
          h('p', { class: 'board-text' }, message.text))))),
      h('section', { class: 'card', 'aria-labelledby': 'membri' },
        h('h2', { id: 'membri' }, `Membri (${answer.members.length})`),
        h('ul', { class: 'list' }, answer.members.map((member) => h('li', {},
          h('strong', {}, member.address === viewer ? 'Tu' : member.username || shortAddress(member.address)),
          ` · ${member.role === 'admin' ? 'amministratore' : 'membro'} · ${formatNumber(member.weekly_points)} punti · ${formatKwh(member.total_kwh)}`)))));
  }

  postForm(id) {
    return onSubmit(h('form', { class: 'inline-form', 'aria-label': 'Scrivi sulla bacheca' },
      field('Messaggio', { type: 'textarea', name: 'text', required: true, maxlength: 200 }),
      field('Emoji', { type: 'select', name: 'emoji', options: POST_EMOJIS.map((e) => [e, e]) }),
      h('button', { type: 'submit' }, 'Pubblica')), async (values) => {
      const answer = await act('/api/cer/message', values);
      if (isOk(answer)) await this.showDetail(id);
    });
  }
}
