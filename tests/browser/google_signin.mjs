// Google sign-in from the page, where the node has a Google client id: the
// button appears, Google's page is played by the test (it answers the
// page's request by sending the browser back to /game with an ID token
// signed by a key the test publishes to the node), and the page signs in
// with it; a return the page did not ask for is refused by the page.
// Skipped on a node without Google sign-in.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { HOST, Skip, UI_TIMEOUT_MS, check, checkEqual, freePorts, newContext, runBrowserSession, watchConsole } from './harness.mjs';
import { expectMessage, openGame, session } from './game_steps.mjs';

const CLIENT_ID = '424242-rozeve.apps.googleusercontent.com';
const CERTS_PATH = '/oauth2/v3/certs';
const key = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
const keySet = JSON.stringify({ keys: [{ ...key.publicKey.export({ format: 'jwk' }), kid: 'k-pagina', alg: 'RS256', use: 'sig' }] });
let keysPort = 0;

const part = (object) => Buffer.from(JSON.stringify(object)).toString('base64url');
function idToken(nonce) {
  const now = Math.floor(Date.now() / 1000);
  const input = `${part({ alg: 'RS256', kid: 'k-pagina', typ: 'JWT' })}.${part({
    iss: 'https://accounts.google.com', aud: CLIENT_ID, azp: CLIENT_ID, sub: '109876543210987654321',
    email: 'gina@example.it', email_verified: true, name: 'Gina Verdi', picture: 'https://lh3.googleusercontent.com/a/gina',
    iat: now, exp: now + 3600, nonce,
  })}`;
  return `${input}.${crypto.sign('sha256', Buffer.from(input), key.privateKey).toString('base64url')}`;
}

runBrowserSession('google_signin', async ({ url, browser }) => {
  const config = await (await fetch(`${url}/api/auth/google/config`)).json();
  if (config.status !== 'ok') throw new Skip('this node has no Google sign-in (/api/auth/google/config answers as the JSON-RPC)');
  const keys = http.createServer((request, response) => {
    response.writeHead(request.url === CERTS_PATH ? 200 : 404, { 'Content-Type': 'application/json', 'Cache-Control': 'max-age=3600' });
    response.end(request.url === CERTS_PATH ? keySet : '');
  });
  await new Promise((resolve) => keys.listen(keysPort, HOST, resolve));
  try {
    const context = await newContext(browser);
    const asked = [];
    // Google's page: it sends the browser back with the token for the nonce asked.
    await context.route('https://accounts.google.com/**', (route) => {
      const query = new URL(route.request().url()).searchParams;
      asked.push(Object.fromEntries(query));
      const back = `${query.get('redirect_uri')}#id_token=${idToken(query.get('nonce'))}&state=${query.get('state')}&authuser=0`;
      return route.fulfill({ status: 302, headers: { Location: back } });
    });
    const page = await context.newPage();
    const console = watchConsole(page);
    await openGame(page, url);
    await page.getByRole('button', { name: 'Accedi con Google' }).click();
    await page.locator('#bottom-nav a[data-screen="mappa"]').waitFor({ timeout: UI_TIMEOUT_MS });
    const request = asked[0] ?? {};
    checkEqual(JSON.stringify([request.client_id, request.response_type, request.redirect_uri, request.scope]),
      JSON.stringify([CLIENT_ID, 'id_token', `${url}/game`, 'openid email profile']), 'the page asked Google for an ID token for this node');
    const { user, token } = await session(page);
    checkEqual(`${user.provider} ${user.username}`, 'google Gina Verdi', 'the page signed in as the Google account');
    check(token.startsWith('tok_g_'), 'with a Google session');
    check(!page.url().includes('id_token'), 'the token left the address bar');
    console.expectClean('Google sign-in');

    // A token the page did not ask for (another state) is not sent on.
    const other = await newContext(browser);
    const otherPage = await other.newPage();
    const sent = [];
    otherPage.on('request', (r) => { if (r.url().endsWith('/api/auth/google')) sent.push(r.url()); });
    await otherPage.goto(`${url}/game#id_token=${idToken('n')}&state=non-mia`);
    await expectMessage(otherPage, 'Risposta di Google non attesa: riprova ad accedere.', 'a return the page did not ask for');
    checkEqual(sent.length, 0, 'and the page did not send that token to the node');
    await other.close();
    await context.close();
  } finally {
    await new Promise((resolve) => keys.close(resolve));
  }
}, {
  prepare: async (home) => {
    [keysPort] = await freePorts(1);
    fs.mkdirSync(path.join(home, 'config'), { recursive: true });
    fs.writeFileSync(path.join(home, 'config', 'google_sign_in.conf'),
      `CLIENT_ID=${CLIENT_ID}\nCERTS_URL=http://${HOST}:${keysPort}${CERTS_PATH}\n`);
  },
});
