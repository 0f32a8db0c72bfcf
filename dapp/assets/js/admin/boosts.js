// The production boosts: the network-wide x100 super boost (its state,
// trigger with duration and reason, stop) and the scheduled boosts (list
// with their state, schedule with start, end, multiplier, title and reason,
// cancel). Every answer is shown in the node's own words; titles and
// reasons are the administrators' text and go in as text.

import { actionButton, field, h, mount, onSubmit } from '../dom.js';
import { formatDateTime, formatDuration, formatNumber } from '../format.js';
import { adminCall } from './console.js';

const STATUS = {
  scheduled: ['Programmato', 'warn'],
  active: ['Attivo', 'ok'],
  completed: ['Concluso', ''],
  cancelled: ['Annullato', ''],
};

// 30 minutes by default, at most 180 (the node's own bounds).
const DEFAULT_MINUTES = 30;
const MAX_MINUTES = 180;
const HOUR_MS = 3_600_000;
const HALF_HOUR_MS = 1_800_000;

// A datetime-local value (local time, minutes) for a time in ms.
export function localInputValue(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function boostsPanel({ notify, refresh }) {
  const stateBox = h('div', { class: 'boost-state', 'aria-live': 'polite' });
  const listBox = h('div', { class: 'boost-list' });

  // One change at a time, then the telemetry again, so what is shown is
  // what the node holds.
  async function change(path, fields) {
    const answer = await adminCall(path, fields);
    notify(String(answer.message ?? ''), answer.status === 'ok' ? 'ok' : 'error');
    await refresh();
    return answer;
  }

  const triggerForm = onSubmit(h('form', { class: 'boost-form', 'aria-label': 'Attiva la Super Spinta x100' },
    field('Durata (minuti)', { type: 'number', name: 'duration', min: 1, max: MAX_MINUTES, step: 1, value: DEFAULT_MINUTES, required: true, inputmode: 'numeric', hint: `Da 1 a ${MAX_MINUTES} minuti.` }),
    field('Motivo', { type: 'text', name: 'reason', maxlength: 200, hint: 'Facoltativo: lo leggono i giocatori.' }),
    h('button', { type: 'submit' }, 'Attiva x100')), async (values) => {
    await change('/api/admin/superboost/trigger', { duration: values.duration, reason: values.reason.trim() });
  });

  const start = Date.now() + HOUR_MS;
  const scheduleForm = onSubmit(h('form', { class: 'boost-form', 'aria-label': 'Programma una spinta' },
    h('div', { class: 'form-grid' },
      field('Inizio', { type: 'datetime-local', name: 'start', value: localInputValue(start), required: true }),
      field('Fine', { type: 'datetime-local', name: 'end', value: localInputValue(start + HALF_HOUR_MS), required: true }),
      field('Moltiplicatore', { type: 'number', name: 'multiplier', min: 1, max: 1000, step: 1, value: 100, required: true, inputmode: 'numeric' }),
      field('Titolo', { type: 'text', name: 'title', maxlength: 120, hint: 'Facoltativo: «Super Boost x» e il moltiplicatore.' })),
    field('Motivo', { type: 'text', name: 'reason', maxlength: 200, hint: 'Facoltativo.' }),
    h('button', { type: 'submit' }, 'Programma')), async (values) => {
    const startMs = new Date(values.start).getTime();
    const endMs = new Date(values.end).getTime();
    if (!Number.isFinite(startMs) || !Number.isFinite(endMs)) {
      notify('Indica inizio e fine della spinta.', 'error');
      return;
    }
    if (endMs <= startMs) {
      notify('La fine deve venire dopo l\'inizio.', 'error');
      return;
    }
    await change('/api/admin/superboost/schedule', {
      start_ms: startMs, end_ms: endMs, multiplier: values.multiplier, title: values.title.trim(), reason: values.reason.trim(),
    });
  });

  function boostItem(boost) {
    const [label, tone] = STATUS[boost.status] ?? [String(boost.status ?? ''), ''];
    const open = boost.status === 'scheduled' || boost.status === 'active';
    const when = boost.status === 'scheduled'
      ? `inizia tra ${formatDuration(boost.starts_in_sec)}`
      : boost.status === 'active' ? `ancora ${formatDuration(boost.remaining_sec)}` : null;
    return h('li', { class: 'boost', 'data-boost': String(boost.id) },
      h('div', { class: 'boost-head' },
        h('strong', { class: 'boost-title' }, String(boost.title ?? '')),
        h('span', { class: `badge ${tone}` }, label),
        h('span', { class: 'badge' }, `x${formatNumber(boost.multiplier)}`)),
      h('p', { class: 'small' },
        `${formatDateTime(boost.start_ms)} → ${formatDateTime(boost.end_ms)}`, when ? ` · ${when}` : ''),
      boost.reason ? h('p', { class: 'small muted boost-reason' }, String(boost.reason)) : null,
      h('p', { class: 'small muted' }, 'Codice ', h('code', {}, String(boost.id))),
      open ? actionButton('Annulla', async () => {
        await change('/api/admin/superboost/cancel', { id: boost.id });
      }, { class: 'danger small', 'aria-label': `Annulla la spinta ${String(boost.title ?? boost.id)}` }) : null);
  }

  const node = h('div', { class: 'boosts' },
    h('section', { class: 'card', 'aria-labelledby': 'titolo-x100' },
      h('h2', { id: 'titolo-x100' }, 'Super Spinta x100'),
      stateBox,
      triggerForm),
    h('section', { class: 'card', 'aria-labelledby': 'titolo-programmate' },
      h('h2', { id: 'titolo-programmate' }, 'Spinte programmate'),
      listBox,
      h('h3', {}, 'Programma una spinta'),
      scheduleForm));

  return {
    node,
    update(telemetry) {
      const x100 = telemetry.super_boost_100x ?? {};
      const now = Number(telemetry.server_time_ms);
      const running = Number(x100.until_ms) > now;
      mount(stateBox,
        h('p', { class: 'boost-line' },
          h('span', { class: `badge ${x100.is_active ? 'ok' : ''}`, 'data-field': 'x100-state' }, x100.is_active ? 'Attiva' : 'Non attiva'),
          ' ',
          x100.is_active ? `Moltiplicatore x${formatNumber(x100.multiplier)}, ancora ${formatDuration(x100.remaining_sec)}.` : 'La produzione non è moltiplicata.'),
        running ? h('p', { class: 'small' }, `La Super Spinta x100 finisce il ${formatDateTime(x100.until_ms)}.`) : null,
        x100.is_active && x100.reason ? h('p', { class: 'small muted boost-reason' }, 'Motivo: ', String(x100.reason)) : null,
        running ? h('div', { class: 'button-row' }, actionButton('Ferma la Super Spinta', async () => {
          await change('/api/admin/superboost/cancel', {});
        }, { class: 'danger' })) : null);
      const boosts = Array.isArray(telemetry.scheduled_boosts) ? [...telemetry.scheduled_boosts].reverse() : [];
      mount(listBox,
        boosts.length === 0
          ? h('p', { class: 'muted' }, 'Nessuna spinta programmata.')
          : h('ul', { class: 'list' }, boosts.map(boostItem)),
        running && boosts.some((b) => b.status === 'scheduled' || b.status === 'active')
          ? h('p', { class: 'notice small' }, 'Il nodo, annullando una spinta programmata, ferma anche la Super Spinta x100 in corso.')
          : null);
    },
  };
}
