// Browser wallets: discovery (EIP-6963, then window.ethereum), accounts,
// the node's chain, and signing of text messages (EIP-1193 personal_sign).
//
//   await discoverWallets()          -> [{ id, name, icon, provider }]
//   await requestAccount(provider)   -> lower-cased 0x address (eth_requestAccounts)
//   await ensureChain(provider)      -> true when the wallet is on 0x317b5
//   await addChain(provider)         -> the same, adding the chain first
//   await signMessage(provider, address, text) -> 0x signature (65 bytes)
//   await signChallenge(provider, address) -> { message, signature } for the
//       node's wallet sign-in, or { refused: answer } when the node gave none
//   walletError(error)               -> an Italian sentence for a refusal
//
// Every function throws only what the wallet threw; callers show
// walletError(error). The chain is added with this node as its RPC URL.

import { apiGet, isOk } from './api.js';

export const CHAIN_ID = 202677;
export const CHAIN_ID_HEX = '0x317b5';

export function chainParameters(origin = window.location.origin) {
  return {
    chainId: CHAIN_ID_HEX,
    chainName: 'Rozeve Network',
    nativeCurrency: { name: 'RUZ', symbol: 'RUZ', decimals: 18 },
    rpcUrls: [origin],
    blockExplorerUrls: [`${origin}/explorer`],
  };
}

// Providers announce themselves in answer to one request event; those
// that answer within the wait are listed, and window.ethereum when none does.
export function discoverWallets(waitMs = 400) {
  return new Promise((resolve) => {
    const found = new Map();
    const onAnnounce = (event) => {
      const { info, provider } = event.detail ?? {};
      if (!provider || typeof provider.request !== 'function') return;
      const id = String(info?.uuid ?? info?.rdns ?? found.size);
      found.set(id, { id, name: String(info?.name ?? 'Wallet'), icon: String(info?.icon ?? ''), provider });
    };
    window.addEventListener('eip6963:announceProvider', onAnnounce);
    window.dispatchEvent(new Event('eip6963:requestProvider'));
    setTimeout(() => {
      window.removeEventListener('eip6963:announceProvider', onAnnounce);
      const wallets = [...found.values()];
      if (wallets.length === 0 && window.ethereum && typeof window.ethereum.request === 'function') {
        wallets.push({ id: 'injected', name: 'Wallet del browser', icon: '', provider: window.ethereum });
      }
      resolve(wallets);
    }, waitMs);
  });
}

export async function requestAccount(provider) {
  const accounts = await provider.request({ method: 'eth_requestAccounts' });
  const address = Array.isArray(accounts) ? String(accounts[0] ?? '') : '';
  if (!/^0x[0-9a-fA-F]{40}$/.test(address)) throw new Error('Il wallet non ha fornito un indirizzo.');
  return address.toLowerCase();
}

// Wallets differ in the error they give for a chain they do not know, so
// any failure to switch is followed by an attempt to add it.
export async function ensureChain(provider) {
  try {
    await provider.request({ method: 'wallet_switchEthereumChain', params: [{ chainId: CHAIN_ID_HEX }] });
  } catch (switchError) {
    if (switchError?.code === 4001) throw switchError;
    await provider.request({ method: 'wallet_addEthereumChain', params: [chainParameters()] });
  }
  return onNodeChain(provider);
}

// Adds (or updates) the node's chain in the wallet, then selects it.
export async function addChain(provider) {
  await provider.request({ method: 'wallet_addEthereumChain', params: [chainParameters()] });
  await provider.request({ method: 'wallet_switchEthereumChain', params: [{ chainId: CHAIN_ID_HEX }] });
  return onNodeChain(provider);
}

async function onNodeChain(provider) {
  const current = await provider.request({ method: 'eth_chainId' }).catch(() => null);
  return typeof current === 'string' && current.toLowerCase() === CHAIN_ID_HEX;
}

function utf8Hex(text) {
  return `0x${[...new TextEncoder().encode(text)].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
}

export async function signMessage(provider, address, text) {
  const signature = await provider.request({ method: 'personal_sign', params: [utf8Hex(text), address] });
  if (typeof signature !== 'string' || !/^0x[0-9a-fA-F]{130}$/.test(signature)) {
    throw new Error('Firma non valida dal wallet.');
  }
  return signature;
}

// The node's sign-in text for the address, signed by the wallet.
export async function signChallenge(provider, address) {
  const answer = await apiGet('/api/auth/wallet/challenge', { addr: address });
  if (!isOk(answer) || typeof answer.challenge !== 'string') return { refused: answer };
  return { message: answer.challenge, signature: await signMessage(provider, address, answer.challenge) };
}

export function walletError(error) {
  if (error?.code === 4001) return 'Richiesta rifiutata nel wallet.';
  if (error?.code === -32002) return 'Il wallet ha già una richiesta aperta: controllalo.';
  const message = typeof error?.message === 'string' ? error.message : '';
  return message ? `Errore del wallet: ${message}` : 'Errore del wallet.';
}
