// The administration console: a wrong password is refused in the node's
// words; the master password opens the console, whose figures are those of
// the telemetry the node answered; a boost is scheduled and cancelled and the
// x100 boost started and stopped through the page, as the node then holds
// them; a community whose name holds markup is shown as text; the token
// stays out of storage and URLs, and logging out forgets it.
import fs from 'node:fs';
import path from 'node:path';

import {
  DESKTOP, PHONE, UI_TIMEOUT_MS, api, check, checkEqual, expectAccessible, inPage, newContext, pageModule,
  runBrowserSession, screenshot, watchConsole,
} from './harness.mjs';

const { valueAt } = await pageModule('assets/js/admin/telemetry.js');

const COMMUNITY = '<img src=x onerror="window.__pwned=1"> & Co';
const BOOST_TITLE = 'Sera <b>ventosa</b>';
const HOUR_MS = 3_600_000;

async function login(page, password) {
  await page.getByLabel('Password master').fill(password);
  await page.getByRole('button', { name: 'Accedi' }).click();
}

async function adminToken(url, password) {
  const answer = await api(url, '/api/admin/login', { password });
  checkEqual(answer.status, 'ok', 'the test logs in beside the page');
  return answer.token;
}

// A player founds a community whose name is markup.
async function hostileCommunity(url) {
  const name = `ospite${Date.now().toString(36)}`;
  const player = await api(url, '/api/auth/register', { username: name, email: `${name}@example.org`, password: 'segreto-123' });
  checkEqual(player.status, 'ok', 'a player registers');
  const founded = await api(url, '/api/cer/create', { token: player.session_token, name: COMMUNITY, tag: 'XSS' });
  checkEqual(founded.status, 'ok', 'the player founds a community whose name holds markup');
  const list = await api(url, '/api/cer/list', {}, 'GET');
  return list.communities.find((c) => c.id === founded.cer_id);
}

runBrowserSession('admin_console', async ({ url, home, browser }) => {
  const password = fs.readFileSync(path.join(home, 'data', 'admin_master_password.txt'), 'utf8').trim();
  const community = await hostileCommunity(url);

  const context = await newContext(browser, { profile: DESKTOP });
  const page = await context.newPage();
  const console = watchConsole(page);
  const urls = [];
  page.on('request', (request) => urls.push(request.url()));
  await page.goto(`${url}/admin`);
  await page.getByLabel('Password master').waitFor({ timeout: UI_TIMEOUT_MS });
  await expectAccessible(page, 'the console\'s login');
  await screenshot(page, 'admin-login-desktop');

  // A wrong password, in the node's words.
  await login(page, 'non-la-password');
  const refusal = page.getByRole('alert');
  await refusal.waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await refusal.textContent(), (await api(url, '/api/admin/login', { password: 'altra' })).message,
    'a wrong password is refused in the node\'s words');

  // The right one: the figures are those of the telemetry the page received.
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/admin/telemetry');
  await login(page, password);
  const telemetry = await (await answered).json();
  await page.locator('[data-metric="metrics.total_players"] dd[data-value]').waitFor({ timeout: UI_TIMEOUT_MS });
  // Each figure as the page's own functions write it, in the browser.
  const figures = await page.evaluate(async (answer) => {
    const { FIGURE_GROUPS, valueAt: at } = await import('/assets/js/admin/telemetry.js');
    return FIGURE_GROUPS.flatMap((group) => group.figures.map(([metric, label, format]) =>
      [metric, label, `${at(answer, metric)} ${format(at(answer, metric))}`]));
  }, telemetry);
  for (const [metric, label, expected] of figures) {
    const dd = page.locator(`[data-metric="${metric}"] dd`);
    checkEqual(`${await dd.getAttribute('data-value')} ${await dd.textContent()}`, expected,
      `${label} is the telemetry's ${metric}`);
  }
  checkEqual(await page.locator('[data-metric="metrics.total_players"] dd').textContent(),
    await inPage(page, 'assets/js/format.js', 'formatNumber', telemetry.metrics.total_players),
    'the players are counted in Italian');
  const token = await adminToken(url, password);
  const fresh = await api(url, '/api/admin/telemetry', { token });
  for (const metric of ['metrics.total_players', 'metrics.total_parcels', 'cers_count', 'quiz_questions_count']) {
    checkEqual(await page.locator(`[data-metric="${metric}"] dd`).getAttribute('data-value'), String(valueAt(fresh, metric)),
      `${metric} equals /api/admin/telemetry asked by the test`);
  }
  await page.locator('.chart canvas').first().waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await page.locator('.chart[role="img"] canvas').count() >= 2, true, 'the telemetry is drawn in two charts');

  // The community's name is text.
  const name = page.locator(`[data-community="${community.id}"] .community-name`);
  await name.waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await name.textContent(), community.name, 'a community name holding markup is shown as the text it is');
  const pwned = await page.evaluate(() => ({ pwned: window.__pwned ?? null, images: document.querySelectorAll('img[src="x"]').length }));
  checkEqual(JSON.stringify(pwned), '{"pwned":null,"images":0}', 'and runs nothing');
  await expectAccessible(page, 'the console');
  await screenshot(page, 'admin-console-desktop');

  // A scheduled boost, through the form, then cancelled.
  // Typed as the page's own clock and time zone write it.
  const start = Date.now() + 2 * HOUR_MS;
  const typed = (ms) => page.evaluate(async (at) => (await import('/assets/js/admin/boosts.js')).localInputValue(at), ms);
  await page.getByLabel('Inizio').fill(await typed(start));
  await page.getByLabel('Fine').fill(await typed(start + HOUR_MS));
  await page.getByLabel('Moltiplicatore').fill('5');
  await page.getByLabel('Titolo').fill(BOOST_TITLE);
  await page.getByRole('button', { name: 'Programma' }).click();
  const item = page.locator('.boost', { hasText: 'ventosa' });
  await item.waitFor({ timeout: UI_TIMEOUT_MS });
  let listed = (await api(url, '/api/admin/superboost/list', { token })).scheduled_boosts;
  const boost = listed.find((b) => b.title === BOOST_TITLE);
  check(boost !== undefined && boost.multiplier === 5 && boost.status === 'scheduled', 'the node holds the boost scheduled in the page',
    JSON.stringify(listed));
  checkEqual(boost.start_ms, Math.floor(start / 60_000) * 60_000, 'starting at the minute chosen');
  checkEqual(await item.locator('.boost-title').textContent(), BOOST_TITLE, 'the boost\'s title is shown as text');
  checkEqual(await item.getAttribute('data-boost'), boost.id, 'the page lists it under the node\'s id');
  await item.getByRole('button', { name: /^Annulla/ }).click();
  await page.locator(`.boost[data-boost="${boost.id}"] .badge`, { hasText: 'Annullato' }).waitFor({ timeout: UI_TIMEOUT_MS });
  listed = (await api(url, '/api/admin/superboost/list', { token })).scheduled_boosts;
  checkEqual(listed.find((b) => b.id === boost.id)?.cancelled, true, 'the boost cancelled in the page is cancelled on the node');

  // The x100 boost, started and stopped.
  await page.getByLabel('Durata (minuti)').fill('45');
  await page.getByLabel('Motivo').first().fill('Picco di vento');
  await page.getByRole('button', { name: 'Attiva x100' }).click();
  await page.locator('[data-field="x100-state"]', { hasText: /^Attiva$/ }).waitFor({ timeout: UI_TIMEOUT_MS });
  let x100 = (await api(url, '/api/admin/telemetry', { token })).super_boost_100x;
  check(x100.is_active && x100.reason === 'Picco di vento' && x100.remaining_sec > 44 * 60 && x100.remaining_sec <= 45 * 60,
    'the node runs the x100 boost for the 45 minutes asked', JSON.stringify(x100));
  await page.locator('.toast p', { hasText: 'attivata per 45 minuti' }).waitFor({ timeout: UI_TIMEOUT_MS });
  check(true, 'the page says so in the node\'s words');
  await page.getByRole('button', { name: 'Ferma la Super Spinta' }).click();
  await page.locator('[data-field="x100-state"]', { hasText: 'Non attiva' }).waitFor({ timeout: UI_TIMEOUT_MS });
  x100 = (await api(url, '/api/admin/telemetry', { token })).super_boost_100x;
  checkEqual(x100.is_active, false, 'stopped in the page, stopped on the node');

  // The token: in no storage, in no URL; logging out forgets it.
  const stored = await page.evaluate(() => ({ session: sessionStorage.length, local: localStorage.length, cookie: document.cookie }));
  checkEqual(JSON.stringify(stored), '{"session":0,"local":0,"cookie":""}', 'the console keeps nothing in the browser\'s storage');
  checkEqual(urls.filter((u) => u.includes('adm_tok_') || u.includes('token=')).length, 0, 'the token travels in no URL');
  await page.getByRole('button', { name: 'Esci' }).click();
  await page.getByLabel('Password master').waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await page.locator('[data-metric]').count(), 0, 'logging out leaves the console');
  await page.reload();
  await page.getByLabel('Password master').waitFor({ timeout: UI_TIMEOUT_MS });
  check(true, 'a reloaded console asks for the password again');
  console.expectClean('the console');
  await context.close();

  // The look on a phone.
  const phone = await newContext(browser, { profile: PHONE });
  const small = await phone.newPage();
  const watch = watchConsole(small);
  await small.goto(`${url}/admin`);
  await small.getByLabel('Password master').waitFor({ timeout: UI_TIMEOUT_MS });
  await screenshot(small, 'admin-login-phone');
  await login(small, password);
  await small.locator('[data-metric="metrics.total_players"] dd[data-value]').waitFor({ timeout: UI_TIMEOUT_MS });
  await small.locator('.chart canvas').first().waitFor({ timeout: UI_TIMEOUT_MS });
  await expectAccessible(small, 'the console on a phone');
  await screenshot(small, 'admin-console-phone');
  watch.expectClean('the console on a phone');
  await phone.close();
});
