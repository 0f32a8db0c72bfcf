// Signing in with a wallet (EIP-4361) and playing on that session, with
// ethers as the outside signer, against the real node; then everything a
// stranger may try with someone else's session or with a doctored message.
//
//   node wallet_sign_in.mjs <rozeve binary> <work dir>
//
// Exit status: 0 when every check passed, 1 when one failed, 77 when ethers
// cannot be loaded.

import { check, checkEqual, importClient, postForm, runSession } from './support.mjs';

const { ethers } = await importClient('ethers');

const player = new ethers.Wallet('0x' + '51'.repeat(32));
const stranger = new ethers.Wallet('0x' + '52'.repeat(32));
const validator = new ethers.Wallet('0x' + '53'.repeat(32));

const NO_SESSION = 'Sessione non valida: accedi di nuovo.';

async function challenge(url, wallet) {
  const answer = await postForm(url, '/api/auth/wallet/challenge', { addr: wallet.address });
  checkEqual(answer.status === 'ok' && answer.challenge !== undefined, true, `a challenge for ${wallet.address}`);
  return answer.challenge;
}

async function signIn(url, wallet) {
  const message = await challenge(url, wallet);
  const answer = await postForm(url, '/api/auth/wallet/login', { message, signature: await wallet.signMessage(message) });
  checkEqual(answer.user?.provider, 'wallet', `${wallet.address} signs in with its wallet`);
  return answer.session_token;
}

// A login the node must refuse: the message begins with `start`.
async function refused(url, message, signature, start, what) {
  const answer = await postForm(url, '/api/auth/wallet/login', { message, signature });
  check(answer.status === 'error' && answer.message?.startsWith(start) && answer.session_token === undefined,
    `refused: ${what}`, JSON.stringify(answer).slice(0, 300));
}

await runSession('wallet_sign_in', async ({ url }) => {
  // The message is EIP-4361 for this host, this wallet and chain 202677.
  const message = await challenge(url, player);
  const lines = message.split('\n');
  checkEqual(lines[0], `${new URL(url).host} wants you to sign in with your Ethereum account:`, 'domain line');
  checkEqual(lines[1], player.address, 'the wallet in its checksummed form');
  check(lines.includes('Chain ID: 202677') && lines.includes('Version: 1') && lines.includes(`URI: ${url}`),
    'chain id, version and URI lines', message);
  const issued = Date.parse(lines.find((l) => l.startsWith('Issued At: ')).slice(11));
  const expires = Date.parse(lines.find((l) => l.startsWith('Expiration Time: ')).slice(17));
  checkEqual(expires - issued, 5 * 60 * 1000, 'the message expires five minutes after it was issued');

  // Signed and played.
  const signature = await player.signMessage(message);
  const login = await postForm(url, '/api/auth/wallet/login', { message, signature });
  checkEqual(login.status, 'ok', 'login answered');
  checkEqual(login.user?.wallet_address, player.address.toLowerCase(), 'the session plays the wallet');
  const token = login.session_token;
  check(/^tok_w_[0-9a-f]{64}$/.test(token ?? ''), 'a session token', token);
  const buy = await postForm(url, '/api/game/buy', { token, key: '45.47020_9.20000', lat: '45.4702', lon: '9.2',
    user_lat: '45.47021', user_lon: '9.20001' });
  checkEqual(buy.message, 'Lotto 100 m2 acquistato e registrato sul server!', 'the wallet buys a lot');
  const build = await postForm(url, '/api/game/build', { token, addr: player.address, key: '45.47020_9.20000',
    type: 'wind' });
  checkEqual(build.coins, 170, 'and builds on it');
  const state = await postForm(url, '/api/game/state', { addr: player.address });
  checkEqual(state.parcels_count, 1, 'its state shows the lot');

  // What a stranger, or a doctored message, gets.
  await refused(url, message, signature, 'Richiesta di accesso sconosciuta, gia\' usata o scaduta',
    'a nonce used once already');
  const fresh = await challenge(url, player);
  const expired = fresh.replace(/Expiration Time: .*/, 'Expiration Time: 2020-01-01T00:00:00.000Z');
  await refused(url, expired, await player.signMessage(expired), 'Messaggio di accesso scaduto', 'an expired message');
  await refused(url, fresh, await stranger.signMessage(fresh), 'La firma non e\' del wallet nominato',
    'a message signed by another key');
  const otherChain = fresh.replace('Chain ID: 202677', 'Chain ID: 1');
  await refused(url, otherChain, await player.signMessage(otherChain), 'Il messaggio e\' per un\'altra rete',
    'a message for another chain');
  const otherAddress = fresh.replace(player.address, stranger.address);
  await refused(url, otherAddress, await player.signMessage(otherAddress), 'La firma non e\' del wallet nominato',
    'a message whose address is not the signer');
  const good = await player.signMessage(fresh);
  await refused(url, fresh, good.slice(0, -1), 'Firma non valida', 'a signature of odd length');
  await refused(url, fresh, good.slice(0, -2) + '1d', 'Firma non valida', 'a signature with v = 29');
  await refused(url, fresh, 'ciao', 'Firma non valida', 'a signature that is no hex');
  const noNonce = fresh.replace(/\nNonce: .*/, '');
  await refused(url, noNonce, await player.signMessage(noNonce), 'Messaggio di accesso incompleto',
    'a message with a missing line');
  await refused(url, 'x'.repeat(200_000), good, 'Messaggio di accesso troppo lungo', 'a message of 200 KB');
  // None of those used the challenge up.
  const second = await postForm(url, '/api/auth/wallet/login', { message: fresh, signature: good });
  check(/^tok_w_/.test(second.session_token ?? ''), 'the challenge still signs in after the refusals');
  const reused = await postForm(url, '/api/game/card/draw', { token });
  checkEqual(reused.message, NO_SESSION, 'a second sign-in ends the first session');

  // A megabyte is refused whole, whatever it carries.
  for (const [what, form] of [['a token', { token: 'a'.repeat(1 << 20) }],
    ['a message', { message: 'b'.repeat(1 << 20), signature: good }]]) {
    const path = what === 'a token' ? '/api/game/card/draw' : '/api/auth/wallet/login';
    const answer = await postForm(url, path, form);
    check(answer.http === 413 && answer.message?.startsWith('Richiesta troppo grande'), `${what} of 1 MB is refused`,
      JSON.stringify(answer).slice(0, 200));
  }

  // Stakes move on their owner's word only: the node's validator keeps its own.
  const funded = await postForm(url, '/api/fund', { addr: validator.address, amt: '2000' });
  checkEqual(funded.status, 'ok', 'the validator is funded by the faucet');
  const validatorToken = await signIn(url, validator);
  const staked = await postForm(url, '/api/stake', { token: validatorToken, amt: '1000' });
  checkEqual(staked.staked, 1000, 'the validator stakes its 1,000 RUZ itself');
  const strangerToken = await signIn(url, stranger);
  for (const path of ['/api/unstake', '/api/stake']) {
    checkEqual((await postForm(url, path, { addr: validator.address, amt: '1000' })).message, NO_SESSION,
      `${path} of the validator without a session`);
    const named = await postForm(url, path, { token: strangerToken, addr: validator.address, amt: '1000' });
    check(named.status === 'error' && named.message?.startsWith('Sessione non valida per questo giocatore'),
      `${path} of the validator with a stranger's session`, JSON.stringify(named));
  }
  const info = await postForm(url, '/api/info', { addr: validator.address });
  checkEqual(info.user_stake, 1000, 'the validator keeps its stake');
  checkEqual(info.user_balance, 1000, 'and its balance');
}, ['--validator', validator.address]);
