// Every screen of the game as a player on a phone sees it (412x915): a
// screenshot of each, axe-core's findings, no console error; the spot's
// card with its countdown and quartiles (the node's refusal of a claim made
// too early shown in its words); the Google button only where the node has
// Google sign-in; and the shell that opens offline.
import fs from 'node:fs';
import path from 'node:path';

import {
  DAPP_DIR, DESKTOP, UI_TIMEOUT_MS, api, check, checkEqual, expectAccessible, newContext, runBrowserSession,
  screenshot, watchConsole,
} from './harness.mjs';
import { HOME, expectMessage, goTo, nextName, openGame, register, session, signedIn, tapPoint } from './game_steps.mjs';

// Messages leave by themselves after a few seconds; the page's clock is held
// here, so they are closed by hand before the picture.
async function shoot(page, name, what) {
  const closers = page.getByRole('button', { name: 'Chiudi messaggio' });
  while (await closers.count() > 0) await closers.first().click();
  await expectAccessible(page, what);
  await screenshot(page, name);
}

runBrowserSession('game_screens', async ({ url, browser }) => {
  const context = await newContext(browser, { geolocation: HOME });
  const page = await context.newPage();
  const console = watchConsole(page);
  await page.clock.install();
  const loaded = new Set();
  page.on('request', (request) => {
    const u = new URL(request.url());
    if (u.host === new URL(url).host && request.method() === 'GET' && !u.pathname.startsWith('/api/')) loaded.add(u.pathname);
  });

  // Signing in.
  await openGame(page, url);
  await page.getByRole('button', { name: 'Accedi', exact: true }).waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await page.getByRole('button', { name: 'Accedi con Google' }).count(), 0, 'no Google button on a node without Google sign-in');
  await shoot(page, 'game-01-accedi', 'sign-in');
  await page.getByRole('tab', { name: 'Registrati' }).click();
  await shoot(page, 'game-02-registrati', 'registration');
  await page.getByRole('tab', { name: 'Accedi' }).click();
  await page.getByLabel('Username o email').fill('nessuno');
  await page.getByLabel('Password').fill('sbagliata');
  await page.getByRole('button', { name: 'Accedi', exact: true }).click();
  await expectMessage(page, 'Nessun account trovato con questo username o email.', 'a login refused');
  await register(page, nextName('schermo'));
  const { token, user } = await session(page);
  const me = { token, addr: user.wallet_address };

  // The world around: another player's lot for sale with a billboard, in view.
  const other = await api(url, '/api/auth/register', { username: nextName('altro'), email: `${nextName('a')}@example.org`, password: 'segreto-123' });
  const them = { token: other.session_token, addr: other.user.wallet_address };
  const theirLot = { lat: HOME.latitude + 3 * 5.6e-5, lon: HOME.longitude };
  const theirKey = `${theirLot.lat.toFixed(5)}_${theirLot.lon.toFixed(5)}`;
  await api(url, '/api/game/buy', { ...them, key: theirKey, lat: theirLot.lat, lon: theirLot.lon, user_lat: theirLot.lat, user_lon: theirLot.lon });
  await api(url, '/api/game/build', { ...them, key: theirKey, type: 'solar' });
  await api(url, '/api/game/market/list', { ...them, key: theirKey, currency: 'WC', minBid: 40, buyout: 120 });
  await api(url, '/api/game/billboard/set', { ...them, key: theirKey, title: 'Gelateria del Sole', linkUrl: 'https://example.org', span: '0' });

  // The map.
  await page.locator('#map canvas').first().waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-03-mappa', 'the map before locating');
  await page.getByRole('button', { name: /Localizzami/ }).click();
  await page.locator('#accuracy', { hasText: 'Precisione' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await page.getByRole('button', { name: 'Il lotto dove sei' }).click();
  await page.getByRole('heading', { name: 'Lotto libero' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-04-lotto-libero', 'a free lot');
  await page.getByRole('button', { name: /Compra questo lotto/ }).click();
  await page.getByRole('heading', { name: 'Costruisci un impianto' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-05-costruisci', 'building on one\'s own lot');
  await page.locator('button[data-plant="solar"]').first().click();
  await page.getByRole('heading', { name: 'Potenzia al livello 2' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await page.getByRole('button', { name: 'Chiudi il lotto' }).click();
  await page.locator('.legend summary').click();
  await shoot(page, 'game-06-mappa-lotti', 'the map with lots and the legend');
  await page.locator('.legend summary').click();
  await tapPoint(page, theirLot.lat, theirLot.lon);
  await page.getByRole('heading', { name: 'Offerta' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-07-lotto-altrui', 'another player\'s lot for sale');
  await page.getByRole('button', { name: 'Chiudi il lotto' }).click();
  await tapPoint(page, HOME.latitude, HOME.longitude);
  await page.getByRole('heading', { name: 'Potenzia al livello 2' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await page.locator('#lot-sheet').evaluate((el) => { el.scrollTop = el.scrollHeight; });
  await page.getByText('Esponi una vetrina').click();
  await shoot(page, 'game-08-lotto-proprio', 'one\'s own lot: upgrade, sale and billboard');
  await page.getByRole('button', { name: 'Chiudi il lotto' }).click();

  // The panel.
  await goTo(page, 'pannello');
  await page.locator('#history-chart canvas').waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-09-pannello', 'the panel');
  await page.locator('#storico').scrollIntoViewIfNeeded();
  await page.getByRole('tab', { name: 'Fonti' }).click();
  await shoot(page, 'game-10-produzione', 'the production chart');
  // One RUZ from Zava Vovaz, sealed in a block of the chain.
  await page.locator('#converti').scrollIntoViewIfNeeded();
  await page.getByLabel('Da').selectOption('WC');
  await page.getByLabel('RUZ interi').fill('1');
  await page.getByRole('button', { name: 'Converti sulla catena' }).click();
  const txLink = page.getByRole('link', { name: 'Vedi la transazione' });
  await txLink.waitFor({ timeout: UI_TIMEOUT_MS });
  const txHash = decodeURIComponent((await txLink.getAttribute('href')).replace(/^.*\/tx\//, ''));
  const sealed = await api(url, '/api/explorer/tx', { hash: txHash }, 'GET');
  check(JSON.stringify(sealed).includes(user.wallet_address.toLowerCase()) || JSON.stringify(sealed).includes(user.wallet_address),
    'the claim\'s transaction is on the chain, to the player', JSON.stringify(sealed).slice(0, 200));
  checkEqual((await page.locator('.claim-result').innerText()).startsWith('Ricevuti 0,98 RUZ (commissione 0,02 RUZ)'), true,
    'the page tells the net amount and the fee');
  await page.locator('#account').scrollIntoViewIfNeeded();
  await shoot(page, 'game-11-conversione-account', 'the claim and the account');

  // Rewards: the card, and a spot played on the page's clock.
  await goTo(page, 'premi');
  await page.getByRole('button', { name: 'Pesca la carta del giorno' }).click();
  await expectMessage(page, 'Carta bonus pescata con successo!', 'drawing the daily card');
  await page.locator('.bonus-card').waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-12-premi', 'rewards');
  const quartiles = [];
  page.on('response', async (response) => {
    if (!response.url().endsWith('/api/game/ad/quartile')) return;
    const answer = await response.json();
    quartiles.push(`${new URLSearchParams(response.request().postData()).get('q')}:${answer.status}`);
  });
  await page.getByRole('button', { name: 'Guarda lo spot per Zava Vovaz' }).click();
  await page.locator('.ad-card').waitFor({ timeout: UI_TIMEOUT_MS });
  await page.clock.runFor(4000);
  await shoot(page, 'game-13-spot', 'the sponsor\'s card');
  checkEqual(await page.getByRole('button', { name: 'Riscatta il premio' }).isDisabled(), true, 'the reward waits for the end of the spot');
  await page.clock.runFor(11000);
  await page.getByRole('button', { name: 'Riscatta il premio' }).click();
  await expectMessage(page, 'Anti-Cheat Server SSV: riproduzione dello spot non ancora completata!', 'a spot whose clock ran fast');
  checkEqual(quartiles.join(','), '1:ok,2:ok,3:ok,4:ok', 'the page reported the four quartiles as the spot played, and the node took them');
  await page.getByRole('button', { name: 'Chiudi', exact: true }).click();

  // Communities.
  await goTo(page, 'cer');
  await page.getByRole('heading', { name: 'Classifica della settimana' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-14-cer-elenco', 'the communities');
  await page.getByRole('button', { name: /^Unisciti a / }).first().click();
  await page.getByRole('heading', { name: 'Bacheca' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await page.getByRole('textbox', { name: 'Messaggio' }).fill('Ciao a tutti, oggi il sole picchia!');
  await page.getByRole('button', { name: 'Pubblica' }).click();
  await page.locator('.board-text', { hasText: 'oggi il sole picchia' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-15-cer-bacheca', 'a community\'s board');

  // Quiz.
  await goTo(page, 'quiz');
  await page.getByRole('button', { name: 'Nuova domanda' }).click();
  await page.locator('.quiz-option').first().waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-16-quiz-domanda', 'a quiz question');
  await page.locator('.quiz-option').first().click();
  await page.locator('.quiz-option.right').waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-17-quiz-risposta', 'a quiz answer');
  await page.getByRole('tab', { name: 'Classifica' }).click();
  await page.getByRole('heading', { name: 'Comunità' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-18-quiz-classifica', 'the quiz ranking');
  await page.getByRole('tab', { name: 'Proponi' }).click();
  await page.getByRole('heading', { name: 'Scrivi una domanda' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-19-quiz-proponi', 'writing a question');

  // Market and ranking.
  await goTo(page, 'mercato');
  await page.locator('.auction').first().waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-20-aste', 'the auctions');
  await page.getByRole('tab', { name: 'Classifica' }).click();
  await page.locator('#screen-mercato table tbody tr').first().waitFor({ timeout: UI_TIMEOUT_MS });
  await shoot(page, 'game-21-classifica', 'the leaderboard');
  console.expectClean('every screen');

  // Every file the page loaded is in the worker's shell.
  const shell = new Set([...fs.readFileSync(path.join(DAPP_DIR, 'sw.js'), 'utf8').matchAll(/^\s+'(\/[^']*)',$/gm)].map((m) => m[1]));
  const missing = [...loaded].filter((p) => !shell.has(p) && !p.startsWith('/assets/vendor/leaflet-1.9.4/images/'));
  check(missing.length === 0, 'the service worker keeps every file the game loads', missing.join(', '));
  await context.close();

  // A desktop.
  {
    const desk = await newContext(browser, { profile: DESKTOP, geolocation: { ...HOME, latitude: HOME.latitude - 0.002 } });
    const deskPage = await desk.newPage();
    const deskConsole = watchConsole(deskPage);
    await openGame(deskPage, url);
    await register(deskPage, nextName('scrivania'));
    await deskPage.getByRole('button', { name: /Localizzami/ }).click();
    await deskPage.getByRole('button', { name: 'Il lotto dove sei' }).click();
    await deskPage.getByRole('heading', { name: 'Lotto libero' }).waitFor({ timeout: UI_TIMEOUT_MS });
    await expectAccessible(deskPage, 'desktop map');
    await screenshot(deskPage, 'game-desktop-mappa');
    await goTo(deskPage, 'pannello');
    await deskPage.locator('#history-chart canvas').waitFor({ timeout: UI_TIMEOUT_MS });
    await screenshot(deskPage, 'game-desktop-pannello');
    deskConsole.expectClean('desktop');
    await desk.close();
  }

  // Offline, once the worker has kept the shell: the page opens, says so.
  {
    const offline = await newContext(browser, { geolocation: HOME, serviceWorkers: 'allow' });
    const offPage = await offline.newPage();
    await openGame(offPage, url);
    await register(offPage, nextName('offline'));
    await offPage.evaluate(() => navigator.serviceWorker.ready.then(() => true));
    await offPage.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: UI_TIMEOUT_MS });
    await offline.setOffline(true);
    await offPage.reload();
    await signedIn(offPage);
    await offPage.locator('#map .leaflet-pane').first().waitFor({ state: 'attached', timeout: UI_TIMEOUT_MS });
    check(true, 'offline, the game\'s shell opens from the worker\'s cache, map included');
    await offPage.locator('.map-status', { hasText: 'Nodo non raggiungibile' }).waitFor({ timeout: UI_TIMEOUT_MS });
    check(true, 'and says that the node cannot be reached');
    await screenshot(offPage, 'game-22-offline');
    await offline.close();
  }
});
