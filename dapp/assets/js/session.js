// The signed-in player's session, kept in this tab's sessionStorage (gone
// when the tab closes, never in a URL, never in localStorage).
//
//   loadSession()            -> { token, user } | null
//   saveSession(loginAnswer) -> stores the node's login answer's token and user
//   clearSession()
//   sessionFields(session)   -> { token, addr }: what every change sends in
//                               its POST body (addr is the account's wallet
//                               address, which nodes without sessions read)

const KEY = 'rozeve.session';

function storage() {
  try {
    return window.sessionStorage;
  } catch {
    return null;  // storage refused (privacy settings): the session lives in memory
  }
}

let memory = null;

export function loadSession() {
  const store = storage();
  if (!store) return memory;
  try {
    const value = JSON.parse(store.getItem(KEY) ?? 'null');
    if (value && typeof value.token === 'string' && value.user && typeof value.user === 'object') return value;
  } catch {
    // a damaged entry is no session
  }
  return null;
}

export function saveSession(answer) {
  const session = { token: String(answer.session_token ?? ''), user: { ...answer.user } };
  const store = storage();
  if (store) {
    try {
      store.setItem(KEY, JSON.stringify(session));
    } catch {
      memory = session;
    }
  } else {
    memory = session;
  }
  return session;
}

export function updateSessionUser(changes) {
  const session = loadSession();
  if (!session) return null;
  session.user = { ...session.user, ...changes };
  return saveSession({ session_token: session.token, user: session.user });
}

export function clearSession() {
  memory = null;
  storage()?.removeItem(KEY);
}

export function sessionFields(session) {
  return { token: session?.token ?? '', addr: session?.user?.wallet_address ?? '' };
}
