// Text from players reaches the page as text: a community message and a
// billboard whose title holds markup with an event handler, and whose image
// and link are javascript: URLs, are shown as text, are not followed, and
// run nothing. A billboard with https URLs beside it gets its image and link.
import { UI_TIMEOUT_MS, api, checkEqual, newContext, pageModule, runBrowserSession, watchConsole } from './harness.mjs';
import { HOME, goTo, nextName, openGame, register, session, tapPoint } from './game_steps.mjs';

const MESSAGE = '<img src=x onerror="window.__pwned=\'bacheca\'"><script>window.__pwned=\'script\'</script> javascript:window.__pwned=1';
const TITLE = '<img src=x onerror=window.__pwned=1>';  // the node drops double quotes from billboards
const EVIL_URL = 'javascript:window.__pwned=2';
const hex = await pageModule('assets/js/game/hex.js');

runBrowserSession('untrusted_text', async ({ url, browser }) => {
  const context = await newContext(browser, { geolocation: HOME });
  const page = await context.newPage();
  const console = watchConsole(page);
  await openGame(page, url);
  await register(page, nextName('ospite'));
  const { token, user } = await session(page);
  const me = { token, addr: user.wallet_address };

  // Set from outside the page, as any client may.
  checkEqual((await api(url, '/api/cer/create', { ...me, name: 'Bacheca di prova', tag: 'XSS' })).status, 'ok', 'a community is founded');
  checkEqual((await api(url, '/api/cer/message', { ...me, text: MESSAGE })).status, 'ok', 'a message with markup is posted');
  // Two cells apart, the second east of the first.
  const here = hex.cellOf(HOME.latitude, HOME.longitude);
  const lots = [0, 2].map((dq) => hex.cellCentre({ q: here.q + dq, r: here.r }));
  for (const [i, lot] of lots.entries()) {
    const key = hex.lotKey(hex.cellOf(lot.lat, lot.lon));
    const bought = await api(url, '/api/game/buy', { ...me, key, lat: lot.lat, lon: lot.lon, user_lat: lot.lat, user_lon: lot.lon });
    checkEqual(bought.status, 'ok', `lot ${i + 1} is bought`);
    const billboard = i === 0
      ? { title: TITLE, imageUrl: EVIL_URL, linkUrl: EVIL_URL, span: '0' }
      : { title: 'Vetrina onesta', imageUrl: 'https://example.org/foto.png', linkUrl: 'https://example.org/negozio', span: '0' };
    checkEqual((await api(url, '/api/game/billboard/set', { ...me, key, ...billboard })).status, 'ok', `billboard ${i + 1} is set`);
  }

  // The notice board.
  await goTo(page, 'cer');
  const text = page.locator('.board-text', { hasText: 'onerror' });
  await text.waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await text.textContent(), MESSAGE, 'the message is shown as the text it is');

  // The billboards on the map, and in the lot's sheet.
  await goTo(page, 'mappa');
  await page.evaluate(([lat, lon]) => document.querySelector('#map').gameMap.map.setView([lat, lon], 19, { animate: false }), [lots[0].lat, lots[0].lon]);
  await page.locator('.pin-label', { hasText: 'onerror' }).waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await page.locator('.pin-label', { hasText: 'onerror' }).textContent(), TITLE, 'the map\'s pin shows the title as text');
  await tapPoint(page, lots[0].lat, lots[0].lon);
  const title = page.locator('#lot-sheet .billboard-title');
  await title.waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await title.textContent(), TITLE, 'the sheet shows the title as text');
  checkEqual(await page.locator('#lot-sheet .billboard .unsafe-link').textContent(), EVIL_URL, 'a javascript: link is shown as text');
  checkEqual(await page.locator('#lot-sheet .billboard img').count(), 0, 'a javascript: image is not shown');
  await page.locator('#lot-sheet .billboard .unsafe-link').click();

  await page.getByRole('button', { name: 'Chiudi il lotto' }).click();
  await tapPoint(page, lots[1].lat, lots[1].lon);
  await page.locator('#lot-sheet .billboard-title', { hasText: 'Vetrina onesta' }).waitFor({ timeout: UI_TIMEOUT_MS });
  const link = page.locator('#lot-sheet .billboard a');
  checkEqual(await link.getAttribute('href'), 'https://example.org/negozio', 'an https link is a link');
  checkEqual(await link.getAttribute('rel'), 'noopener noreferrer nofollow ugc', 'which gives the other site no opener and no referrer');
  checkEqual(await page.locator('#lot-sheet .billboard img').getAttribute('src'), 'https://example.org/foto.png', 'an https image is shown');

  const found = await page.evaluate(() => ({
    pwned: window.__pwned ?? null,
    images: [...document.querySelectorAll('img')].filter((img) => img.getAttribute('src') === 'x').length,
    scripts: [...document.querySelectorAll('script')].filter((s) => s.textContent.includes('__pwned')).length,
    jsLinks: [...document.querySelectorAll('[href], [src]')].filter((el) => /^\s*javascript:/i.test(el.getAttribute('href') ?? el.getAttribute('src') ?? '')).length,
  }));
  checkEqual(JSON.stringify(found), JSON.stringify({ pwned: null, images: 0, scripts: 0, jsLinks: 0 }),
    'no handler ran, and no element came from the players\' text');
  // The failed https image is the test's own network cut.
  console.expectClean('the pages with players\' text');
  await context.close();
});
