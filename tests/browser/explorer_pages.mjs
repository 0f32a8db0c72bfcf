// The explorer against a chain that moves while it is open: a wallet
// transfer signed by ethers and a stake under the staker's wallet session
// appear on the open front page without a reload; the search lands on the
// transfer's page, its block and its sender, each showing the amounts the
// node holds; pasted links open cold; unknown records and hostile text are
// "not found" and plain text.
import { JsonRpcProvider, Wallet, parseEther } from 'ethers';

import {
  DESKTOP, PHONE, UI_TIMEOUT_MS, api, check, checkEqual, expectAccessible, inPage, newContext, pageModule,
  runBrowserSession, screenshot, step, watchConsole,
} from './harness.mjs';

const { parseLocation, searchPlan } = await pageModule('assets/js/explorer/routes.js');
// An amount as `page` writes it.
const ruz = async (page, atomic) => `${await inPage(page, 'assets/js/format.js', 'formatUnits', String(atomic), 6)} RUZ`;

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const UNKNOWN_HASH = `0x${'f'.repeat(64)}`;

// The routes and the search order, without a browser.
function checkRoutes() {
  const views = [
    ['/explorer', '', { view: 'home' }],
    ['/explorer/', '', { view: 'home' }],
    ['/explorer.html', '', { view: 'home' }],
    ['/tx/0xab', '', { view: 'tx', id: '0xab' }],
    ['/explorer/tx/0xab', '', { view: 'tx', id: '0xab' }],
    ['/explorer.html/block/7', '', { view: 'block', id: '7' }],
    ['/block/7/', '', { view: 'block', id: '7' }],
    ['/address/%3Cb%3E', '', { view: 'address', id: '<b>' }],
    ['/explorer/search', '?q=%2012%20', { view: 'search', query: '12' }],
    ['/explorer', '?q=abc', { view: 'search', query: 'abc' }],
    ['/tx/', '', { view: 'unknown', path: '/tx/' }],
    ['/tx/%E0%A4%A', '', { view: 'unknown', path: '/tx/%E0%A4%A' }],
    ['/', '', { view: 'unknown', path: '/' }],
    ['/game', '', { view: 'unknown', path: '/game' }],
  ];
  for (const [path, search, expected] of views) {
    checkEqual(JSON.stringify(parseLocation(path, search)), JSON.stringify(expected), `the explorer reads ${path}${search}`);
  }
  const hash = 'ab'.repeat(32);
  const plans = [
    [hash, ['tx', 'block']],
    [`0x${hash}`, ['tx', 'block']],
    ['42', ['block']],
    [`0x${'c'.repeat(40)}`, ['address']],
    [`RUZ${'d'.repeat(40)}`, ['address']],
    ['0xzerirorivi_reward_pool_vault', ['address']],
    ['due parole', []],
    [HOSTILE, []],
  ];
  for (const [text, tries] of plans) {
    checkEqual(searchPlan(text).tries.join(','), tries.join(','), `a search for ${text.slice(0, 20)} tries ${tries.join(', ') || 'nothing'}`);
  }
}

// The refresh's rules, in a page of the node, with the page's timers
// recorded instead of run: one run at a time, calls made meanwhile fold
// into one more run, the next planned when a run ends, none while hidden.
async function checkPoller(browser, url) {
  const context = await newContext(browser);
  const page = await context.newPage();
  await page.goto(`${url}/ads.txt`);
  const seen = await page.evaluate(async () => {
    const { visiblePoller } = await import('/assets/js/poll.js');
    let hidden = false;
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    const planned = [];
    window.setTimeout = (fn, ms) => { planned.push(ms); return 0; };
    let inFlight = 0;
    let most = 0;
    let runs = 0;
    const releases = [];
    const poller = visiblePoller(async () => {
      runs += 1;
      inFlight += 1;
      most = Math.max(most, inFlight);
      await new Promise((resolve) => releases.push(resolve));
      inFlight -= 1;
      return 50;
    }, 1000);
    poller.start(0);
    const first = poller.now();
    const burst = [poller.now(), poller.now(), poller.now()];
    releases.shift()();
    await first;
    await Promise.resolve();
    const duringBurst = { runs, most };
    releases.shift()();
    await Promise.all(burst);
    const afterBurst = { runs, planned: [...planned] };
    const third = poller.now();
    hidden = true;
    document.dispatchEvent(new Event('visibilitychange'));
    releases.shift()();
    await third;
    await poller.now();
    const whileHidden = { runs, planned: planned.length };
    hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
    await Promise.resolve();
    const shown = runs;
    poller.stop();
    releases.shift()();
    return { duringBurst, afterBurst, whileHidden, shown };
  });
  checkEqual(JSON.stringify(seen.duringBurst), '{"runs":2,"most":1}', 'calls during a run fold into one more run, never two at once');
  checkEqual(JSON.stringify(seen.afterBurst), '{"runs":2,"planned":[0,50,50]}', 'each run plans the next with the wait it answers');
  checkEqual(JSON.stringify(seen.whileHidden), '{"runs":3,"planned":3}', 'a hidden page runs nothing and plans nothing');
  checkEqual(seen.shown, 4, 'shown again, it runs at once');
  await context.close();
}

async function signIn(url, wallet) {
  const { challenge } = await api(url, '/api/auth/wallet/challenge', { addr: wallet.address });
  const signature = await wallet.signMessage(challenge);
  const login = await api(url, '/api/auth/wallet/login', { message: challenge, signature });
  checkEqual(login.status, 'ok', 'the staker signs in with the wallet');
  return login.session_token;
}

async function search(page, text) {
  const box = page.getByRole('searchbox', { name: 'Cerca nella catena' });
  await box.fill(text);
  await box.press('Enter');
}

async function heading(page, name) {
  await page.getByRole('heading', { level: 1, name, exact: true }).waitFor({ timeout: UI_TIMEOUT_MS });
}

runBrowserSession('explorer_pages', async ({ url, browser }) => {
  checkRoutes();
  await checkPoller(browser, url);

  const context = await newContext(browser, { profile: DESKTOP, permissions: ['clipboard-read', 'clipboard-write'] });
  const page = await context.newPage();
  const console = watchConsole(page);
  await page.goto(`${url}/explorer`);
  await page.locator('[data-stat="height"] dd').filter({ hasText: /^\d/ }).waitFor({ timeout: UI_TIMEOUT_MS });
  await page.evaluate(() => { window.__sameDocument = true; });

  // The chain moves while the page is open.
  const provider = new JsonRpcProvider(url, 202677, { cacheTimeout: -1 });
  const sender = new Wallet(Wallet.createRandom().privateKey, provider);
  await step(provider.getBalance(sender.address), 'the welcome credit');
  const recipient = Wallet.createRandom().address;
  const sent = await step(sender.sendTransaction({ to: recipient, value: parseEther('2.5') }), 'a transfer');
  await step(sent.wait(), 'its receipt');
  const token = await signIn(url, sender);
  const staked = await api(url, '/api/stake', { token, amt: 10 });
  checkEqual(staked.status, 'ok', 'the staker stakes 10 RUZ');
  const [stake] = await api(url, '/api/explorer/txs', { limit: 1 }, 'GET');
  checkEqual(stake.type, 'STAKE', 'the newest transaction is the stake');

  for (const [hash, what] of [[sent.hash, 'the transfer'], [stake.tx_hash, 'the stake']]) {
    const row = page.locator(`#ultime-transazioni li[data-tx="${hash}"]`);
    await row.waitFor({ timeout: UI_TIMEOUT_MS });
    check(true, `the open front page lists ${what} within its refresh`);
  }
  await page.locator(`#ultimi-blocchi li[data-block="${stake.block_index}"]`).waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await page.evaluate(() => window.__sameDocument === true), true, 'the lists grew without a reload');
  const stats = await api(url, '/api/explorer/stats', {}, 'GET');
  await page.locator('[data-stat="height"] dd', { hasText: new RegExp(`^${stats.block_height}$`) }).waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await page.locator('[data-stat="burned"] dd').textContent(), await ruz(page, stats.burned_atomic), 'the burned figure is the node\'s');
  await expectAccessible(page, 'the explorer\'s front page');
  await screenshot(page, 'explorer-home-desktop');

  // "/" goes to the search box.
  await page.locator('h1').click();
  await page.keyboard.press('/');
  checkEqual(await page.evaluate(() => document.activeElement?.id), 'cerca', '"/" focuses the search box');

  // The transfer's hash, its block's height, its sender: each lands on its page.
  const tx = await api(url, '/api/explorer/tx', { hash: sent.hash }, 'GET');
  await search(page, sent.hash.toUpperCase().replace('0X', '0x'));
  await page.waitForURL(`${url}/tx/${sent.hash}`, { timeout: UI_TIMEOUT_MS });
  await heading(page, 'Transazione');
  checkEqual(await page.locator('[data-field="amount"]').textContent(), await ruz(page, tx.amount_atomic), 'the transfer\'s page shows the amount the node holds');
  checkEqual(await page.locator('[data-field="fee"]').textContent(), await ruz(page, tx.fee_atomic), 'and the fee it paid');
  checkEqual(await page.locator('.fee-split td').allTextContents().then((t) => t.join(' | ')),
    (await Promise.all([tx.fee_treasury, tx.fee_incubator, tx.fee_validator, tx.fee_burn]
      .map((v) => ruz(page, Math.round(v * 1e6))))).join(' | '),
    'and the fee\'s split as the node gives it');
  checkEqual(await page.locator('time').first().getAttribute('datetime'), new Date(tx.timestamp * 1000).toISOString(),
    'the time is the transaction\'s');
  check(/^\((adesso|\d+ s fa|\d+ min fa)\)$/.test(await page.locator('.ago').first().textContent()), 'with how long ago');
  await page.getByRole('button', { name: 'Copia hash della transazione' }).click();
  checkEqual(await page.evaluate(() => navigator.clipboard.readText()), tx.tx_hash, 'the copy button copies the hash');
  await expectAccessible(page, 'a transaction\'s page');

  await search(page, String(tx.block_index));
  await page.waitForURL(`${url}/block/${tx.block_index}`, { timeout: UI_TIMEOUT_MS });
  await heading(page, `Blocco #${tx.block_index}`);
  await page.locator(`a[href$="/tx/${sent.hash}"]`).first().waitFor({ timeout: UI_TIMEOUT_MS });
  check(true, 'the block\'s page lists the transfer');
  await expectAccessible(page, 'a block\'s page');
  await page.getByRole('link', { name: `← Blocco #${tx.block_index - 1}` }).click();
  await heading(page, `Blocco #${tx.block_index - 1}`);
  checkEqual(page.url(), `${url}/block/${tx.block_index - 1}`, 'the previous block is a link to its page');
  await page.goBack();
  await heading(page, `Blocco #${tx.block_index}`);
  check(true, 'the browser\'s back button returns to the block');

  await search(page, sender.address);
  await page.waitForURL(`${url}/address/${sender.address.toLowerCase()}`, { timeout: UI_TIMEOUT_MS });
  await heading(page, 'Indirizzo');
  const account = await api(url, '/api/explorer/address', { addr: sender.address }, 'GET');
  checkEqual(await page.locator('[data-field="balance"]').textContent(), await ruz(page, account.balance_atomic), 'the sender\'s page shows the balance the node holds');
  checkEqual(await page.locator('[data-field="stake"]').textContent(), await ruz(page, account.staked_atomic), 'and its stake');
  checkEqual(await page.locator('[data-field="nonce"]').textContent(), String(account.nonce), 'and its nonce');
  for (const hash of [sent.hash, stake.tx_hash]) {
    checkEqual(await page.locator(`a[href$="/tx/${hash}"]`).count(), 1, `the sender's page lists ${hash.slice(0, 10)}…`);
  }
  await expectAccessible(page, 'an address\'s page');

  // What does not exist, and text that is not an address.
  await search(page, UNKNOWN_HASH);
  await heading(page, 'Non trovato');
  check(true, 'a search for an unknown hash says "Non trovato"');
  await search(page, HOSTILE);
  await heading(page, 'Non trovato');
  checkEqual(await page.locator('.not-found .query').textContent(), HOSTILE, 'a search with markup is shown as text');
  console.expectClean('the explorer, moving between its views');
  await context.close();

  // Links pasted in a new tab, on a phone and on a desktop.
  const cold = [
    ['tx', `/tx/${sent.hash}`, 'Transazione'],
    ['block', `/block/${tx.block_index}`, `Blocco #${tx.block_index}`],
    ['address', `/address/${recipient}`, 'Indirizzo'],
    ['not-found', `/tx/${UNKNOWN_HASH}`, 'Non trovato'],
    ['hostile', `/address/${encodeURIComponent(HOSTILE)}`, 'Non trovato'],
  ];
  for (const [label, profile] of [['phone', PHONE], ['desktop', DESKTOP]]) {
    const tab = await newContext(browser, { profile });
    const fresh = await tab.newPage();
    const watch = watchConsole(fresh);
    for (const [name, path, title] of cold) {
      await fresh.goto(`${url}${path}`);
      await heading(fresh, title);
      check(true, `${label}: ${path.slice(0, 30)} opened cold shows «${title}»`);
      if (name === 'address') {
        const received = await api(url, '/api/explorer/address', { addr: recipient }, 'GET');
        checkEqual(await fresh.locator('[data-field="balance"]').textContent(), await ruz(fresh, received.balance_atomic),
          `${label}: the recipient's page shows what it received`);
      }
      if (name === 'hostile') {
        const found = await fresh.evaluate(() => ({ pwned: window.__pwned ?? null, images: document.querySelectorAll('img[src="x"]').length }));
        checkEqual(JSON.stringify(found), '{"pwned":null,"images":0}', `${label}: markup in the URL runs nothing`);
      }
      await expectAccessible(fresh, `${label}: ${name}`);
      if (name !== 'hostile') await screenshot(fresh, `explorer-${name}-${label}`);
    }
    await fresh.goto(`${url}/explorer`);
    await fresh.locator('[data-stat="height"] dd').filter({ hasText: /^\d/ }).waitFor({ timeout: UI_TIMEOUT_MS });
    await fresh.locator(`#ultime-transazioni li[data-tx="${stake.tx_hash}"]`).waitFor({ timeout: UI_TIMEOUT_MS });
    await screenshot(fresh, `explorer-home-${label}`);
    watch.expectClean(`${label}: the explorer opened cold`);
    await tab.close();
  }
});
