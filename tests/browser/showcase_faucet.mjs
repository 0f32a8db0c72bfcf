// The showcase: its add-network button gives an injected wallet the node's
// own chain (0x317b5, RUZ with 18 decimals, this node as RPC and explorer)
// and switches to it; the faucet credits the wallet's address, which the
// explorer then shows, and the node's refusals are shown as it words them.
// Also: /vetrina is the same page, and ads.txt holds only comments or
// records.
import { Wallet } from 'ethers';

import {
  DESKTOP, PHONE, UI_TIMEOUT_MS, api, check, checkEqual, expectAccessible, inPage, newContext,
  runBrowserSession, screenshot, watchConsole,
} from './harness.mjs';


// A wallet extension's provider, announced by EIP-6963, that keeps every
// request it gets and knows a chain only once it was added.
function injectProvider({ address }) {
  const requests = [];
  const chains = new Set(['0x1']);
  let current = '0x1';
  const provider = {
    async request({ method, params = [] }) {
      requests.push({ method, params: JSON.parse(JSON.stringify(params)) });
      if (method === 'eth_requestAccounts' || method === 'eth_accounts') return [address];
      if (method === 'eth_chainId') return current;
      if (method === 'wallet_addEthereumChain') {
        chains.add(params[0].chainId);
        return null;
      }
      if (method === 'wallet_switchEthereumChain') {
        if (!chains.has(params[0].chainId)) throw Object.assign(new Error('Unrecognized chain ID'), { code: 4902 });
        current = params[0].chainId;
        return null;
      }
      throw Object.assign(new Error(`unsupported ${method}`), { code: 4200 });
    },
    on() {},
    removeListener() {},
  };
  window.__walletRequests = requests;
  const info = { uuid: 'vetrina-1', name: 'Wallet di prova', rdns: 'org.example.vetrina', icon: 'data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22/%3E' };
  const announce = () => window.dispatchEvent(new CustomEvent('eip6963:announceProvider', { detail: Object.freeze({ info, provider }) }));
  window.addEventListener('eip6963:requestProvider', announce);
  announce();
}

// Each line of an ads.txt is empty, a comment, or a record of three or four
// comma-separated fields, the third DIRECT or RESELLER.
function adsTxtLinesValid(text) {
  return text.split('\n').every((line) => {
    const content = line.replace(/#.*/, '').trim();
    if (content === '') return true;
    const fields = content.split(',').map((f) => f.trim());
    return (fields.length === 3 || fields.length === 4) && /^(DIRECT|RESELLER)$/i.test(fields[2]) && fields[0].includes('.');
  });
}

runBrowserSession('showcase_faucet', async ({ url, browser }) => {
  for (const file of ['/ads.txt', '/app-ads.txt']) {
    const response = await fetch(`${url}${file}`);
    const text = await response.text();
    checkEqual(`${response.status} ${response.headers.get('content-type')}`, '200 text/plain; charset=utf-8', `${file} is served as text`);
    check(adsTxtLinesValid(text), `${file} holds only comments and records`);
  }
  const alias = await fetch(`${url}/vetrina`);
  checkEqual(`${alias.status} ${(await alias.text()).includes('<title>Vetrina')}`, '200 true', '/vetrina is the showcase');

  const wallet = Wallet.createRandom();
  const context = await newContext(browser, { profile: DESKTOP });
  await context.addInitScript(injectProvider, { address: wallet.address });
  const page = await context.newPage();
  const console = watchConsole(page);
  await page.goto(`${url}/showcase`);
  await page.getByRole('heading', { level: 1, name: 'ZezozuRiziv e ZeriroRivi' }).waitFor({ timeout: UI_TIMEOUT_MS });
  for (const [name, href] of [['Gioca a ZeriroRivi', '/game'], ['Apri l\'esploratore', '/explorer']]) {
    checkEqual(new URL(await page.getByRole('link', { name }).getAttribute('href'), url).pathname, href, `the showcase links to ${href}`);
  }

  // The network, added and selected.
  await page.getByRole('button', { name: 'Aggiungi la rete al wallet' }).click();
  await page.locator('.toast p', { hasText: 'Rozeve Network aggiunta e selezionata nel wallet.' }).waitFor({ timeout: UI_TIMEOUT_MS });
  const requests = await page.evaluate(() => window.__walletRequests);
  const methods = requests.map((r) => r.method);
  const add = requests.find((r) => r.method === 'wallet_addEthereumChain')?.params[0];
  checkEqual(JSON.stringify(add), JSON.stringify({
    chainId: '0x317b5',
    chainName: 'Rozeve Network',
    nativeCurrency: { name: 'RUZ', symbol: 'RUZ', decimals: 18 },
    rpcUrls: [url],
    blockExplorerUrls: [`${url}/explorer`],
  }), 'the wallet is given chain 0x317b5, RUZ with 18 decimals, this node as RPC and its explorer');
  check(methods.indexOf('wallet_switchEthereumChain') > methods.indexOf('wallet_addEthereumChain'),
    'and is switched to it once added', methods.join(', '));
  const chainId = await (await fetch(add.rpcUrls[0], {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'eth_chainId', params: [] }),
  })).json();
  checkEqual(chainId.result, '0x317b5', 'the RPC URL given is a node of this chain');
  checkEqual(await page.locator('[data-field="rpc"]').textContent(), url, 'the page shows the same RPC URL');

  // The faucet, to the wallet's address.
  await page.getByRole('button', { name: 'Usa l\'indirizzo del mio wallet' }).click();
  const address = page.getByLabel('Indirizzo', { exact: true });
  await page.waitForFunction(() => document.querySelector('input[name=addr]').value !== '', null, { timeout: UI_TIMEOUT_MS });
  checkEqual(await address.inputValue(), wallet.address.toLowerCase(), 'the wallet\'s address fills the faucet');
  await page.getByLabel('RUZ da ricevere').fill('1234');
  await page.getByRole('button', { name: 'Ricevi RUZ di prova' }).click();
  const granted = page.locator('[data-field="granted"]');
  await granted.waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await granted.textContent(), '1234 RUZ', 'the faucet\'s answer is shown');
  await screenshot(page, 'showcase-faucet-granted-desktop');
  const explorerLink = await page.getByRole('link', { name: 'Vedi il saldo nell\'esploratore' }).getAttribute('href');
  await page.getByRole('button', { name: 'Ricevi RUZ di prova' }).click();
  const refusal = page.locator('.faucet-result [role="alert"]');
  await refusal.waitFor({ timeout: UI_TIMEOUT_MS });
  check((await refusal.textContent()).startsWith('Rate Limit Anti-Abuso attivo'), 'a second request at once is refused in the node\'s words',
    await refusal.textContent());

  // Amounts outside the faucet's limits never leave the page.
  await page.getByLabel('RUZ da ricevere').fill('6000');
  await page.getByRole('button', { name: 'Ricevi RUZ di prova' }).click();
  checkEqual(await page.getByLabel('RUZ da ricevere').evaluate((input) => input.validity.rangeOverflow), true,
    'more than 5000 RUZ is refused by the form');
  await page.getByLabel('RUZ da ricevere').fill('10');
  await address.fill('0x1234');
  await page.getByRole('button', { name: 'Ricevi RUZ di prova' }).click();
  await page.locator('.faucet-result [role="alert"]', { hasText: 'Indirizzo non valido' }).waitFor({ timeout: UI_TIMEOUT_MS });
  check(true, 'an address that is not one is refused before asking the node');
  await expectAccessible(page, 'the showcase');

  // The explorer shows the balance the faucet gave.
  await page.goto(explorerLink);
  checkEqual(page.url(), `${url}/address/${wallet.address.toLowerCase()}`, 'the answer links to the address in the explorer');
  await page.getByRole('heading', { level: 1, name: 'Indirizzo' }).waitFor({ timeout: UI_TIMEOUT_MS });
  const account = await api(url, '/api/explorer/address', { addr: wallet.address }, 'GET');
  checkEqual(account.balance_atomic, 1_234_000_000, 'the node holds the 1234 RUZ the faucet gave');
  checkEqual(await page.locator('[data-field="balance"]').textContent(),
    `${await inPage(page, 'assets/js/format.js', 'formatUnits', String(account.balance_atomic), 6)} RUZ`,
    'the explorer shows the balance the faucet gave');
  console.expectClean('the showcase with a wallet');
  await context.close();

  // Without a wallet, and the look at both sizes.
  for (const [label, profile] of [['phone', PHONE], ['desktop', DESKTOP]]) {
    const plain = await newContext(browser, { profile });
    const shown = await plain.newPage();
    const watch = watchConsole(shown);
    await shown.goto(`${url}/vetrina`);
    await shown.locator('#wallet-action .notice', { hasText: 'Nessun wallet trovato' }).waitFor({ timeout: UI_TIMEOUT_MS });
    check(true, `${label}: without a wallet the page says so and shows the data to type`);
    await expectAccessible(shown, `${label}: the showcase`);
    await screenshot(shown, `showcase-${label}`);
    await shown.locator('#titolo-faucet').scrollIntoViewIfNeeded();
    await screenshot(shown, `showcase-faucet-${label}`);
    watch.expectClean(`${label}: the showcase`);
    await plain.close();
  }
});
