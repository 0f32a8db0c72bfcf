// The pages' shell for offline use: the files listed below are kept at
// install, every other same-origin page file as it is fetched. Pages and
// files are asked from the network first and taken from the cache only when
// the network fails, so an online player always gets the node's current
// files. Answers of the API and the JSON-RPC, POSTs and other hosts' files
// (map tiles) are never cached.
// Renamed when the way it keeps files changes: activation drops every other cache.
const CACHE = 'rozeve-shell-v2';

const SHELL = [
  '/',
  '/game',
  '/manifest.json',
  '/assets/map-tiles.json',
  '/assets/css/base.css',
  '/assets/css/index.css',
  '/assets/css/game.css',
  '/assets/js/api.js',
  '/assets/js/chart.js',
  '/assets/js/dom.js',
  '/assets/js/format.js',
  '/assets/js/index.js',
  '/assets/js/layout.js',
  '/assets/js/network.js',
  '/assets/js/poll.js',
  '/assets/js/session.js',
  '/assets/js/wallet.js',
  '/assets/js/explorer/routes.js',
  '/assets/js/game/auth.js',
  '/assets/js/game/community.js',
  '/assets/js/game/context.js',
  '/assets/js/game/hex.js',
  '/assets/js/game/lot.js',
  '/assets/js/game/main.js',
  '/assets/js/game/map.js',
  '/assets/js/game/market.js',
  '/assets/js/game/panel.js',
  '/assets/js/game/plants.js',
  '/assets/js/game/quiz.js',
  '/assets/js/game/rewards.js',
  '/assets/js/game/signin.js',
  '/assets/vendor/leaflet-1.9.4/leaflet.js',
  '/assets/vendor/leaflet-1.9.4/leaflet.css',
  '/assets/vendor/uplot-1.6.32/uPlot.esm.js',
  '/assets/vendor/uplot-1.6.32/uPlot.min.css',
  '/assets/icons/icon.svg',
  '/assets/icons/ui.svg',
  '/assets/icons/icon-192.png',
];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(SHELL)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

function cacheable(request, url) {
  return request.method === 'GET' && url.origin === self.location.origin &&
    !url.pathname.startsWith('/api/') && url.search === '';
}

// Every explorer path is the one explorer page, kept once: a copy per
// record visited would grow the cache without end.
const EXPLORER_KEY = '/explorer';
const EXPLORER_PREFIXES = ['/explorer/', '/explorer.html/', '/tx/', '/block/', '/address/'];

function cacheKey(request, url) {
  const path = url.pathname;
  const explorer = path === '/explorer' || path === '/explorer.html' || EXPLORER_PREFIXES.some((p) => path.startsWith(p));
  return explorer ? EXPLORER_KEY : request;
}

// A network that hangs (a phone between cells) is given this long before
// the kept copy is shown; the answer, when it comes, still refreshes it.
const NETWORK_WAIT_MS = 4000;

async function networkFirst(request, key) {
  const cache = await caches.open(CACHE);
  const network = fetch(request).then(async (response) => {
    if (response.ok && response.type === 'basic') await cache.put(key, response.clone());
    return response;
  });
  network.catch(() => {});  // a failure after the kept copy was shown is no one's concern
  const slow = new Promise((resolve) => setTimeout(resolve, NETWORK_WAIT_MS, null));
  try {
    const first = await Promise.race([network, slow]);
    if (first) return first;
    const cached = await cache.match(key, { ignoreVary: true });
    return cached ?? await network;
  } catch (error) {
    const cached = await cache.match(key, { ignoreVary: true });
    if (cached) return cached;
    throw error;
  }
}

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (!cacheable(event.request, url)) return;  // the browser fetches it as if there were no worker
  event.respondWith(networkFirst(event.request, cacheKey(event.request, url)));
});
