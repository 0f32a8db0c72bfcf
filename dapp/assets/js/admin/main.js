// The administration console (/admin): login with the master password,
// then the telemetry as figures and charts, the boosts and the
// communities, refreshed every 10 s while the tab is visible. Nothing of
// the session outlives the tab (see console.js).

import { actionButton, field, h, mount, onSubmit, qs } from '../dom.js';
import { formatDateTime } from '../format.js';
import { createNotifier, siteHeader } from '../layout.js';
import { visiblePoller } from '../poll.js';
import { boostsPanel } from './boosts.js';
import { adsChart, productionChart } from './charts.js';
import { communitiesPanel } from './communities.js';
import { adminCall, loggedIn, login, logout, onLogout } from './console.js';
import { telemetryFigures } from './telemetry.js';

const REFRESH_MS = 10_000;

const notify = createNotifier(qs('#messages'));
const main = qs('#contenuto');
const headerActions = h('div', { class: 'header-actions' });
qs('#site-header').replaceWith(siteHeader('/admin', [headerActions]));

let poller = null;

// --- login --------------------------------------------------------------------

function showLogin(message = '') {
  document.body.classList.remove('signed-in');
  mount(headerActions);
  const refusal = h('p', { class: 'notice error', role: 'alert', hidden: !message }, message);
  const form = onSubmit(h('form', { class: 'card login', 'aria-labelledby': 'titolo-pagina' },
    h('h1', { id: 'titolo-pagina' }, 'Console di amministrazione'),
    h('p', { class: 'muted' }, 'Accedi con la password master del nodo (nel file data/admin_master_password.txt). La sessione resta solo in questa scheda.'),
    refusal,
    field('Password master', { type: 'password', name: 'password', autocomplete: 'current-password', required: true }),
    h('button', { type: 'submit' }, 'Accedi')), async (values) => {
    const answer = await login(values.password);
    if (loggedIn()) {
      showConsole(String(answer.message ?? ''));
      return;
    }
    refusal.textContent = String(answer.message ?? '');
    refusal.hidden = false;
    const input = form.querySelector('input[name=password]');
    input.select();
  });
  mount(main, form);
  form.querySelector('input').focus();
}

// --- the console --------------------------------------------------------------

function showConsole(welcome) {
  document.body.classList.add('signed-in');
  const figures = telemetryFigures();
  const production = productionChart();
  const ads = adsChart();
  const communities = communitiesPanel();
  const updated = h('p', { class: 'muted small', id: 'aggiornato' });
  const failure = h('p', { class: 'notice error', role: 'alert', hidden: true });

  async function refresh() {
    const telemetry = await adminCall('/api/admin/telemetry');
    if (!loggedIn()) return REFRESH_MS;
    await communities.refresh();
    if (telemetry.status !== 'ok') {
      failure.textContent = String(telemetry.message ?? '');
      failure.hidden = false;
      return REFRESH_MS;
    }
    failure.hidden = true;
    figures.update(telemetry);
    production.add(telemetry);
    ads.update(telemetry);
    boosts.update(telemetry);
    updated.textContent = `Dati del nodo delle ${formatDateTime(telemetry.server_time_ms)}; si aggiornano ogni ${REFRESH_MS / 1000} s.`;
    return REFRESH_MS;
  }

  const boosts = boostsPanel({ notify, refresh: () => poller.now() });

  mount(headerActions, actionButton('Esci', async () => logout(), { class: 'secondary small' }));
  mount(main,
    h('div', { class: 'page-title' }, h('h1', { id: 'titolo-pagina', tabindex: '-1' }, 'Console di amministrazione')),
    updated,
    failure,
    h('div', { class: 'console-grid' },
      h('div', { class: 'console-figures' }, figures.node),
      h('div', { class: 'console-side' }, boosts.node),
      h('div', { class: 'console-charts' },
        h('section', { class: 'card', 'aria-labelledby': 'titolo-andamento' },
          h('h2', { id: 'titolo-andamento' }, 'Andamento'),
          h('p', { class: 'muted small' }, 'Potenza ed energia rilevate a ogni aggiornamento da quando hai aperto la console.'),
          production.node),
        h('section', { class: 'card', 'aria-labelledby': 'titolo-impressioni' },
          h('h2', { id: 'titolo-impressioni' }, 'Impressioni per rete'),
          ads.node)),
      h('div', { class: 'console-communities' }, communities.node)));
  qs('#titolo-pagina').focus({ preventScroll: true });
  if (welcome) notify(welcome, 'ok');
  poller = visiblePoller(refresh, REFRESH_MS);
  poller.start(0);
}

onLogout((message) => {
  poller?.stop();
  poller = null;
  showLogin(message);
  if (!message) notify('Sei uscito dalla console.', 'info');
});

showLogin();
