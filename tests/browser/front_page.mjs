// The node's front page and what every page stands on: the files' types,
// a missing file's 404, a clean console, axe-core, and the shell that opens
// offline once the service worker has kept it.
import {
  DESKTOP, PHONE, UI_TIMEOUT_MS, check, checkEqual, expectAccessible, newContext, runBrowserSession,
  screenshot, watchConsole,
} from './harness.mjs';

const TYPES = [
  ['/', 'text/html; charset=utf-8'],
  ['/manifest.json', 'application/manifest+json; charset=utf-8'],
  ['/sw.js', 'application/javascript; charset=utf-8'],
  ['/assets/js/api.js', 'application/javascript; charset=utf-8'],
  ['/assets/css/base.css', 'text/css; charset=utf-8'],
  ['/assets/icons/icon.svg', 'image/svg+xml'],
  ['/assets/icons/icon-192.png', 'image/png'],
  ['/assets/vendor/leaflet-1.9.4/images/layers.png', 'image/png'],
  ['/assets/vendor/manifest.json', 'application/json; charset=utf-8'],
];

runBrowserSession('front_page', async ({ url, browser }) => {
  for (const [path, type] of TYPES) {
    const response = await fetch(`${url}${path}`);
    checkEqual(`${response.status} ${response.headers.get('content-type')}`, `200 ${type}`, `${path} is served as ${type}`);
  }
  const missing = await fetch(`${url}/assets/js/nothing.js`);
  checkEqual(`${missing.status} ${await missing.text()}`, '404 File non trovato.\n', 'a missing script is told 404');

  for (const [label, profile] of [['phone', PHONE], ['desktop', DESKTOP]]) {
    const context = await newContext(browser, { profile });
    const page = await context.newPage();
    const console = watchConsole(page);
    await page.goto(`${url}/`);
    await page.getByRole('heading', { name: 'Nodo ZezozuRiziv' }).waitFor({ timeout: UI_TIMEOUT_MS });
    await page.locator('[data-stat="height"]').filter({ hasText: /^\d/ }).waitFor({ timeout: UI_TIMEOUT_MS });
    checkEqual(await page.locator('[data-stat="players"]').textContent().then((t) => /^\d/.test(t)), true,
      `${label}: the front page shows the node's figures`);
    checkEqual(await page.locator('[data-field="rpc"]').textContent(), url, `${label}: the RPC URL is this node`);
    for (const [name, href] of [['Il gioco', '/game'], ["L'esploratore", '/explorer'], ['La vetrina', '/showcase']]) {
      checkEqual(await page.getByRole('link', { name, exact: true }).getAttribute('href'), href, `${label}: a link to ${href}`);
    }
    await expectAccessible(page, `${label} front page`);
    await screenshot(page, `front-page-${label}`);
    console.expectClean(`${label} front page`);
    await context.close();
  }

  // The shared modules' rules, run in the page that loads them.
  {
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(`${url}/`);
    const results = await page.evaluate(async () => {
      const { h, safeUrl, externalLink } = await import('/assets/js/dom.js');
      const { formatUnits, formatNumber, formatCountdown, formatDuration, shortAddress } = await import('/assets/js/format.js');
      const { latestOnly } = await import('/assets/js/api.js');
      const calls = [];
      const slow = latestOnly(async (n) => { calls.push(n); await new Promise((r) => setTimeout(r, 30)); });
      await Promise.all([slow(1), slow(2), slow(3), slow(4)]);
      // The trailing call has begun by now, or soon after: waited for, bounded.
      for (const deadline = Date.now() + 5_000; calls.length < 2 && Date.now() < deadline;) {
        await new Promise((r) => setTimeout(r, 5));
      }
      return {
        safe: ['https://a.it/x', 'http://b.it', 'javascript:alert(1)', ' JAVASCRIPT:alert(1)', 'data:text/html,x', '/relative', 'ftp://x', '']
          .map(safeUrl),
        hrefs: ['javascript:alert(1)', 'https://ok.it/', '/game'].map((href) => h('a', { href }, 'x').getAttribute('href')),
        external: externalLink('javascript:alert(1)', '<b>x</b>').outerHTML,
        text: h('p', {}, '<img src=x onerror=alert(1)>').innerHTML,
        units: [['12345500000', 6], ['1234500000', 6], ['0', 6], ['-5', 6], ['1000000000000000000', 18], ['123', 0], ['x', 6]].map(([u, d]) => formatUnits(u, d)),
        numbers: [formatNumber(12345.5, 2), formatNumber('x'), formatCountdown(65), formatCountdown(3723), formatDuration(3900), shortAddress('0x1234567890abcdef1234')],
        calls,
      };
    });
    checkEqual(JSON.stringify(results.safe), JSON.stringify(['https://a.it/x', 'http://b.it/', null, null, null, null, null, null]),
      'safeUrl keeps absolute http(s) URLs only');
    checkEqual(JSON.stringify(results.hrefs), JSON.stringify([null, 'https://ok.it/', `${url}/game`]), 'h() drops a javascript: href');
    checkEqual(results.external, '<span class="unsafe-link">&lt;b&gt;x&lt;/b&gt;</span>', 'an unsafe outside link is shown as text');
    checkEqual(results.text, '&lt;img src=x onerror=alert(1)&gt;', 'h() puts text in as text');
    checkEqual(JSON.stringify(results.units), JSON.stringify(['12.345,5', '1234,5', '0', '-0,000005', '1', '123', '–']), 'formatUnits is exact');
    checkEqual(JSON.stringify(results.numbers), JSON.stringify(['12.345,50', '–', '01:05', '1:02:03', '1 h 05 min', '0x1234…1234']),
      'numbers and times in Italian');
    checkEqual(JSON.stringify(results.calls), JSON.stringify([1, 4]), 'latestOnly keeps one call in flight and then the newest');
    await context.close();
  }

  // The shell offline: once the worker has kept it, the page opens without the node.
  const context = await newContext(browser, { serviceWorkers: 'allow' });
  const page = await context.newPage();
  const console = watchConsole(page);
  await page.goto(`${url}/`);
  await page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
  // The worker claims the page once it is active.
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: UI_TIMEOUT_MS });
  await context.setOffline(true);
  await page.reload();
  await page.getByRole('heading', { name: 'Nodo ZezozuRiziv' }).waitFor({ timeout: UI_TIMEOUT_MS });
  check(true, 'the front page opens offline from the worker\'s cache');
  const apiCached = await page.evaluate(async () => (await caches.keys()).length > 0 &&
    (await Promise.all((await caches.keys()).map(async (name) => (await (await caches.open(name)).keys())
      .some((request) => new URL(request.url).pathname.startsWith('/api/'))))).every((has) => !has));
  check(apiCached, 'no API answer is in the worker\'s cache');
  await context.setOffline(false);
  console.errors.length = 0;  // offline, the figures' requests fail by design
  await context.close();
});
