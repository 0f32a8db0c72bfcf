// The game page (/game): sign-in, then six screens (map, panel, rewards,
// communities, quiz, market) behind a bottom bar, with the player's state
// refreshed after every change and every 30 s while the page is visible.

import { actionButton, h, mount, qs } from '../dom.js';
import { formatKw, formatKwh, formatNumber, formatWc } from '../format.js';
import { createNotifier, icon, registerServiceWorker } from '../layout.js';
import { visiblePoller } from '../poll.js';
import { checkSession, detectFeatures, finishGoogleReturn } from './auth.js';
import { game, on, playerAddress, refreshState } from './context.js';
import { cellOf } from './hex.js';
import { GameMap } from './map.js';

const REFRESH_MS = 30_000;
const FIRST_LOTS_WAIT_MS = 3000;

const SCREENS = [
  { id: 'mappa', label: 'Mappa', icon: 'map' },
  { id: 'pannello', label: 'Pannello', icon: 'gauge' },
  { id: 'premi', label: 'Premi', icon: 'gift' },
  { id: 'cer', label: 'CER', icon: 'users' },
  { id: 'quiz', label: 'Quiz', icon: 'quiz' },
  { id: 'mercato', label: 'Mercato', icon: 'market' },
];

game.notify = createNotifier(qs('#messages'));

const screens = {};   // id -> controller with an optional show()

// The map comes first; every other screen's module is fetched when the
// player first opens it, so the first load carries the map alone.
const LOADERS = {
  pannello: async (element) => new (await import('./panel.js')).Panel(element),
  premi: async (element) => new (await import('./rewards.js')).Rewards(element, qs('#ad-dialog')),
  cer: async (element) => new (await import('./community.js')).Communities(element),
  quiz: async (element) => new (await import('./quiz.js')).Quiz(element),
  mercato: async (element) => new (await import('./market.js')).Market(element, {
    showOnMap: (cell) => {
      window.location.hash = '#mappa';
      map.focusCell(cell);
    },
  }),
};
const loading = {};

function screen(id) {
  if (screens[id]) return Promise.resolve(screens[id]);
  loading[id] ??= LOADERS[id](screenElement(id)).then((controller) => {
    screens[id] = controller;
    return controller;
  });
  return loading[id];
}
let map = null;
let sheet = null;   // the lot sheet, made at the first tap on a lot

// The lot sheet's module comes with the first tap, not with the page.
async function openLot(cell) {
  if (!sheet) {
    const { LotSheet } = await import('./lot.js');
    sheet ??= new LotSheet(qs('#lot-sheet'), map);
  }
  sheet.open(cell);
}

function screenElement(id) {
  return qs(`#screen-${id}`);
}

function buildNav() {
  mount(qs('#bottom-nav'), SCREENS.map((screen) => h('a', { href: `#${screen.id}`, 'data-screen': screen.id },
    icon(screen.icon), h('span', {}, screen.label))));
}

function balances(state) {
  const chip = (name, label, value) => h('span', { class: 'chip', 'data-balance': name },
    h('span', { class: 'visually-hidden' }, `${label}: `), h('span', { class: 'chip-value' }, value));
  mount(qs('#balances'),
    chip('coins', 'Zava Vovaz', formatWc(state.coins)),
    chip('kwh', 'Energia', formatKwh(state.kwh)),
    chip('power', 'Potenza', formatKw(state.power_kw)));
}

function buildMapScreen() {
  const element = qs('#map');
  map = new GameMap(element, { viewer: playerAddress(), onCellTap: (cell) => openLot(cell) });
  const accuracy = h('span', { class: 'accuracy', id: 'accuracy' });
  const hereButton = h('button', { type: 'button', class: 'secondary here', hidden: true, onClick: () => {
    if (map.position) map.focusCell(cellOf(map.position.lat, map.position.lon));
  } }, 'Il lotto dove sei');
  const locate = actionButton(h('span', {}, icon('locate'), ' Localizzami'), async () => {
    if (map.locate() && !window.isSecureContext) {
      game.notify('Il browser dà la posizione solo su HTTPS (o da questo computer): apri il gioco con https://.', 'error');
    }
  }, { class: 'locate' });
  element.addEventListener('position', (event) => {
    accuracy.textContent = `Precisione ±${formatNumber(Math.round(event.detail.accuracy))} m`;
    hereButton.hidden = false;
    if (sheet?.cell) sheet.render();
  });
  element.addEventListener('lots', () => {
    if (sheet?.cell) sheet.render();
  });
  mount(qs('#map-controls'), h('div', { class: 'map-buttons' }, hereButton, locate), accuracy);
  mount(qs('#legend-body'), map.legend());
}

function enterGame() {
  document.body.classList.remove('signed-out');
  if (!map) {
    buildNav();
    buildMapScreen();
    screens.mappa = { show: () => map.show() };
  } else {
    map.setViewer(playerAddress());
    sheet?.close();
  }
  route();
}

function showSignIn() {
  document.body.classList.add('signed-out');
  for (const section of document.querySelectorAll('.screen')) section.hidden = true;
  const place = screenElement('accedi');
  place.hidden = false;
  import('./signin.js').then(({ renderSignIn }) => renderSignIn(place));
  document.title = 'Accedi · ZeriroRivi';
}

function route() {
  if (!game.session) {
    showSignIn();
    return;
  }
  const id = SCREENS.some((s) => s.id === window.location.hash.slice(1)) ? window.location.hash.slice(1) : 'mappa';
  for (const screen of SCREENS) {
    const active = screen.id === id;
    screenElement(screen.id).hidden = !active;
    qs(`#bottom-nav [data-screen="${screen.id}"]`)?.setAttribute('aria-current', active ? 'page' : 'false');
  }
  screenElement('accedi').hidden = true;
  document.title = `${SCREENS.find((s) => s.id === id).label} · ZeriroRivi`;
  if (id === 'mappa') screens.mappa.show();
  else screen(id).then((controller) => controller.show?.());
  firstLots().then(() => refreshState());
}

// The map's first lots come before every other question to the node: they
// are what a player waits for.
let firstLotsShown = null;
function firstLots() {
  firstLotsShown ??= new Promise((resolve) => {
    qs('#map').addEventListener('lots', resolve, { once: true });
    setTimeout(resolve, FIRST_LOTS_WAIT_MS);
  });
  return firstLotsShown;
}

on('state', balances);
window.addEventListener('hashchange', route);

// Fresh while seen: every 30 s, and at once when the page comes back.
visiblePoller(() => (game.session ? refreshState() : null), REFRESH_MS).start(REFRESH_MS);

// A stored session opens the map at once; the node's word on it comes once
// the first lots are drawn, and a session it no longer knows signs the page out.
async function start() {
  await finishGoogleReturn();
  if (game.session) {
    enterGame();
    await firstLots();
    game.featuresReady = detectFeatures();
  } else {
    game.featuresReady = detectFeatures();
    showSignIn();
  }
  // From here a sign-in or a sign-out switches the page.
  on('session', (session) => (session ? enterGame() : showSignIn()));
  qs('#app').removeAttribute('aria-busy');
  await checkSession();
}

start();
window.addEventListener('load', registerServiceWorker);
