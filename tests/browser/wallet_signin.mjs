// A wallet signs in: an EIP-1193 provider injected in the page (announced
// by EIP-6963) whose personal_sign is done by ethers in the test, so the
// key never enters the page; the page adds the node's chain, signs the
// node's EIP-4361 challenge and plays with the session it gets. Before
// that, an e-mail account links a wallet (signed for, where the node asks).
import { Wallet, getBytes, toUtf8String } from 'ethers';

import { Skip, UI_TIMEOUT_MS, check, checkEqual, newContext, runBrowserSession, watchConsole } from './harness.mjs';
import { HOME, expectMessage, goTo, nextName, openGame, register, session, signedIn } from './game_steps.mjs';

// The provider as a wallet extension injects it.
function injectWallet({ address, name, uuid }) {
  const calls = [];
  const provider = {
    async request({ method, params = [] }) {
      calls.push(method);
      switch (method) {
        case 'eth_requestAccounts':
        case 'eth_accounts':
          return [address];
        case 'eth_chainId':
          return window.__walletChain ?? '0x1';
        case 'wallet_switchEthereumChain':
          if (window.__walletChain !== params[0]?.chainId) throw Object.assign(new Error('Unrecognized chain ID'), { code: 4902 });
          return null;
        case 'wallet_addEthereumChain':
          window.__walletChain = params[0]?.chainId;
          window.__walletAddedChain = params[0];
          return null;
        case 'personal_sign':
          if (String(params[1]).toLowerCase() !== address.toLowerCase()) throw Object.assign(new Error('wrong account'), { code: 4100 });
          return window.__walletSign(params[0]);
        default:
          throw Object.assign(new Error(`unsupported ${method}`), { code: 4200 });
      }
    },
    on() {},
    removeListener() {},
  };
  window.__walletCalls = calls;
  const info = { uuid, name, rdns: 'org.example.prova', icon: 'data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22/%3E' };
  const announce = () => window.dispatchEvent(new CustomEvent('eip6963:announceProvider', { detail: Object.freeze({ info, provider }) }));
  window.addEventListener('eip6963:requestProvider', announce);
  announce();
}

// A context with the wallet injected, and its page on the game.
async function walletPage(browser, url, wallet, signed) {
  const context = await newContext(browser, { geolocation: HOME });
  await context.exposeFunction('__walletSign', async (hexMessage) => {
    signed.push(toUtf8String(getBytes(hexMessage)));
    return wallet.signMessage(getBytes(hexMessage));
  });
  await context.addInitScript(injectWallet, { address: wallet.address, name: 'Portafoglio di prova', uuid: 'prova-1' });
  const page = await context.newPage();
  const console = watchConsole(page);
  await openGame(page, url);
  return { context, page, console };
}

runBrowserSession('wallet_signin', async ({ url, browser }) => {
  const withSignIn = !('jsonrpc' in await (await fetch(`${url}/api/auth/wallet/challenge`)).json());

  // An e-mail account links a wallet: its player moves to the wallet's address.
  {
    const wallet = Wallet.createRandom();
    const signed = [];
    const { context, page, console } = await walletPage(browser, url, wallet, signed);
    await register(page, nextName('legame'));
    await goTo(page, 'pannello');
    await page.getByRole('button', { name: 'Collega un wallet' }).click();
    await expectMessage(page, 'Wallet Web3 collegato al profilo con successo!', 'linking a wallet');
    checkEqual((await session(page)).user.wallet_address, wallet.address.toLowerCase(), 'the session now plays the wallet\'s address');
    await page.locator('section[aria-labelledby="account"] code', { hasText: wallet.address.toLowerCase() }).waitFor({ timeout: UI_TIMEOUT_MS });
    check(true, 'the panel shows the linked wallet as the game address');
    checkEqual(signed.length, withSignIn ? 1 : 0, withSignIn ? 'the wallet signed the node\'s challenge to be linked' : 'a node without wallet sign-in links on the session alone');
    console.expectClean('linking a wallet');
    await context.close();
  }
  if (!withSignIn) throw new Skip('this node has no wallet sign-in (/api/auth/wallet/challenge answers as the JSON-RPC)');

  const wallet = Wallet.createRandom();
  const signed = [];
  const { context, page, console } = await walletPage(browser, url, wallet, signed);

  await page.getByRole('button', { name: 'Accedi con il wallet' }).click();
  await signedIn(page);
  const { token, user } = await session(page);
  checkEqual(user.wallet_address.toLowerCase(), wallet.address.toLowerCase(), 'the session plays the wallet\'s address');
  check(token.startsWith('tok_'), 'the node gave a session token');
  const calls = await page.evaluate(() => window.__walletCalls);
  check(['eth_requestAccounts', 'wallet_switchEthereumChain', 'wallet_addEthereumChain', 'personal_sign'].every((m) => calls.includes(m)),
    'the page asked for the account, switched to the chain after adding it, and had the challenge signed', calls.join(', '));
  const added = await page.evaluate(() => window.__walletAddedChain);
  checkEqual(JSON.stringify([added.chainId, added.nativeCurrency.symbol, added.rpcUrls[0]]), JSON.stringify(['0x317b5', 'RUZ', url]),
    'the chain added is 202677 with this node as its RPC');
  check(signed.length === 1 && signed[0].includes(wallet.address) && signed[0].includes('Chain ID: 202677'),
    'what was signed is the node\'s EIP-4361 challenge for this address', signed[0]);

  // The session plays.
  await page.getByRole('button', { name: /Localizzami/ }).click();
  await page.getByRole('button', { name: 'Il lotto dove sei' }).click();
  await page.getByRole('button', { name: /Compra questo lotto/ }).click();
  await expectMessage(page, 'Lotto 100 m2 acquistato e registrato sul server!', 'the wallet\'s player buys');

  // Out, and in again with one more signature.
  await page.getByRole('button', { name: 'Chiudi il lotto' }).click();
  await goTo(page, 'pannello');
  await page.getByRole('button', { name: 'Esci' }).click();
  await page.getByRole('button', { name: 'Accedi con il wallet' }).waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await page.evaluate(() => sessionStorage.getItem('rozeve.session')), null, 'logging out forgets the session');
  await page.getByRole('button', { name: 'Accedi con il wallet' }).click();
  await signedIn(page);
  await goTo(page, 'pannello');
  await page.locator('[data-stat="parcels"] dd', { hasText: /^1$/ }).waitFor({ timeout: UI_TIMEOUT_MS });
  check(true, 'signed in again, the wallet\'s player still has its lot');
  checkEqual(signed.length, 2, 'each sign-in signed one fresh challenge');
  console.expectClean('the wallet sign-in');
  await context.close();
});
