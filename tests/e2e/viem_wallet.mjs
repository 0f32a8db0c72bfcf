// A wallet user's session against the real node with viem 2: a local
// account signs, every fee is left to viem's defaults.
//
//   node viem_wallet.mjs <rozeve binary> <work dir>
//
// Exit status: 0 when every check passed, 1 when one failed, 77 when viem
// cannot be loaded.

import {
  CHAIN_ID, DECIMALS, EMPTY_BLOOM, RUZ, TOKEN, check, checkEqual, expectRpcError, importClient, runSession, step,
} from './support.mjs';

const viem = await importClient('viem');
const { privateKeyToAccount } = await importClient('viem/accounts');
const { createPublicClient, createWalletClient, defineChain, http, parseEther, parseGwei } = viem;

// Keys of this session alone: a fresh data directory knows none of them.
const KEY_SENDER = '0x' + '51'.repeat(32);
// Only ever receives: its balance is first read after a transfer reached it.
const RECIPIENT = '0x' + 'd1d1'.repeat(10);
// Never asked about but at past blocks: the welcome credit must not reach it.
const FRESH = '0x' + 'f5e6'.repeat(10);
// A client polls for new blocks this often (viem's default is 4 s).
const POLLING_MS = 100;

// What viem keeps of the node's JSON-RPC error.
const viemError = (error) => ({
  codes: [error.code, error.cause?.code],
  texts: [error.details, error.message, error.cause?.details],
});

async function session({ url }) {
  const chain = defineChain({
    id: CHAIN_ID,
    name: 'ZezozuRiziv',
    nativeCurrency: { name: 'RUZ', symbol: 'RUZ', decimals: 18 },
    rpcUrls: { default: { http: [url] } },
  });
  const account = privateKeyToAccount(KEY_SENDER);
  const reader = createPublicClient({ chain, transport: http(url), pollingInterval: POLLING_MS });
  // The same reads sent as JSON-RPC batches.
  const batching = createPublicClient({ chain, transport: http(url, { batch: true }),
    pollingInterval: POLLING_MS });
  const wallet = createWalletClient({ account, chain, transport: http(url), pollingInterval: POLLING_MS });
  const sender = account.address;

  console.log('1. network');
  checkEqual(await step(reader.getChainId(), 'getChainId'), CHAIN_ID, 'chain id');
  checkEqual(await step(reader.getBlockNumber(), 'getBlockNumber'), 0n, 'height of a new chain');
  const latest = await step(reader.getBlock(), 'getBlock');
  checkEqual(latest.baseFeePerGas, parseGwei('1'), 'the latest block carries a base fee of 1 gwei');

  console.log('2. welcome credit');
  checkEqual(await step(reader.getBalance({ address: sender }), 'getBalance'), 100n * RUZ,
    'a new wallet holds 100 RUZ');

  console.log('3. fees');
  const fees = await step(reader.estimateFeesPerGas(), 'estimateFeesPerGas');
  // viem: the priority fee the node quotes, plus the base fee times 1.2.
  checkEqual(fees.maxPriorityFeePerGas, parseGwei('1'), 'maxPriorityFeePerGas');
  checkEqual(fees.maxFeePerGas, parseGwei('2.2'), 'maxFeePerGas');

  console.log('4. a transfer with the default fee settings');
  const dynamicHash = await step(wallet.sendTransaction({ to: RECIPIENT, value: parseEther('1') }),
    'sendTransaction');
  const dynamicReceipt = await step(reader.waitForTransactionReceipt({ hash: dynamicHash }),
    'waitForTransactionReceipt');
  checkEqual(dynamicReceipt.status, 'success', 'receipt status');
  checkEqual(dynamicReceipt.blockNumber, 1n, 'receipt block number');
  checkEqual(dynamicReceipt.transactionHash, dynamicHash, 'receipt hash');
  checkEqual(dynamicReceipt.from, sender.toLowerCase(), 'receipt from');
  // The node charges no gas: gas used times the effective price is the fee
  // the transfer paid out of its amount, 2%.
  checkEqual(dynamicReceipt.gasUsed * dynamicReceipt.effectiveGasPrice, parseEther('0.02'),
    'the receipt\'s fee is the fee paid');
  checkEqual(dynamicReceipt.type, 'eip1559', 'the receipt\'s type');
  checkEqual(dynamicReceipt.logsBloom, EMPTY_BLOOM, 'the receipt\'s logsBloom');
  const listed = await step(reader.getBlock({ blockNumber: 1n }), 'getBlock 1');
  checkEqual(JSON.stringify(listed.transactions), JSON.stringify([dynamicHash]), 'block 1 lists the transfer');
  checkEqual(listed.logsBloom, EMPTY_BLOOM, 'the block\'s logsBloom');
  const full = await step(reader.getBlock({ blockNumber: 1n, includeTransactions: true }),
    'getBlock 1 with transactions');
  checkEqual(full.transactions[0]?.hash, dynamicHash, 'the block\'s transaction object');
  checkEqual(full.transactions[0]?.from, sender.toLowerCase(), 'the block\'s transaction from');
  checkEqual(full.transactions[0]?.to, RECIPIENT, 'the block\'s transaction to');
  const dynamic = await step(reader.getTransaction({ hash: dynamicHash }), 'getTransaction');
  checkEqual(dynamic.type, 'eip1559', 'viem chose a dynamic-fee (type 2) transfer');
  checkEqual(dynamic.from, sender.toLowerCase(), 'getTransaction from is the signer');
  checkEqual(dynamic.to, RECIPIENT, 'getTransaction to');
  checkEqual(dynamic.blockNumber, 1n, 'getTransaction block number');
  checkEqual(dynamic.nonce, 0, 'getTransaction nonce');

  console.log('5. a legacy transfer');
  const legacyHash = await step(wallet.sendTransaction({ to: RECIPIENT, value: parseEther('1'),
    type: 'legacy' }), 'sendTransaction legacy');
  const legacyReceipt = await step(reader.waitForTransactionReceipt({ hash: legacyHash }),
    'waitForTransactionReceipt legacy');
  checkEqual(legacyReceipt.status, 'success', 'legacy receipt status');
  checkEqual(legacyReceipt.blockNumber, 2n, 'legacy receipt block number');
  const legacy = await step(reader.getTransaction({ hash: legacyHash }), 'getTransaction legacy');
  checkEqual(legacy.type, 'legacy', 'the legacy transfer is legacy');
  checkEqual(legacy.from, sender.toLowerCase(), 'legacy from is the signer');
  checkEqual(legacy.chainId, CHAIN_ID, 'legacy chain id (EIP-155)');
  const latestBlock = await step(reader.getBlock(), 'getBlock latest');
  checkEqual(JSON.stringify(latestBlock.transactions), JSON.stringify([legacyHash]),
    'the latest block lists the legacy transfer');

  console.log('6. a transfer below the smallest amount');
  // 1,000 atomic units (0.001 RUZ): the fee would not be below the amount.
  try {
    const hash = await step(wallet.sendTransaction({ to: RECIPIENT, value: parseEther('0.001') }),
      'sendTransaction 0.001 RUZ');
    check(false, 'a transfer of 0.001 RUZ is refused', `accepted as ${hash}`);
  } catch (error) {
    check(String(error.details ?? error.message).includes('Importo minimo: 0.001001 RUZ'),
      'a transfer of 0.001 RUZ is refused with the smallest amount', error.details ?? error.message);
  }

  console.log('7. balances afterwards');
  // Each transfer: 1 RUZ out, 0.98 in; with no staked validator the sender
  // gets the validator's 0.4% back.
  checkEqual(await step(reader.getBalance({ address: RECIPIENT }), 'getBalance'), parseEther('1.96'),
    'the recipient got both transfers less the 2% fee');
  checkEqual(await step(reader.getBalance({ address: sender }), 'getBalance'), parseEther('98.008'),
    'the sender paid both transfers');
  checkEqual(await step(reader.getTransactionCount({ address: sender }), 'getTransactionCount'), 2,
    'the sender\'s nonce');
  const [height, balance, count] = await step(Promise.all([
    batching.getBlockNumber({ cacheTime: 0 }),
    batching.getBalance({ address: RECIPIENT }),
    batching.getTransactionCount({ address: sender }),
  ]), 'batched reads');
  check(height === 2n && balance === parseEther('1.96') && count === 2, 'the same reads in one batch',
    `height ${height}, balance ${balance}, nonce ${count}`);

  console.log('8. accounts at past blocks');
  // By hand: the welcome came after block 0, blocks 1 and 2 are the
  // transfers (0.996 each, the validator share back).
  for (const [blockNumber, balance, nonce] of [[0n, '100', 0], [1n, '99.004', 1], [2n, '98.008', 2]]) {
    checkEqual(await step(reader.getBalance({ address: sender, blockNumber }), 'getBalance at a block'),
      parseEther(balance), `the sender's balance at block ${blockNumber}`);
    checkEqual(await step(reader.getTransactionCount({ address: sender, blockNumber }),
      'getTransactionCount at a block'), nonce, `the sender's nonce at block ${blockNumber}`);
  }
  checkEqual(await step(reader.getBalance({ address: FRESH, blockNumber: 0n }), 'getBalance(fresh, 0)'), 0n,
    'a new wallet at block 0 holds nothing');
  const held = await step(reader.call({ to: TOKEN, data: '0x70a08231' + FRESH.slice(2).padStart(64, '0') }),
    'balanceOf the new wallet');
  checkEqual(BigInt(held.data), 0n, 'a question about a past block credits nothing');
  await expectRpcError(viemError, reader.getBalance({ address: FRESH, blockNumber: 3n }), -32602, 'inesistente',
    'a balance past the last block');

  console.log('9. fee history');
  // Four blocks asked of a chain of three: all three.
  const history = await step(reader.getFeeHistory({ blockCount: 4, rewardPercentiles: [25, 50, 75] }),
    'getFeeHistory');
  checkEqual(history.oldestBlock, 0n, 'oldestBlock');
  checkEqual(history.baseFeePerGas.length, 4, 'one base fee more than blocks');
  checkEqual(history.gasUsedRatio.length, 3, 'a gas ratio per block');
  check(history.reward.length === 3 && history.reward.every((row) => row.length === 3 &&
    row.every((fee) => fee === parseGwei('1'))), 'a row of three rewards per block',
  JSON.stringify(history.reward, (k, v) => typeof v === 'bigint' ? String(v) : v));

  console.log('10. eth_call and unknown methods');
  checkEqual((await step(reader.call({ to: TOKEN, data: DECIMALS }), 'eth_call decimals')).data,
    '0x' + '12'.padStart(64, '0'), 'the token answers decimals');
  checkEqual((await step(reader.call({ to: RECIPIENT, data: DECIMALS }), 'eth_call elsewhere')).data,
    undefined, 'another address runs no code');
  await expectRpcError(viemError, reader.getLogs(), -32601, 'Metodo non trovato', 'getLogs');
}

await runSession('viem_wallet', session);
