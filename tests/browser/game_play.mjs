// A new player, as on a phone: registers, locates, buys the lot they stand
// on, builds a plant, buys the next lot, writes quiz questions for the
// coins, upgrades, and sees Zava Vovaz and power follow; a jump of 5 km in
// a second is refused in the node's words; the map works with no tiles.
import {
  UI_TIMEOUT_MS, api, check, checkEqual, isLocal, newContext, runBrowserSession, watchConsole,
} from './harness.mjs';
import {
  HOME, balance, expectMessage, goTo, nextName, openGame, register, session, tapPoint, waitBalance,
} from './game_steps.mjs';

const TELEPORT = 'Anomalia telemetria GPS: teletrasporto istantaneo rilevato. Software di spoofing bloccato.';
const SPEED = 'Anomalia telemetria GPS: velocita\' di spostamento non plausibile';

runBrowserSession('game_play', async ({ url, browser }) => {
  const context = await newContext(browser, { geolocation: HOME });
  const page = await context.newPage();
  const console = watchConsole(page);
  const tiles = { asked: 0 };
  page.on('requestfailed', (request) => { if (!isLocal(request.url())) tiles.asked += 1; });

  await openGame(page, url);
  await register(page, nextName('gioc'));
  checkEqual(await balance(page, 'coins'), '300 WC', 'a new player starts with 300 WC');
  checkEqual(await balance(page, 'power'), '0,00 kW', 'and no power');

  await page.getByRole('button', { name: /Localizzami/ }).click();
  await page.locator('#accuracy', { hasText: 'Precisione ±6 m' }).waitFor({ timeout: UI_TIMEOUT_MS });
  check(true, 'after "Localizzami" the page shows the accuracy of the fix');

  // The lot where the player stands.
  await page.getByRole('button', { name: 'Il lotto dove sei' }).click();
  await page.getByRole('heading', { name: 'Lotto libero' }).waitFor({ timeout: UI_TIMEOUT_MS });
  const buyRequest = page.waitForRequest((r) => r.url().endsWith('/api/game/buy'));
  await page.getByRole('button', { name: /Compra questo lotto/ }).click();
  const sent = new URLSearchParams((await buyRequest).postData());
  checkEqual(sent.get('user_lat'), String(HOME.latitude), 'the purchase sends the device\'s position');
  check(sent.get('token')?.startsWith('tok_') && !(await buyRequest).url().includes('tok_'), 'the session token goes in the body, not the URL');
  await expectMessage(page, 'Lotto 100 m2 acquistato e registrato sul server!', 'buying');
  checkEqual(await waitBalance(page, 'coins', '250 WC'), '250 WC', 'the lot cost 50 WC');
  const firstLot = { lat: Number(sent.get('lat')), lon: Number(sent.get('lon')) };

  // A wind plant: its power does not depend on the sun.
  await page.getByRole('heading', { name: 'Costruisci un impianto' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await page.locator('button[data-plant="wind"]').first().click();
  await expectMessage(page, 'Impianto Livello 1 installato con successo!', 'building');
  checkEqual(await waitBalance(page, 'coins', '170 WC'), '170 WC', 'the wind plant cost 80 WC');
  checkEqual(await waitBalance(page, 'power', '4,00 kW'), '4,00 kW', 'the power shows the new plant');

  // The next lot to the east (one cell step), tapped on the canvas.
  await page.getByRole('button', { name: 'Chiudi il lotto' }).click();
  const east = { lat: firstLot.lat, lon: firstLot.lon + 7.3e-5 * Math.sqrt(3) };
  await tapPoint(page, east.lat, east.lon);
  await page.getByRole('heading', { name: 'Lotto libero' }).waitFor({ timeout: UI_TIMEOUT_MS });
  const secondBuy = page.waitForResponse((r) => r.url().endsWith('/api/game/buy'));
  await page.getByRole('button', { name: /Compra questo lotto/ }).click();
  await secondBuy;
  const boughtAt = Date.now();
  // At once, 5 km north: the node sees a teleport.
  await context.setGeolocation({ latitude: HOME.latitude + 0.045, longitude: HOME.longitude, accuracy: 6 });
  await page.getByRole('button', { name: 'Chiudi il lotto' }).click();
  await page.getByRole('button', { name: 'Il lotto dove sei' }).click();
  const jumpRequest = page.waitForRequest((r) => r.url().endsWith('/api/game/buy'));
  await page.getByRole('button', { name: /Compra questo lotto/ }).click();
  const jumpedAfter = (await jumpRequest.then(() => Date.now())) - boughtAt;
  if (jumpedAfter < 900) {
    await expectMessage(page, TELEPORT, `a jump of 5 km ${jumpedAfter} ms after a purchase`);
  } else {
    // A machine this slow cannot show the jump within a second: the speed refusal it gets instead.
    await expectMessage(page, SPEED, `a jump of 5 km ${jumpedAfter} ms after a purchase`);
  }
  checkEqual(await waitBalance(page, 'coins', '120 WC'), '120 WC', 'the refused purchase cost nothing');
  await context.setGeolocation(HOME);

  // Four questions written for the quiz: 60 WC, enough for the upgrade.
  await goTo(page, 'quiz');
  await page.getByRole('tab', { name: 'Proponi' }).click();
  for (let i = 1; i <= 4; i += 1) {
    await page.getByRole('textbox', { name: 'Domanda', exact: true }).fill(`Quale fonte produce di notte, domanda numero ${i}?`);
    for (const letter of ['A', 'B', 'C', 'D']) await page.getByRole('textbox', { name: `Risposta ${letter}`, exact: true }).fill(`Risposta ${letter}${i}`);
    await page.getByLabel('Quella giusta').selectOption('1');
    await page.getByRole('button', { name: /Invia la domanda/ }).click();
    await page.locator('.toast p', { hasText: 'Domanda inviata con successo!' }).nth(0).waitFor({ timeout: UI_TIMEOUT_MS });
    await waitBalance(page, 'coins', `${120 + 15 * i} WC`);
  }
  checkEqual(await balance(page, 'coins'), '180 WC', 'four questions earned 60 WC');

  // Back on the first lot: level 2 needs the two lots side by side.
  await goTo(page, 'mappa');
  await page.getByRole('button', { name: 'Chiudi il lotto' }).click();
  await page.getByRole('button', { name: 'Il lotto dove sei' }).click();
  await page.getByRole('heading', { name: 'Potenzia al livello 2' }).waitFor({ timeout: UI_TIMEOUT_MS });
  check(await page.getByText('il tuo distretto qui ne ha 2').isVisible(), 'the page counts the contiguous lots as the node does');
  await page.getByRole('button', { name: 'Potenzia' }).click();
  await expectMessage(page, 'Upgrade Livello 2 completato!', 'upgrading');
  checkEqual(await waitBalance(page, 'coins', '0 WC'), '0 WC', 'the upgrade cost 180 WC');
  checkEqual(await waitBalance(page, 'power', '8,60 kW'), '8,60 kW', 'the power shows level 2');

  // The panel agrees with the node.
  const { user } = await session(page);
  const state = await api(url, '/api/game/state', { addr: user.wallet_address }, 'GET');
  await goTo(page, 'pannello');
  checkEqual(await page.locator('[data-stat="parcels"] dd').innerText(), String(state.parcels_count), 'the panel counts the lots the node counts');
  checkEqual(await page.locator('[data-stat="power"] dd').innerText(), '8,60 kW', 'the panel shows the node\'s power');

  // No tile server reached, and the lots drawn all the same.
  check(tiles.asked > 0, 'the map asked for tiles, which could not be reached');
  await goTo(page, 'mappa');
  const drawn = await page.evaluate(() => document.querySelector('#map').gameMap.cells.size);
  check(drawn >= 2, 'with no tiles the lots are still drawn', `${drawn} cells`);

  // Panned away and back: the map holds the shapes of the lots it shows, no more.
  for (const [dx, dy] of [[2000, 0], [0, 2000], [-2000, -2000]]) {
    const loaded = page.waitForResponse((r) => r.url().includes('/api/game/viewport'));
    await page.evaluate(([x, y]) => document.querySelector('#map').gameMap.map.panBy([x, y], { animate: false }), [dx, dy]);
    await loaded;
  }
  await page.waitForFunction(() => document.querySelector('#map').gameMap.cells.size >= 2);
  const held = await page.evaluate(() => {
    const gameMap = document.querySelector('#map').gameMap;
    return { shapes: gameMap.shapes.size, inGroup: gameMap.lotsLayer.getLayers().length };
  });
  checkEqual(held.inGroup, held.shapes, 'after panning the map keeps only the shapes it shows');
  console.expectClean('the game page');
  await context.close();
});
