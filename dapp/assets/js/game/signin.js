// The sign-in screen: username or e-mail and password, registration, a
// browser wallet (the node's EIP-4361 challenge signed with personal_sign),
// and Google when the node has a client id.

import { apiPost } from '../api.js';
import { actionButton, field, h, mount, onSubmit } from '../dom.js';
import { tabs } from '../layout.js';
import { discoverWallets, ensureChain, requestAccount, signChallenge, walletError } from '../wallet.js';
import { enter, startGoogle } from './auth.js';
import { game } from './context.js';

// ---- Wallet

async function walletSignIn(wallet) {
  try {
    const address = await requestAccount(wallet.provider);
    await ensureChain(wallet.provider).catch((error) => game.notify(walletError(error), 'error'));
    const { refused, message, signature } = await signChallenge(wallet.provider, address);
    if (refused) {
      game.notify(refused.unavailable ? 'L\'accesso con il wallet non è attivo su questo nodo.' : refused.message, 'error');
      return;
    }
    enter(await apiPost('/api/auth/wallet/login', { message, signature }));
  } catch (error) {
    game.notify(walletError(error), 'error');
  }
}

// ---- The screen

export async function renderSignIn(container) {
  await game.featuresReady;
  const forms = h('div', { class: 'auth-forms' });
  const login = onSubmit(h('form', { class: 'auth-form', 'aria-label': 'Accedi' },
    field('Username o email', { name: 'identifier', autocomplete: 'username', required: true }),
    field('Password', { name: 'password', type: 'password', autocomplete: 'current-password', required: true }),
    h('button', { type: 'submit' }, 'Accedi')), async (values) => {
    enter(await apiPost('/api/auth/login', values));
  });
  const register = onSubmit(h('form', { class: 'auth-form', 'aria-label': 'Registrati' },
    field('Username', { name: 'username', autocomplete: 'username', required: true, minlength: 3, hint: 'Almeno 3 caratteri.' }),
    field('Email', { name: 'email', type: 'email', autocomplete: 'email', required: true }),
    field('Password', { name: 'password', type: 'password', autocomplete: 'new-password', required: true, minlength: 6, hint: 'Almeno 6 caratteri.' }),
    h('button', { type: 'submit' }, 'Crea l\'account')), async (values) => {
    enter(await apiPost('/api/auth/register', values));
  });
  mount(forms, login);

  const others = h('div', { class: 'auth-others' });
  const google = game.features.google
    ? h('button', { type: 'button', class: 'secondary', onClick: () => startGoogle(game.features.google.clientId) }, 'Accedi con Google')
    : null;
  const walletPlace = h('div', { class: 'button-row' }, h('span', { class: 'muted small' }, 'Cerco un wallet nel browser…'));
  mount(others, h('p', { class: 'divider' }, h('span', {}, 'oppure')), h('div', { class: 'button-row' }, google), walletPlace);

  discoverWallets().then((wallets) => {
    if (wallets.length === 0) {
      mount(walletPlace, h('span', { class: 'muted small' }, 'Con un wallet nel browser (come MetaMask) puoi accedere con la sua firma.'));
      return;
    }
    mount(walletPlace, wallets.map((wallet) => actionButton([
      wallet.icon ? h('img', { src: wallet.icon, alt: '', width: 20, height: 20 }) : null,
      wallets.length === 1 ? 'Accedi con il wallet' : `Accedi con ${wallet.name}`,
    ], () => walletSignIn(wallet), { class: 'secondary' })));
  });

  mount(container,
    h('div', { class: 'auth' },
      h('img', { class: 'auth-logo', src: '/assets/icons/icon.svg', alt: '', width: 72, height: 72 }),
      h('h1', {}, 'ZeriroRivi'),
      h('p', { class: 'lead' }, 'Compra lotti esagonali di 100 m² dove ti trovi, costruisci impianti rinnovabili e trasforma l\'energia in RUZ.'),
      h('div', { class: 'card' },
        tabs([{ id: 'accedi', label: 'Accedi' }, { id: 'registrati', label: 'Registrati' }],
          (id) => mount(forms, id === 'accedi' ? login : register), 'accedi', 'Accesso'),
        forms,
        others),
      h('p', { class: 'muted small' }, 'La posizione del telefono serve solo quando la chiedi tu, per comprare il lotto in cui ti trovi.')));
}
