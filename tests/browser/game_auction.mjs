// Two players in two browsers run an auction to its end: the seller buys
// and lists a lot, the buyer finds it in the market and bids, the seller
// accepts, and each sees the result on their own page.
import { UI_TIMEOUT_MS, check, checkEqual, newContext, runBrowserSession, watchConsole } from './harness.mjs';
import { HOME, expectMessage, goTo, nextName, openGame, register, waitBalance } from './game_steps.mjs';

runBrowserSession('game_auction', async ({ url, browser }) => {
  const sellerContext = await newContext(browser, { geolocation: HOME });
  const buyerContext = await newContext(browser, { geolocation: { latitude: 45.07, longitude: 7.69, accuracy: 10 } });
  const seller = await sellerContext.newPage();
  const buyer = await buyerContext.newPage();
  const consoles = [watchConsole(seller), watchConsole(buyer)];

  await openGame(seller, url);
  await register(seller, nextName('vend'));
  await openGame(buyer, url);
  await register(buyer, nextName('comp'));

  // The seller's lot, listed at 10 WC.
  await seller.getByRole('button', { name: /Localizzami/ }).click();
  await seller.getByRole('button', { name: 'Il lotto dove sei' }).click();
  await seller.getByRole('button', { name: /Compra questo lotto/ }).click();
  await expectMessage(seller, 'Lotto 100 m2 acquistato', 'the seller buys');
  await seller.getByText('Metti il lotto all\'asta').click();
  await seller.getByLabel('Base d\'asta').fill('10');
  await seller.getByRole('button', { name: 'Metti all\'asta' }).click();
  await expectMessage(seller, 'Lotto messo all\'asta con successo in WC!', 'the seller lists');

  // The buyer finds it in the market and bids 20 WC.
  await goTo(buyer, 'mercato');
  await buyer.getByRole('button', { name: 'Vedi sulla mappa' }).first().waitFor({ timeout: UI_TIMEOUT_MS });
  checkEqual(await buyer.locator('.auction').count(), 1, 'the buyer\'s market lists the one auction');
  await buyer.getByRole('button', { name: 'Vedi sulla mappa' }).click();
  await buyer.getByRole('heading', { name: 'Offerta' }).waitFor({ timeout: UI_TIMEOUT_MS });
  await buyer.getByLabel('Importo').fill('20');
  await buyer.getByRole('button', { name: 'Fai un\'offerta' }).click();
  await expectMessage(buyer, 'Offerta di 20.00 WC registrata in Escrow come Miglior Offerta!', 'the buyer bids');
  checkEqual(await waitBalance(buyer, 'coins', '280 WC'), '280 WC', 'the bid is held from the buyer');

  // The seller sees the bid in the market and accepts it on the lot.
  await goTo(seller, 'mercato');
  await seller.locator('.auction', { hasText: 'migliore 20 WC' }).waitFor({ timeout: UI_TIMEOUT_MS });
  check(true, 'the seller\'s market shows the buyer\'s bid');
  await seller.getByRole('button', { name: 'Vedi sulla mappa' }).click();
  await seller.getByRole('button', { name: 'Accetta 20 WC' }).click();
  await expectMessage(seller, 'Vendita completata! Hai incassato 20.00 WC e trasferito la proprieta\' del lotto.', 'the seller accepts');
  checkEqual(await waitBalance(seller, 'coins', '270 WC'), '270 WC', 'the seller is paid');
  await seller.getByRole('button', { name: 'Chiudi il lotto' }).click();
  await goTo(seller, 'pannello');
  await seller.locator('[data-stat="parcels"] dd', { hasText: /^0$/ }).waitFor({ timeout: UI_TIMEOUT_MS });
  check(true, 'the seller\'s panel counts no lot');

  // The buyer owns it.
  await goTo(buyer, 'pannello');
  await buyer.locator('[data-stat="parcels"] dd', { hasText: /^1$/ }).waitFor({ timeout: UI_TIMEOUT_MS });
  check(true, 'the buyer\'s panel counts the lot');
  await goTo(buyer, 'mercato');
  await buyer.getByText('Nessun lotto in vendita né offerte aperte.').waitFor({ timeout: UI_TIMEOUT_MS });
  check(true, 'the auction is gone from the market');
  await goTo(buyer, 'mappa');
  await buyer.locator('#lot-sheet .facts div', { hasText: 'ProprietarioTu' }).waitFor({ timeout: UI_TIMEOUT_MS });
  check(true, 'the buyer\'s lot sheet names the buyer as the owner');
  consoles.forEach((c, i) => c.expectClean(i === 0 ? 'the seller\'s page' : 'the buyer\'s page'));
  await sellerContext.close();
  await buyerContext.close();
});
