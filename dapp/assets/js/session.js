// The signed-in player's session, kept in this tab's sessionStorage (gone
// when the tab closes, never in a URL, never in localStorage).
//
//   loadSession()            -> { token, user } | null
//   saveSession(loginAnswer) -> stores the node's login answer's token and user
//   clearSession()
//   sessionFields(session)   -> { token, addr }: what every change sends in
//                               its POST body (addr is the account's wallet
//                               address, which nodes without sessions read)
//   readItem(key) / writeItem(key, text) / removeItem(key)
//                            this tab's storage, quiet when the browser
//                            refuses it: null, false, nothing

const KEY = 'rozeve.session';

function storage() {
  try {
    return window.sessionStorage;
  } catch {
    return null;  // storage refused (privacy settings)
  }
}

export function readItem(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeItem(key, text) {
  try {
    const store = storage();
    store?.setItem(key, text);
    return Boolean(store);
  } catch {
    return false;  // full, or refused on write
  }
}

export function removeItem(key) {
  try {
    storage()?.removeItem(key);
  } catch {
    // nothing was kept
  }
}

// The session when storage would not keep it; set only then, so it is
// always newer than what storage holds.
let memory = null;

export function loadSession() {
  if (memory) return memory;
  try {
    const value = JSON.parse(readItem(KEY) ?? 'null');
    if (value && typeof value.token === 'string' && value.user && typeof value.user === 'object') return value;
  } catch {
    // a damaged entry is no session
  }
  return null;
}

export function saveSession(answer) {
  const session = { token: String(answer.session_token ?? ''), user: { ...answer.user } };
  memory = writeItem(KEY, JSON.stringify(session)) ? null : session;
  return session;
}

export function updateSessionUser(changes) {
  const session = loadSession();
  if (!session) return null;
  return saveSession({ session_token: session.token, user: { ...session.user, ...changes } });
}

export function clearSession() {
  memory = null;
  removeItem(KEY);
}

export function sessionFields(session) {
  return { token: session?.token ?? '', addr: session?.user?.wallet_address ?? '' };
}
