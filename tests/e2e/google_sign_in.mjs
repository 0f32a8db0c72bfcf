// Google sign-in against the real node: the test publishes its own keys on
// 127.0.0.1 (config/google_sign_in.conf points the node there), makes them
// and signs the ID tokens with node's crypto, never with the node's code,
// and counts what the node fetches. First the keys server hangs, then it is
// down, then it serves; a good token signs in, and every forged one is
// refused with its own message. Needs node alone (no package).
//
//   node google_sign_in.mjs <rozeve binary> <work dir>

import crypto from 'node:crypto';
import net from 'node:net';

import {
  CLIENT_ID, b64url, claimsFor, configureGoogle, key, part, serveKeys, signed,
} from './google_keys.mjs';
import { check, checkEqual, close, listen, postForm, runSession, step } from './support.mjs';

const UNAVAILABLE =
  "Impossibile verificare l'accesso con Google: chiavi di Google non raggiungibili. Riprova piu' tardi.";
const INVALID = 'Credenziale Google non valida: ';

let keysPort = 0;
const otherKey = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });

async function session({ url }) {
  const post = (route, form) => postForm(url, route, form);
  const signIn = (credential) => post('/api/auth/google', { credential });
  // Views the node must answer whatever the keys server does.
  const views = async (what) => {
    const state = await post('/api/game/state', { addr: '0x00000000000000000000000000000000000000a1' });
    const info = await post('/api/info', {});
    check(state.status === 'ok' && info.block_height !== undefined, `${what}: the node answers views`,
      JSON.stringify(state).slice(0, 200));
  };

  console.log('1. the button is set up');
  checkEqual(JSON.stringify(await post('/api/auth/google/config', {})),
    JSON.stringify({ http: 200, status: 'ok', enabled: true, client_id: CLIENT_ID }), 'the page gets the client id');

  console.log('2. the keys server takes connections and never answers');
  const held = [];
  const hanging = net.createServer((socket) => { held.push(socket); });
  await listen(hanging, keysPort);
  let signInDone = false;
  const pending = signIn(signed(claimsFor())).then((answer) => { signInDone = true; return answer; });
  await views('while the keys are being fetched');
  await views('still while the keys are being fetched');
  check(!signInDone, 'the views were answered while the sign-in waited for the keys');
  const slow = await step(pending, 'sign-in against a silent keys server');
  checkEqual(slow.message, UNAVAILABLE, 'a silent keys server: a clear refusal within the fetch limit');
  check(held.length >= 1, 'the node asked the silent server');
  for (const socket of held) socket.destroy();
  await close(hanging);

  console.log('3. the keys server is down');
  const down = await step(signIn(signed(claimsFor())), 'sign-in with the keys server down');
  checkEqual(down.message, UNAVAILABLE, 'keys server down: a clear refusal');
  await views('with the keys server down');

  console.log('4. the keys server serves, and counts');
  const keysServer = await serveKeys(keysPort);
  try {
    const first = await step(signIn(signed(claimsFor())), 'good token');
    checkEqual(first.status, 'ok', 'a good token signs in');
    checkEqual(first.message, 'Accesso con Google completato!', 'the sign-in message');
    checkEqual(first.user?.provider, 'google', 'provider google');
    checkEqual(first.user?.email, 'gina@example.it', 'the e-mail comes from the token');
    checkEqual(first.user?.username, 'Gina Verdi', 'the name comes from the token');
    check(/^tok_g_[0-9a-f]{64}$/.test(first.session_token ?? ''), 'a Google session token', first.session_token);
    const second = await step(signIn(signed(claimsFor({ iat: claimsFor().iat + 1, name: 'Altro' }))), 'second');
    checkEqual(second.status, 'ok', 'another good token for the same account signs in');
    checkEqual(second.user?.id, first.user?.id, 'and finds the same account');
    check(second.session_token !== first.session_token, 'with a session of its own');
    const me = await post('/api/auth/me', { token: second.session_token });
    checkEqual(me.user?.id, first.user?.id, 'the session plays that account');

    // A password account whose e-mail someone's Google account claims
    // without Google having verified it.
    const anna = await step(post('/api/auth/register',
      { username: 'Anna', email: 'anna@example.it', password: 'segreta1' }), 'register');
    checkEqual(anna.status, 'ok', 'a password account');

    const now = Math.floor(Date.now() / 1000);
    const publicPem = key.publicKey.export({ type: 'spki', format: 'pem' });
    const hs256 = (() => {
      const input = `${part({ alg: 'HS256', kid: 'k-test', typ: 'JWT' })}.${part(claimsFor())}`;
      return `${input}.${b64url(crypto.createHmac('sha256', publicPem).update(input).digest())}`;
    })();
    const refusals = [
      ['wrong aud', signed(claimsFor({ aud: '1-other.apps.googleusercontent.com' })),
        `${INVALID}emessa per un'altra applicazione.`],
      ['wrong iss', signed(claimsFor({ iss: 'https://accounts.example.com' })), `${INVALID}non emessa da Google.`],
      ['expired', signed(claimsFor({ iat: now - 7200, exp: now - 3600 })),
        'Credenziale Google scaduta: accedi di nuovo con Google.'],
      ['bad signature', signed(claimsFor(), { privateKey: otherKey.privateKey }), `${INVALID}firma non verificata.`],
      ['unknown kid', signed(claimsFor(), { kid: 'k-unknown' }), `${INVALID}chiave di firma sconosciuta.`],
      ['alg none', `${part({ alg: 'none', kid: 'k-test' })}.${part(claimsFor())}.`,
        `${INVALID}algoritmo di firma non ammesso (solo RS256).`],
      ['HS256 with the public key as secret', hs256, `${INVALID}algoritmo di firma non ammesso (solo RS256).`],
      ['not three base64url parts', 'abc.def', `${INVALID}non e' un ID token di Google.`],
      ['not base64url', 'a*b.c*d.e*f', `${INVALID}non e' un ID token di Google.`],
      ['longer than any ID token', `${signed(claimsFor())}${'A'.repeat(200_000)}`, 'Credenziale Google troppo lunga.'],
      ['email_verified false against an existing e-mail account',
        signed(claimsFor({ sub: '200000000000000000002', email: 'anna@example.it', email_verified: false })),
        "Email Google non verificata: non puo' aprire l'account che la usa."],
    ];
    for (const [what, credential, message] of refusals) {
      const answer = await step(signIn(credential), what);
      check(answer.status === 'error' && answer.message === message, `${what}: refused`, JSON.stringify(answer));
    }
    // A token of 1 MB is more than the node reads of any request: refused
    // with the node's answer to a request too large, signing nobody in, and
    // the node goes on.
    const huge = await step(signIn('A'.repeat(1 << 20)), 'a token of 1 MB');
    check(huge.status === 'error' && huge.message?.startsWith('Richiesta troppo grande'),
      'a token of 1 MB is refused as too large', JSON.stringify(huge).slice(0, 200));
    await views('after a token of 1 MB');
    const annaMe = await post('/api/auth/me', { token: anna.session_token });
    checkEqual(annaMe.user?.provider, 'email', 'the password account was not linked');

    checkEqual(keysServer.fetches(), 1, 'the keys were fetched once while their max-age lasts');
  } finally {
    await keysServer.close();
  }
}

await runSession('google_sign_in', session, {
  prepare: async (home) => { keysPort = await configureGoogle(home); },
});
