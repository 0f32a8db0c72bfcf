// The game page's shared state: the session, the player's last state from
// the node, what this node offers, and the one road of a change.
//
//   game.session / game.state / game.features / game.notify
//   on(event, fn) / emit(event, data)   'state', 'session'
//   refreshState()                      asks /api/game/state; emits 'state'
//   act(path, fields, options)          a change: POST with the session's
//                                       token and address; the node's answer
//                                       is told (its refusal in its own
//                                       words) and the state is refreshed
//                                       (options: announce, refresh)

import { apiGet, apiPost, isOk, latestOnly } from '../api.js';
import { clearSession, loadSession, sessionFields } from '../session.js';

export const game = {
  session: loadSession(),
  state: null,
  // Filled at start: whether the node checks sessions (and has wallet
  // sign-in), and its Google sign-in configuration.
  features: { google: null },
  featuresReady: Promise.resolve(),
  notify: () => {},
};

const listeners = new Map();

export function on(event, fn) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(fn);
  return () => listeners.get(event).delete(fn);
}

export function emit(event, data) {
  for (const fn of listeners.get(event) ?? []) {
    try {
      fn(data);
    } catch (error) {
      console.error(error);  // one screen's fault must not stop the others
    }
  }
}

export const playerAddress = () => game.session?.user?.wallet_address ?? '';

export const refreshState = latestOnly(async () => {
  const address = playerAddress();
  if (!address) return null;
  const state = await apiGet('/api/game/state', { addr: address });
  if (isOk(state) && state.address === address) {
    game.state = state;
    emit('state', state);
  }
  return state;
});

// A node with sessions refuses a change from a lost session in these words.
export function isSessionRefusal(answer) {
  return answer?.status === 'error' && /^Sessione non (valida|autenticata)/.test(String(answer.message ?? ''));
}

export function setSession(session) {
  game.session = session;
  game.state = null;
  emit('session', session);
}

export function signOut() {
  clearSession();
  setSession(null);
}

// refresh: false for reports that change nothing the player sees.
export async function act(path, fields = {}, { announce = true, refresh = true } = {}) {
  // The session's token and address go with every change.
  const answer = await apiPost(path, { ...sessionFields(game.session), ...fields });
  if (isOk(answer)) {
    if (announce && answer.message) game.notify(answer.message, 'ok');
  } else {
    game.notify(answer.message ?? 'Operazione non riuscita.', 'error');
    if (isSessionRefusal(answer)) {
      signOut();
      return answer;
    }
  }
  if (refresh) await refreshState();
  return answer;
}
