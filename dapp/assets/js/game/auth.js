// Signing in: username or e-mail and password, registration, a browser
// wallet (EIP-4361 challenge signed with personal_sign), Google when the
// node has a client id; and the session's check at start and logout.

import { apiGet, apiPost, isOk } from '../api.js';
import { field, h, mount, onSubmit, setBusy } from '../dom.js';
import { tabs } from '../layout.js';
import { saveSession } from '../session.js';
import { discoverWallets, ensureChain, requestAccount, signMessage, walletError } from '../wallet.js';
import { game, setSession, signOut } from './context.js';

const GOOGLE_KEY = 'rozeve.google';

// What this node offers: sessions with wallet sign-in (its challenge route
// exists: asked for no address, it refuses without issuing anything) and
// Google sign-in (a client id in its configuration).
export async function detectFeatures() {
  const [challenge, google] = await Promise.all([
    apiGet('/api/auth/wallet/challenge'),
    apiGet('/api/auth/google/config'),
  ]);
  game.features.sessions = !challenge.unavailable && !challenge.offline;
  game.features.google = isOk(google) && google.enabled === true && typeof google.client_id === 'string' && google.client_id
    ? { clientId: google.client_id } : null;
}

function enter(answer) {
  if (!isOk(answer) || typeof answer.session_token !== 'string' || !answer.user?.wallet_address) {
    game.notify(answer.message ?? 'Accesso non riuscito.', 'error');
    return false;
  }
  setSession(saveSession(answer));
  game.notify(answer.message ?? 'Bentornato!', 'ok');
  return true;
}

// At start: a stored session the node no longer knows is dropped.
export async function checkSession() {
  if (!game.session) return;
  const answer = await apiPost('/api/auth/me', { token: game.session.token });
  if (isOk(answer) && answer.user) {
    setSession(saveSession({ session_token: game.session.token, user: answer.user }));
  } else if (!answer.offline) {
    signOut();
  }
}

export async function logout() {
  const token = game.session?.token;
  signOut();
  if (token) await apiPost('/api/auth/logout', { token });
  game.notify('Sei uscito dal gioco.', 'info');
}

// ---- Google: OpenID Connect's implicit flow, back to /game with an ID token
// in the fragment (no script of Google's runs in this page).

function randomHex(bytes) {
  return [...crypto.getRandomValues(new Uint8Array(bytes))].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function startGoogle(clientId) {
  const nonce = randomHex(16);
  const state = randomHex(16);
  sessionStorage.setItem(GOOGLE_KEY, JSON.stringify({ nonce, state }));
  const query = new URLSearchParams({
    client_id: clientId,
    redirect_uri: `${window.location.origin}/game`,
    response_type: 'id_token',
    scope: 'openid email profile',
    nonce,
    state,
    prompt: 'select_account',
  });
  window.location.assign(`https://accounts.google.com/o/oauth2/v2/auth?${query}`);
}

function jwtPayload(token) {
  try {
    const part = token.split('.')[1].replace(/-/g, '+').replace(/_/g, '/');
    return JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(part), (c) => c.charCodeAt(0))));
  } catch {
    return null;
  }
}

// The fragment Google sends back, taken out of the address bar at once.
export async function finishGoogleReturn() {
  const fragment = new URLSearchParams(window.location.hash.slice(1));
  if (!fragment.has('id_token') && !fragment.has('error')) return;
  history.replaceState(null, '', `${window.location.pathname}#mappa`);
  let expected = null;
  try {
    expected = JSON.parse(sessionStorage.getItem(GOOGLE_KEY) ?? 'null');
  } catch {
    expected = null;
  }
  sessionStorage.removeItem(GOOGLE_KEY);
  if (fragment.has('error')) {
    game.notify('Accesso con Google annullato.', 'error');
    return;
  }
  const credential = fragment.get('id_token');
  const claims = jwtPayload(credential);
  if (!expected || fragment.get('state') !== expected.state || claims?.nonce !== expected.nonce) {
    game.notify('Risposta di Google non attesa: riprova ad accedere.', 'error');
    return;
  }
  enter(await apiPost('/api/auth/google', { credential }));
}

// ---- Wallet

async function walletSignIn(wallet, button) {
  setBusy(button, true);
  try {
    const address = await requestAccount(wallet.provider);
    await ensureChain(wallet.provider).catch((error) => game.notify(walletError(error), 'error'));
    const challenge = await apiGet('/api/auth/wallet/challenge', { addr: address });
    if (!isOk(challenge) || typeof challenge.challenge !== 'string') {
      game.notify(challenge.unavailable ? 'L\'accesso con il wallet non è attivo su questo nodo.' : challenge.message, 'error');
      return;
    }
    const signature = await signMessage(wallet.provider, address, challenge.challenge);
    enter(await apiPost('/api/auth/wallet/login', { message: challenge.challenge, signature }));
  } catch (error) {
    game.notify(walletError(error), 'error');
  } finally {
    setBusy(button, false);
  }
}

// ---- The screen

export function renderSignIn(container) {
  const forms = h('div', { class: 'auth-forms' });
  const login = onSubmit(h('form', { class: 'auth-form', 'aria-label': 'Accedi' },
    field('Username o email', { name: 'identifier', autocomplete: 'username', required: true }),
    field('Password', { name: 'password', type: 'password', autocomplete: 'current-password', required: true }),
    h('button', { type: 'submit' }, 'Accedi')), async (values) => {
    enter(await apiPost('/api/auth/login', values));
  });
  const register = onSubmit(h('form', { class: 'auth-form', 'aria-label': 'Registrati' },
    field('Username', { name: 'username', autocomplete: 'username', required: true, minlength: 3, hint: 'Almeno 3 caratteri.' }),
    field('Email', { name: 'email', type: 'email', autocomplete: 'email', required: true }),
    field('Password', { name: 'password', type: 'password', autocomplete: 'new-password', required: true, minlength: 6, hint: 'Almeno 6 caratteri.' }),
    h('button', { type: 'submit' }, 'Crea l\'account')), async (values) => {
    enter(await apiPost('/api/auth/register', values));
  });
  mount(forms, login);

  const others = h('div', { class: 'auth-others' });
  const google = game.features.google
    ? h('button', { type: 'button', class: 'secondary', onClick: () => startGoogle(game.features.google.clientId) }, 'Accedi con Google')
    : null;
  const walletPlace = h('div', { class: 'button-row' }, h('span', { class: 'muted small' }, 'Cerco un wallet nel browser…'));
  mount(others, h('p', { class: 'divider' }, h('span', {}, 'oppure')), h('div', { class: 'button-row' }, google), walletPlace);

  discoverWallets().then((wallets) => {
    if (wallets.length === 0) {
      mount(walletPlace, h('span', { class: 'muted small' }, 'Con un wallet nel browser (come MetaMask) puoi accedere con la sua firma.'));
      return;
    }
    mount(walletPlace, wallets.map((wallet) => {
      const button = h('button', { type: 'button', class: 'secondary' },
        wallet.icon ? h('img', { src: wallet.icon, alt: '', width: 20, height: 20 }) : null,
        wallets.length === 1 ? 'Accedi con il wallet' : `Accedi con ${wallet.name}`);
      button.addEventListener('click', () => walletSignIn(wallet, button));
      return button;
    }));
  });

  mount(container,
    h('div', { class: 'auth' },
      h('img', { class: 'auth-logo', src: '/assets/icons/icon.svg', alt: '', width: 72, height: 72 }),
      h('h1', {}, 'ZeriroRivi'),
      h('p', { class: 'lead' }, 'Compra lotti esagonali di 100 m² dove ti trovi, costruisci impianti rinnovabili e trasforma l\'energia in RUZ.'),
      h('div', { class: 'card' },
        tabs([{ id: 'accedi', label: 'Accedi' }, { id: 'registrati', label: 'Registrati' }],
          (id) => mount(forms, id === 'accedi' ? login : register), 'accedi', 'Accesso'),
        forms,
        others),
      h('p', { class: 'muted small' }, 'La posizione del telefono serve solo quando la chiedi tu, per comprare il lotto in cui ti trovi.')));
}
