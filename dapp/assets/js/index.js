// The node's front page: live figures, the network's data for a wallet.
import { apiGet, isOk } from './api.js';
import { actionButton, h, mount, qs } from './dom.js';
import { formatNumber } from './format.js';
import { createNotifier, registerServiceWorker, siteHeader } from './layout.js';
import { networkData } from './network.js';
import { discoverWallets, ensureChain, walletError } from './wallet.js';

const notify = createNotifier(qs('#messages'));
qs('#site-header').replaceWith(siteHeader('/'));
mount(qs('#network-data'), networkData());

function show(name, text) {
  const cell = qs(`[data-stat="${name}"]`);
  if (cell) cell.textContent = text;
}

async function loadFigures() {
  const [chain, game] = await Promise.all([apiGet('/api/explorer/stats'), apiGet('/api/game/leaderboard')]);
  if (typeof chain.block_height === 'number') {
    show('height', formatNumber(chain.block_height));
    show('txs', formatNumber(chain.total_txs));
    show('supply', formatNumber(chain.total_supply, 0));
  }
  if (isOk(game)) {
    show('players', formatNumber(game.total_players));
    show('parcels', formatNumber(game.total_parcels));
  }
  const failed = [chain, game].find((answer) => answer.status === 'error');
  qs('#stats-note').textContent = failed ? failed.message : '';
}

async function offerWallet() {
  const wallets = await discoverWallets();
  const place = qs('#wallet-action');
  if (wallets.length === 0) {
    mount(place, h('p', { class: 'muted small' }, 'Nessun wallet trovato in questo browser: inserisci i dati qui sopra a mano.'));
    return;
  }
  mount(place, h('div', { class: 'button-row' }, wallets.map((wallet) => actionButton(`Aggiungi la rete a ${wallet.name}`, async () => {
    try {
      const on = await ensureChain(wallet.provider);
      notify(on ? 'Rete Rozeve attiva nel wallet.' : 'Rete aggiunta: selezionala nel wallet.', 'ok');
    } catch (error) {
      notify(walletError(error), 'error');
    }
  }, { class: 'secondary' }))));
}

loadFigures();
offerWallet();
window.addEventListener('load', registerServiceWorker);
