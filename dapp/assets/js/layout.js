// The frame the pages share: the site header with its links, the message
// area for answers and refusals, the service worker, and tabs.
//
// A page is one HTML file under dapp/ with: <meta charset>, the viewport,
// a Content-Security-Policy meta that keeps scripts to this origin
// ("script-src 'self'", plus the sha256 of the page's one import map when
// it has one: an import map is an inline script), the stylesheets
// /assets/css/base.css and its own, and one entry module
// <script type="module" src="/assets/js/<page>.js">. Modules import each
// other by relative path and vendored libraries by the names of the page's
// import map (e.g. "leaflet", "uplot"). The hash of an import map is
//   printf '%s' '<the map exactly as between the tags>' | openssl dgst -sha256 -binary | base64
//
//   siteHeader(current, extra)  header with the links to /, /game, /explorer,
//                               /showcase; `current` is the path shown as the
//                               current page; `extra` nodes go on the right
//   createNotifier(container)  -> notify(text, kind) with kind 'info', 'ok' or
//                               'error'; shown in an aria-live region
//   registerServiceWorker()     the shell for offline use (no-op when unsupported)
//   icon(name, label)           an inline icon from /assets/icons/ui.svg
//   tabs(items, onSelect)       a tab list: items [{ id, label }]

import { h } from './dom.js';

export const SITE_LINKS = [
  ['/', 'Nodo'],
  ['/game', 'Gioco'],
  ['/explorer', 'Esploratore'],
  ['/showcase', 'Vetrina'],
];

export function icon(name, label = '') {
  const svg = h('svg:svg', { class: `icon icon-${name}`, viewBox: '0 0 24 24', 'aria-hidden': label ? null : 'true', role: label ? 'img' : null, 'aria-label': label || null, focusable: 'false' });
  svg.appendChild(h('svg:use', { href: `/assets/icons/ui.svg#${name}` }));
  return svg;
}

export function siteHeader(current, extra = []) {
  return h('header', { class: 'site-header' },
    h('a', { class: 'brand', href: '/' },
      h('img', { src: '/assets/icons/icon.svg', alt: '', width: 28, height: 28 }),
      h('span', {}, 'ZezozuRiziv')),
    h('nav', { class: 'site-links', 'aria-label': 'Pagine del nodo' },
      SITE_LINKS.map(([href, label]) => h('a', { href, 'aria-current': href === current ? 'page' : null }, label))),
    extra);
}

const HIDE_AFTER_MS = { info: 5000, ok: 5000, error: 12000 };

export function createNotifier(container) {
  container.classList.add('toasts');
  container.setAttribute('aria-live', 'polite');
  container.setAttribute('role', 'status');
  return function notify(text, kind = 'info') {
    const close = h('button', { type: 'button', class: 'toast-close', 'aria-label': 'Chiudi messaggio' }, '×');
    const toast = h('div', { class: `toast toast-${kind}` }, h('p', {}, String(text ?? '')), close);
    const remove = () => toast.remove();
    close.addEventListener('click', remove);
    container.appendChild(toast);
    while (container.children.length > 3) container.firstElementChild.remove();
    setTimeout(remove, HIDE_AFTER_MS[kind] ?? 5000);
    return toast;
  };
}

export function registerServiceWorker() {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  navigator.serviceWorker.register('/sw.js', { scope: '/' }).catch(() => {
    // the page works without it; only the offline shell is lost
  });
}

// A row of tab buttons; the selected one has aria-selected.
export function tabs(items, onSelect, selected = items[0]?.id, label = '') {
  const list = h('div', { class: 'tabs', role: 'tablist', 'aria-label': label || null });
  const buttons = items.map((item) => h('button', {
    type: 'button', role: 'tab', id: `tab-${item.id}`, 'aria-selected': String(item.id === selected),
    onClick: () => select(item.id),
  }, item.label));
  function select(id) {
    for (const [i, button] of buttons.entries()) button.setAttribute('aria-selected', String(items[i].id === id));
    onSelect(id);
  }
  list.append(...buttons);
  return list;
}
