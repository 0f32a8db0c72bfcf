// The communities behind the telemetry's count, with their members and
// score. Their names, tags and emblems are the players' text.

import { apiGet } from '../api.js';
import { h, mount, showRefusal } from '../dom.js';
import { formatKwh, formatNumber } from '../format.js';

export function communitiesPanel() {
  const body = h('div', {}, h('p', { class: 'muted' }, 'Caricamento…'));
  const node = h('section', { class: 'card', 'aria-labelledby': 'titolo-comunita' },
    h('h2', { id: 'titolo-comunita' }, 'Comunità energetiche'), body);

  return {
    node,
    async refresh() {
      const answer = await apiGet('/api/cer/list');
      if (showRefusal(body, answer)) return;
      const list = Array.isArray(answer.communities) ? answer.communities : [];
      if (list.length === 0) {
        mount(body, h('p', { class: 'muted' }, 'Nessuna comunità.'));
        return;
      }
      mount(body, h('ul', { class: 'list communities' }, list.map((c) => h('li', { class: 'community', 'data-community': String(c.id ?? '') },
        h('div', { class: 'community-head' },
          c.emblem ? h('span', { class: 'emblem', 'aria-hidden': 'true' }, String(c.emblem)) : null,
          h('span', { class: 'community-name' }, String(c.name ?? '')),
          c.tag ? h('span', { class: 'badge' }, String(c.tag)) : null),
        h('p', { class: 'small muted' },
          `${formatNumber(c.members_count)} ${Number(c.members_count) === 1 ? 'membro' : 'membri'} · `,
          `${formatNumber(c.weekly_score)} punti questa settimana · ${formatKwh(c.total_kwh)}`)))));
    },
  };
}
