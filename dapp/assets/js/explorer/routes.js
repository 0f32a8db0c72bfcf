// The explorer's addresses and its search, with no DOM: which view a URL
// names, the URL of each view, and in which order a typed text is looked up.
//
//   parseLocation(pathname, search) -> { view: 'home' }
//                                    | { view: 'tx' | 'block' | 'address', id }
//                                    | { view: 'search', query }
//                                    | { view: 'unknown', path }
//   txPath(hash), blockPath(id), addressPath(addr), searchPath(query)
//   searchPlan(text) -> { text, tries: ['tx', 'block', 'address'] (some) }
//       a transaction hash first, then a block height or hash, then an address
//   isAddress(text)    a 0x address of 40 hex digits or a native RUZ address
//
// The node serves the explorer page for /explorer, /explorer.html and every
// path under /explorer/, /explorer.html/, /tx/, /block/ and /address/.

const PREFIXES = ['/explorer.html', '/explorer'];
const VIEWS = new Set(['tx', 'block', 'address']);

const HASH = /^(0x)?[0-9a-f]{64}$/i;
const HEIGHT = /^\d{1,20}$/;
const ADDRESS = /^(0x[0-9a-f]{40}|RUZ[0-9a-f]{40,64})$/i;
// Ledger accounts that are not wallet addresses (the game's reward pool,
// GENESIS): one word of letters, digits and _ without spaces.
const ACCOUNT = /^[0-9a-z_]{3,100}$/i;

function decode(part) {
  try {
    return decodeURIComponent(part);
  } catch {
    return null;
  }
}

export function parseLocation(pathname, search = '') {
  const unknown = { view: 'unknown', path: decode(pathname) ?? pathname };
  let path = pathname.replace(/\/+$/, '') || '/';
  const prefix = PREFIXES.find((p) => path === p || path.startsWith(`${p}/`));
  if (prefix) {
    path = path.slice(prefix.length) || '/';
  } else if (!VIEWS.has(path.split('/')[1])) {
    return unknown;  // not one of the explorer's pages
  }
  const parts = path.split('/').slice(1);
  if (path === '/' || (parts.length === 1 && parts[0] === 'search')) {
    const query = (new URLSearchParams(search).get('q') ?? '').trim();
    return query ? { view: 'search', query } : { view: 'home' };
  }
  if (parts.length === 2 && VIEWS.has(parts[0])) {
    const id = decode(parts[1]);
    if (id !== null && id.trim() !== '') return { view: parts[0], id: id.trim() };
  }
  return unknown;
}

export const txPath = (hash) => `/tx/${encodeURIComponent(hash)}`;
export const blockPath = (id) => `/block/${encodeURIComponent(id)}`;
export const addressPath = (addr) => `/address/${encodeURIComponent(addr)}`;
export const searchPath = (query) => `/explorer/search?${new URLSearchParams({ q: query })}`;

export const isAddress = (text) => ADDRESS.test(String(text ?? ''));

// A wallet address is the same account in any letter case; the node keys
// it in lower case. A native address keeps its own spelling.
export function canonicalAddress(text) {
  const value = String(text ?? '').trim();
  return /^0x[0-9a-f]{40}$/i.test(value) ? value.toLowerCase() : value;
}

export function searchPlan(input) {
  const text = String(input ?? '').trim();
  const tries = [];
  if (HASH.test(text)) tries.push('tx', 'block');
  else if (HEIGHT.test(text)) tries.push('block');
  if (isAddress(text) || (tries.length === 0 && ACCOUNT.test(text))) tries.push('address');
  return { text, tries };
}
