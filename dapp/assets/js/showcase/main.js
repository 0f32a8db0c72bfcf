// The showcase (/showcase, /vetrina): what the chain and the game are, the
// chain added to a browser wallet with this node as its RPC and explorer,
// and the faucet of test RUZ.

import { apiPost, isOk } from '../api.js';
import { actionButton, field, h, mount, onSubmit, qs } from '../dom.js';
import { formatNumber } from '../format.js';
import { createNotifier, siteHeader } from '../layout.js';
import { networkData } from '../network.js';
import { addChain, discoverWallets, requestAccount, walletError } from '../wallet.js';
import { addressPath, canonicalAddress, isAddress } from '../explorer/routes.js';

// The faucet grants whole RUZ, at most this many per request.
const FAUCET_MAX_RUZ = 5000;
const FAUCET_DEFAULT_RUZ = 1000;

const notify = createNotifier(qs('#messages'));
qs('#site-header').replaceWith(siteHeader('/showcase'));

// --- the network --------------------------------------------------------------

// One discovery for the page (it waits for wallets to announce themselves).
let wallets = null;

function findWallets() {
  wallets ??= discoverWallets();
  return wallets;
}

async function offerWallets() {
  const place = qs('#wallet-action');
  const found = await findWallets();
  if (found.length === 0) {
    mount(place, h('p', { class: 'notice' }, 'Nessun wallet trovato in questo browser: installa un wallet come MetaMask, oppure aggiungi la rete a mano con i dati qui sopra.'));
    return;
  }
  const label = (wallet) => (found.length === 1 ? 'Aggiungi la rete al wallet' : `Aggiungi la rete a ${wallet.name}`);
  mount(place, h('div', { class: 'button-row' }, found.map((wallet) => actionButton(label(wallet), async () => {
    try {
      const on = await addChain(wallet.provider);
      notify(on ? 'Rozeve Network aggiunta e selezionata nel wallet.' : 'Rete aggiunta: selezionala nel wallet.', 'ok');
    } catch (error) {
      notify(walletError(error), 'error');
    }
  }))));
}

// --- the faucet ---------------------------------------------------------------

function faucetAnswer(answer, address) {
  if (!isOk(answer)) return h('p', { class: 'notice error', role: 'alert' }, String(answer.message ?? ''));
  const shown = String(answer.address ?? address);
  return h('div', { class: 'notice ok-notice', role: 'status' },
    h('p', {}, h('strong', {}, String(answer.message ?? '')), ': ',
      h('span', { 'data-field': 'granted' }, `${formatNumber(answer.amount)} RUZ`), ' a ', h('code', {}, shown), '.'),
    h('p', {}, h('a', { href: addressPath(canonicalAddress(shown)) }, 'Vedi il saldo nell\'esploratore')));
}

function faucet() {
  const result = h('div', { class: 'faucet-result', 'aria-live': 'polite' });
  const addressField = field('Indirizzo', {
    type: 'text', name: 'addr', required: true, autocomplete: 'off', spellcheck: 'false', inputmode: 'text',
    placeholder: '0x…', hint: 'Un indirizzo 0x con 40 cifre esadecimali, o un indirizzo RUZ.',
  });
  const addressInput = addressField.querySelector('input');
  const useWallet = actionButton('Usa l\'indirizzo del mio wallet', async () => {
    try {
      const [wallet] = await findWallets();
      addressInput.value = await requestAccount(wallet.provider);
    } catch (error) {
      notify(walletError(error), 'error');
    }
  }, { class: 'secondary small' });
  // Offered once a wallet is found.
  const walletRow = h('div', { class: 'button-row wallet-fill', hidden: true }, useWallet);
  findWallets().then((found) => { walletRow.hidden = found.length === 0; });
  const form = onSubmit(h('form', { class: 'faucet', 'aria-labelledby': 'titolo-faucet' },
    addressField,
    walletRow,
    field('RUZ da ricevere', {
      type: 'number', name: 'amt', min: 1, max: FAUCET_MAX_RUZ, step: 1, value: FAUCET_DEFAULT_RUZ, required: true,
      inputmode: 'numeric', hint: `RUZ interi, da 1 a ${formatNumber(FAUCET_MAX_RUZ)}. Ogni indirizzo può chiederne di nuovo dopo 2 secondi.`,
    }),
    h('button', { type: 'submit' }, 'Ricevi RUZ di prova')), async (values) => {
    const address = values.addr.trim();
    const amount = Number(values.amt);
    if (!isAddress(address)) {
      mount(result, h('p', { class: 'notice error', role: 'alert' }, 'Indirizzo non valido: serve un indirizzo 0x con 40 cifre esadecimali o un indirizzo RUZ.'));
      return;
    }
    if (!Number.isInteger(amount) || amount < 1 || amount > FAUCET_MAX_RUZ) {
      mount(result, h('p', { class: 'notice error', role: 'alert' }, `Scegli un numero intero di RUZ da 1 a ${formatNumber(FAUCET_MAX_RUZ)}.`));
      return;
    }
    mount(result);
    mount(result, faucetAnswer(await apiPost('/api/fund', { addr: address, amt: amount }), address));
  });
  return h('div', {}, form, result);
}

mount(qs('#network-data'), networkData());
mount(qs('#faucet'), faucet());
offerWallets();
