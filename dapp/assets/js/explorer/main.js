// The explorer (/explorer, /tx/<hash>, /block/<n>, /address/<addr>): it reads
// its own URL, so a link pasted in a new tab opens the same view; links and
// the search move between views without a reload and keep the URL current.
// The front page asks the node again every block time while it is shown
// and the tab is visible, one round of requests at a time.

import { h, mount, qs } from '../dom.js';
import { createNotifier, siteHeader } from '../layout.js';
import { visiblePoller } from '../poll.js';
import { homeView } from './home.js';
import { findAddress, findBlock, findTx } from './lookups.js';
import { failed, notFound, refreshAgo } from './parts.js';
import { addressView, blockView, txView } from './records.js';
import { addressPath, blockPath, canonicalAddress, parseLocation, searchPath, searchPlan, txPath } from './routes.js';

const AGO_EVERY_MS = 15_000;

const notify = createNotifier(qs('#messages'));
const content = qs('#contenuto');
let generation = 0;   // the view being shown; older answers are dropped
let poller = null;    // the front page's refresh, while it is shown

// --- the search box -----------------------------------------------------------

const searchInput = h('input', {
  type: 'search', name: 'q', id: 'cerca', autocomplete: 'off', spellcheck: 'false', enterkeyhint: 'search',
  placeholder: 'Hash, blocco o indirizzo', 'aria-describedby': 'cerca-aiuto',
});
const searchForm = h('form', { class: 'search', role: 'search', action: '/explorer/search', method: 'get' },
  h('label', { for: 'cerca', class: 'visually-hidden' }, 'Cerca nella catena'),
  searchInput,
  h('button', { type: 'submit' }, 'Cerca'),
  h('small', { id: 'cerca-aiuto', class: 'visually-hidden' },
    'Un hash di transazione, un\'altezza o un hash di blocco, o un indirizzo. Premi / per tornare qui.'));

// The first lookup that finds the text decides where the search lands.
async function resolveSearch(text) {
  const { tries } = searchPlan(text);
  for (const kind of tries) {
    if (kind === 'tx') {
      const tx = await findTx(text);
      if (tx.found) return txPath(tx.record.tx_hash);
      if (!tx.missing) return { error: tx.message };
    } else if (kind === 'block') {
      const block = await findBlock(text);
      if (block.found) return blockPath(String(block.record.index));
      if (!block.missing) return { error: block.message };
    } else {
      const account = await findAddress(text);
      if (account.found) return addressPath(canonicalAddress(text));
      if (!account.missing) return { error: account.message };
    }
  }
  return null;
}

async function search(text) {
  const query = text.trim();
  if (!query) {
    searchInput.focus();
    return;
  }
  const target = await resolveSearch(query);
  if (target?.error !== undefined) {
    notify(target.error, 'error');
    return;
  }
  navigate(target ?? searchPath(query));
}

searchForm.addEventListener('submit', async (event) => {
  event.preventDefault();
  const button = searchForm.querySelector('button');
  if (button.disabled) return;
  button.disabled = true;
  try {
    await search(searchInput.value);
  } finally {
    button.disabled = false;
  }
});

// "/" anywhere but in a text field goes to the search box.
document.addEventListener('keydown', (event) => {
  if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey) return;
  const target = event.target;
  if (target instanceof HTMLElement && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName))) return;
  event.preventDefault();
  searchInput.focus();
  searchInput.select();
});

// --- times kept current --------------------------------------------------------

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') refreshAgo(content);
});

setInterval(() => {
  if (document.visibilityState === 'visible') refreshAgo(content);
}, AGO_EVERY_MS);

// --- views --------------------------------------------------------------------

async function searchView(query) {
  const target = await resolveSearch(query);
  if (target && target.error === undefined) {
    history.replaceState(null, '', target);
    return viewFor(parseLocation(target));
  }
  if (target?.error !== undefined) return { title: 'Errore', node: failed(target.error) };
  return { title: 'Non trovato', node: notFound('Quello che hai cercato,', query) };
}

function viewFor(where) {
  switch (where.view) {
    case 'home': return homeView();
    case 'tx': return txView(where.id);
    case 'block': return blockView(where.id);
    case 'address': return addressView(where.id);
    case 'search': return searchView(where.query);
    default: return { title: 'Pagina non trovata', node: notFound('La pagina', where.path) };
  }
}

async function show(focus) {
  const mine = ++generation;
  poller?.stop();
  poller = null;
  const where = parseLocation(window.location.pathname, window.location.search);
  content.setAttribute('aria-busy', 'true');
  const view = await viewFor(where);
  if (mine !== generation) return;
  const waitMs = view.refresh ? await view.refresh() : 0;
  if (mine !== generation) return;
  document.title = `${view.title} · Esploratore ZezozuRiziv`;
  mount(content, view.node);
  content.removeAttribute('aria-busy');
  searchInput.value = where.view === 'search' ? where.query : '';
  if (focus) {
    window.scrollTo(0, 0);
    qs('#titolo-pagina', content)?.focus({ preventScroll: true });
  }
  if (view.refresh) {
    poller = visiblePoller(view.refresh, waitMs);
    poller.start(waitMs);
  }
}

function navigate(path) {
  const url = new URL(path, window.location.origin);
  if (url.pathname + url.search !== window.location.pathname + window.location.search) {
    history.pushState(null, '', url.pathname + url.search);
  }
  show(true);
}

// Links to the explorer's own views change the view in place; other links,
// and clicks that ask for a new tab or window, are the browser's.
document.addEventListener('click', (event) => {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
  const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!link || link.target || link.hasAttribute('download')) return;
  const url = new URL(link.href);
  if (url.origin !== window.location.origin || parseLocation(url.pathname, url.search).view === 'unknown') return;
  event.preventDefault();
  navigate(url.pathname + url.search);
});

window.addEventListener('popstate', () => show(true));

qs('#site-header').replaceWith(siteHeader('/explorer', [searchForm]));
show(false);
