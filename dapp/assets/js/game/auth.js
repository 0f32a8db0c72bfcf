// The session: what this node offers for signing in, the stored session's
// check at start, a login answer taken in, Google's return, and logout.
// The sign-in screen itself is signin.js.

import { apiGet, apiPost, isOk } from '../api.js';
import { readItem, removeItem, saveSession, writeItem } from '../session.js';
import { game, setSession, signOut } from './context.js';

const GOOGLE_KEY = 'rozeve.google';

// What this node offers beside its own accounts: Google sign-in, when its
// configuration names a client id.
export async function detectFeatures() {
  const google = await apiGet('/api/auth/google/config');
  game.features.google = isOk(google) && google.enabled === true && typeof google.client_id === 'string' && google.client_id
    ? { clientId: google.client_id } : null;
}

export function enter(answer) {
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
  const { token, user } = game.session;
  const answer = await apiPost('/api/auth/me', { token });
  if (isOk(answer) && answer.user) {
    const fresh = { id: answer.user.id, username: answer.user.username, email: answer.user.email, wallet_address: answer.user.wallet_address, avatar_url: answer.user.avatar_url, provider: answer.user.provider };
    const known = { id: user.id, username: user.username, email: user.email, wallet_address: user.wallet_address, avatar_url: user.avatar_url, provider: user.provider };
    if (JSON.stringify(fresh) !== JSON.stringify(known)) setSession(saveSession({ session_token: token, user: answer.user }));
  } else if (!answer.offline && game.session?.token === token) {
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

export function startGoogle(clientId) {
  const nonce = randomHex(16);
  const state = randomHex(16);
  // Without them kept, Google's answer could not be checked on return.
  if (!writeItem(GOOGLE_KEY, JSON.stringify({ nonce, state }))) {
    game.notify('Il browser non lascia salvare dati in questa scheda: l\'accesso con Google non è possibile.', 'error');
    return;
  }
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
    expected = JSON.parse(readItem(GOOGLE_KEY) ?? 'null');
  } catch {
    expected = null;
  }
  removeItem(GOOGLE_KEY);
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
