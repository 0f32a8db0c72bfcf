// The one road from a page to the node: every call of the JSON API and of
// the JSON-RPC goes through here, and every failure comes back as a value.
//
//   await apiGet('/api/game/state', { addr })      -> the node's JSON object
//   await apiPost('/api/game/buy', { key, lat })   -> form-encoded body
//   await rpc('eth_blockNumber', [])               -> { ok, result } | { ok:false, message }
//   isOk(answer)                                    -> answer.status === 'ok'
//   latestOnly(fn)   wraps an async fn so that at most one call is in
//                    flight; calls made meanwhile collapse into one more
//                    call, with the newest arguments, when it ends, and
//                    each of them answers that call's result.
//
// A failed call answers { status: 'error', message: <Italian text> } like
// the node's own refusals, so a page shows either the same way. A route the
// node does not have (the node hands it to the JSON-RPC, which answers
// null) is { status: 'error', unavailable: true }. Values go in POST bodies,
// never in the URL, when they are secrets (session tokens).

const TIMEOUT_MS = 20_000;

export const MESSAGES = {
  offline: 'Nodo non raggiungibile: controlla la connessione e riprova.',
  timeout: 'Il nodo non ha risposto in tempo: riprova.',
  invalid: 'Risposta non valida dal nodo.',
  unavailable: 'Funzione non disponibile su questo nodo.',
};

function failure(message, extra = {}) {
  return { status: 'error', message, ...extra };
}

function queryString(params) {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params ?? {})) {
    if (value !== undefined && value !== null) search.append(key, String(value));
  }
  return search;
}

async function call(path, init, isApi) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), TIMEOUT_MS);
  let response;
  let text;
  try {
    response = await fetch(path, { ...init, signal: controller.signal, cache: 'no-store', credentials: 'same-origin' });
    text = await response.text();
  } catch (error) {
    return failure(error?.name === 'AbortError' ? MESSAGES.timeout : MESSAGES.offline, { offline: true });
  } finally {
    clearTimeout(timer);
  }
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    return failure(response.ok ? MESSAGES.invalid : `${MESSAGES.invalid} (HTTP ${response.status})`);
  }
  if (answer === null || typeof answer !== 'object') return failure(MESSAGES.invalid);
  // No route of that name: the node let its JSON-RPC answer.
  if (isApi && 'jsonrpc' in answer) return failure(MESSAGES.unavailable, { unavailable: true });
  return answer;
}

export function apiGet(path, params = {}) {
  const search = queryString(params).toString();
  return call(search ? `${path}?${search}` : path, { method: 'GET' }, true);
}

export function apiPost(path, fields = {}) {
  return call(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: queryString(fields).toString(),
  }, true);
}

let rpcId = 0;

export async function rpc(method, params = []) {
  const answer = await call('/', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: ++rpcId, method, params }),
  }, false);
  if (answer.status === 'error') return { ok: false, message: answer.message };
  if (answer.error) return { ok: false, message: String(answer.error.message ?? MESSAGES.invalid), code: answer.error.code };
  return { ok: true, result: answer.result };
}

export const isOk = (answer) => answer?.status === 'ok';

export function latestOnly(fn) {
  let running = null;
  let queued = null;  // { args, promise, resolve, reject }: the one run after this
  const start = (args) => {
    let result;
    try {
      result = Promise.resolve(fn(...args));
    } catch (error) {
      result = Promise.reject(error);
    }
    running = result;
    const next = () => {
      running = null;
      if (!queued) return;
      const { args: nextArgs, resolve, reject } = queued;
      queued = null;
      start(nextArgs).then(resolve, reject);
    };
    result.then(next, next);
    return result;
  };
  // A caller meanwhile waits for the queued run, which starts after its
  // change: the running one may have read before it.
  return (...args) => {
    if (!running) return start(args);
    if (!queued) {
      let settle;
      const promise = new Promise((resolve, reject) => { settle = { resolve, reject }; });
      queued = { promise, ...settle };
    }
    queued.args = args;
    return queued.promise;
  };
}
