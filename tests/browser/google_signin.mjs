// Google sign-in from the page, where the node has a Google client id: the
// button appears, Google's page is played by the test (it answers the
// page's request by sending the browser back to /game with an ID token
// signed by a key the test publishes to the node), and the page signs in
// with it; a return the page did not ask for is refused by the page.
// Skipped on a node without Google sign-in.
import { Skip, check, checkEqual, e2eModule, newContext, runBrowserSession, watchConsole } from './harness.mjs';
import { expectMessage, openGame, session, signedIn } from './game_steps.mjs';

const { CLIENT_ID, claimsFor, configureGoogle, serveKeys, signed } = await e2eModule('google_keys.mjs');
let keysPort = 0;

const idToken = (nonce) => signed(claimsFor({ nonce }));

runBrowserSession('google_signin', async ({ url, browser }) => {
  const config = await (await fetch(`${url}/api/auth/google/config`)).json();
  if (config.status !== 'ok') throw new Skip('this node has no Google sign-in (/api/auth/google/config answers as the JSON-RPC)');
  const keys = await serveKeys(keysPort);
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
    await signedIn(page);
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
    await keys.close();
  }
}, {
  prepare: async (home) => { keysPort = await configureGoogle(home); },
});
