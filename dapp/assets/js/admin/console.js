// The administrator's token and the calls made with it. The token lives in
// this module's variable only: never in storage, never in a URL (it goes
// in POST bodies), gone when the tab closes or the administrator logs out.
//
//   await login(password) -> the node's answer; the token is kept when ok
//   loggedIn()            -> whether a token is held
//   await adminCall(path, fields) -> the node's answer, token added; a
//                            refusal of the token itself ends the session
//   logout()
//   onLogout(fn)          fn(message) when the session ends (the node's
//                          refusal, or '' for the administrator's logout)

import { apiPost, isOk } from '../api.js';

let token = null;
const listeners = [];

// The node refuses an unknown or expired token with these words.
const TOKEN_REFUSED = /^Accesso negato/;

export async function login(password) {
  const answer = await apiPost('/api/admin/login', { password });
  if (isOk(answer) && typeof answer.token === 'string' && answer.token) token = answer.token;
  return answer;
}

export const loggedIn = () => token !== null;

function end(message) {
  if (token === null) return;
  token = null;
  for (const fn of listeners) fn(message);
}

export function logout() {
  end('');
}

export function onLogout(fn) {
  listeners.push(fn);
}

export async function adminCall(path, fields = {}) {
  if (token === null) return { status: 'error', message: 'Accedi di nuovo con la password amministratore.' };
  const sent = token;
  const answer = await apiPost(path, { ...fields, token: sent });
  if (answer.status === 'error' && TOKEN_REFUSED.test(String(answer.message ?? '')) && token === sent) {
    end(String(answer.message));
  }
  return answer;
}
