// The quiz: a question by another player, its answer, the weekly ranking,
// and writing a question (or a category) of one's own.

import { apiGet, isOk } from '../api.js';
import { actionButton, field, h, mount, onSubmit, showRefusal } from '../dom.js';
import { formatDuration, formatNumber, shortAddress } from '../format.js';
import { tabs } from '../layout.js';
import { act, playerAddress } from './context.js';

const OPTIONS = [['option_a', 'A'], ['option_b', 'B'], ['option_c', 'C'], ['option_d', 'D']];

export class Quiz {
  constructor(element) {
    this.element = element;
    this.tab = 'gioca';
    this.body = h('div', {});
    mount(element,
      h('h1', { class: 'screen-title' }, 'Quiz delle rinnovabili'),
      tabs([{ id: 'gioca', label: 'Gioca' }, { id: 'classifica', label: 'Classifica' }, { id: 'proponi', label: 'Proponi' }],
        (id) => { this.tab = id; this.show(); }, this.tab, 'Quiz'),
      this.body);
  }

  show() {
    if (this.tab === 'classifica') return this.showRanking();
    if (this.tab === 'proponi') return this.showSubmit();
    return this.showPlay();
  }

  showPlay() {
    if (!this.question) {
      mount(this.body, h('section', { class: 'card' },
        h('p', {}, 'Rispondi alle domande degli altri giocatori: una risposta giusta vale 10 punti e 5 WC; una sbagliata li regala all\'autore.'),
        actionButton('Nuova domanda', () => this.nextQuestion(), { class: 'next-question' })));
      return;
    }
    this.renderQuestion(this.question, null);
  }

  async nextQuestion() {
    const answer = await apiGet('/api/quiz/random', { addr: playerAddress() });
    if (showRefusal(this.body, answer)) return;
    if (!answer.has_question) {
      this.question = null;
      mount(this.body, h('p', { class: 'notice' }, answer.message ?? 'Nessuna domanda disponibile al momento.'));
      return;
    }
    this.question = answer.question;
    this.renderQuestion(answer.question, null);
  }

  renderQuestion(question, result) {
    const buttons = OPTIONS.map(([key, letter], index) => {
      const classes = ['quiz-option'];
      if (result) {
        if (index === result.correct_option) classes.push('right');
        else if (index === result.chosen) classes.push('wrong');
      }
      // One answer per tap: a double tap must not send two.
      return h('li', {}, actionButton([h('span', { class: 'quiz-letter', 'aria-hidden': 'true' }, letter), question[key]],
        () => this.answer(question, index), { class: classes.join(' '), disabled: Boolean(result) }));
    });
    mount(this.body, h('section', { class: 'card', 'aria-labelledby': 'domanda' },
      h('p', { class: 'muted small' }, `${question.category} · di ${question.author_name}`),
      h('h2', { id: 'domanda' }, question.question),
      h('ol', { class: 'quiz-options', type: 'A' }, buttons),
      result ? h('p', { class: `notice ${result.is_correct ? '' : 'error'}`, role: 'status' },
        result.message, ` Punti della settimana: ${formatNumber(result.weekly_quiz_score)}.`) : null,
      result ? actionButton('Un\'altra domanda', () => this.nextQuestion(), { class: 'next-question' }) : null));
  }

  async answer(question, index) {
    const result = await act('/api/quiz/answer', { id: question.id, opt: index }, { announce: false });
    if (isOk(result)) {
      this.question = null;
      this.renderQuestion(question, { ...result, chosen: index });
    }
  }

  async showRanking() {
    const answer = await apiGet('/api/quiz/leaderboard');
    if (showRefusal(this.body, answer)) return;
    const me = playerAddress();
    mount(this.body,
      h('p', { class: 'muted' }, `La settimana finisce tra ${formatDuration(answer.cycle_remaining_sec)}. In palio ${formatNumber(answer.individual_prize_watt_coins)} WC per il primo giocatore e ${formatNumber(answer.cer_pool_watt_coins)} WC per la prima comunità.`),
      h('section', { class: 'card', 'aria-labelledby': 'quiz-giocatori' },
        h('h2', { id: 'quiz-giocatori' }, 'Giocatori'),
        answer.players.length === 0 ? h('p', { class: 'muted' }, 'Nessun punto ancora questa settimana.')
          : h('table', {},
            h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, '#'), h('th', { scope: 'col' }, 'Giocatore'), h('th', { scope: 'col', class: 'num' }, 'Punti'))),
            h('tbody', {}, answer.players.map((p, i) => h('tr', {},
              h('td', {}, String(i + 1)),
              h('td', {}, p.address === me ? 'Tu' : (p.username || shortAddress(p.address))),
              h('td', { class: 'num' }, formatNumber(p.weekly_quiz_score))))))),
      h('section', { class: 'card', 'aria-labelledby': 'quiz-cer' },
        h('h2', { id: 'quiz-cer' }, 'Comunità'),
        h('table', {},
          h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, '#'), h('th', { scope: 'col' }, 'Comunità'), h('th', { scope: 'col', class: 'num' }, 'Punti'))),
          h('tbody', {}, answer.cers.map((c, i) => h('tr', {},
            h('td', {}, String(i + 1)),
            h('td', {}, h('span', { 'aria-hidden': 'true' }, c.emblem), ` ${c.name} [${c.tag}]`),
            h('td', { class: 'num' }, formatNumber(c.weekly_score))))))));
  }

  async showSubmit() {
    const categories = await apiGet('/api/quiz/categories');
    const names = isOk(categories) ? categories.categories : [];
    const question = onSubmit(h('form', { class: 'inline-form', 'aria-label': 'Proponi una domanda' },
      field('Categoria', { type: 'select', name: 'category', options: names.map((n) => [n, n]) }),
      field('Domanda', { type: 'textarea', name: 'question', required: true, minlength: 10 }),
      ...OPTIONS.map(([key, letter]) => field(`Risposta ${letter}`, { name: key.replace('option_', ''), required: true })),
      field('Quella giusta', { type: 'select', name: 'correct', options: OPTIONS.map(([, letter], i) => [i, letter]) }),
      h('button', { type: 'submit' }, 'Invia la domanda · +15 WC')), async (values, submitter) => {
      const answer = await act('/api/quiz/submit', { ...values, author: playerAddress() });
      if (isOk(answer)) submitter?.form?.reset();
    });
    const category = onSubmit(h('form', { class: 'inline-form', 'aria-label': 'Nuova categoria' },
      field('Nome della categoria', { name: 'name', required: true, minlength: 3 }),
      h('button', { type: 'submit', class: 'secondary' }, 'Aggiungi la categoria')), async (values) => {
      const answer = await act('/api/quiz/categories/add', values);
      if (isOk(answer)) this.showSubmit();
    });
    mount(this.body,
      h('section', { class: 'card', 'aria-labelledby': 'proponi' }, h('h2', { id: 'proponi' }, 'Scrivi una domanda'), question),
      h('section', { class: 'card', 'aria-labelledby': 'categoria' }, h('h2', { id: 'categoria' }, 'Manca una categoria?'), category));
  }
}
