// The README's nginx configuration in front of a node, as written there but
// for its name, ports and certificate paths: a self-signed certificate made
// here, Debian's nginx, and a phone that opens the game by name over HTTPS
// (where the browser gives it a position), is sent there from plain HTTP,
// and plays through it; the same page over plain HTTP by name gets no
// position and says why.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import {
  HOST, SOURCE_DIR, Skip, UI_TIMEOUT_MS, check, checkEqual, freePorts, launchBrowser, newContext,
  runNodeSession, watchConsole, withTimeout,
} from './harness.mjs';
import { HOME, expectMessage, nextName, openGame, register } from './game_steps.mjs';

const NAME = 'gioco.test';
const NGINX = '/usr/sbin/nginx';

// The one ```nginx block of the README.
function readmeConfiguration() {
  const readme = fs.readFileSync(path.join(SOURCE_DIR, 'README.md'), 'utf8');
  const blocks = [...readme.matchAll(/^```nginx\n([\s\S]*?)^```$/gm)];
  checkEqual(blocks.length, 1, 'the README holds one nginx configuration');
  return blocks[0][1];
}

// Each change must find its text exactly once: a README that no longer
// reads so fails here instead of being tested half.
function adapt(text, changes) {
  let out = text;
  for (const [from, to] of changes) {
    const count = out.split(from).length - 1;
    checkEqual(count, 1, `the README's configuration holds «${from.trim()}» once`);
    out = out.split(from).join(to);
  }
  return out;
}

function waitForPort(port, ms) {
  const deadline = Date.now() + ms;
  return new Promise((resolve, reject) => {
    const attempt = () => {
      const socket = net.connect(port, HOST, () => { socket.destroy(); resolve(); });
      socket.on('error', () => {
        socket.destroy();
        if (Date.now() > deadline) reject(new Error(`nothing listens on ${port}`));
        else setTimeout(attempt, 50);
      });
    };
    attempt();
  });
}

runNodeSession('nginx_front', async ({ port, home }) => {
  if (!fs.existsSync(NGINX)) throw new Skip(`no nginx at ${NGINX} (apt-get install nginx)`);
  const dir = path.join(home, 'nginx');
  fs.mkdirSync(path.join(dir, 'temp'), { recursive: true });
  fs.chmodSync(path.join(dir, 'temp'), 0o777);

  // A certificate for the name, and its public key's hash for Chromium to trust.
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '2',
    '-subj', `/CN=${NAME}`, '-addext', `subjectAltName=DNS:${NAME}`], { stdio: 'ignore' });
  const spki = execFileSync('sh', ['-c',
    `openssl x509 -in '${cert}' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64`]).toString().trim();

  const [tlsPort, httpPort] = await freePorts(2);
  const site = adapt(readmeConfiguration(), [
    ['    listen 80;\n', `    listen ${HOST}:${httpPort};\n`],
    ['    listen [::]:80;\n', ''],
    ['    listen 443 ssl http2;\n', `    listen ${HOST}:${tlsPort} ssl http2;\n`],
    ['    listen [::]:443 ssl http2;\n', ''],
    ['return 301 https://$host$request_uri;', `return 301 https://$host:${tlsPort}$request_uri;`],
    ['/etc/letsencrypt/live/gioco.example.org/fullchain.pem', cert],
    ['/etc/letsencrypt/live/gioco.example.org/privkey.pem', key],
    ['proxy_pass http://127.0.0.1:8545;', `proxy_pass http://127.0.0.1:${port};`],
  ]).replaceAll('gioco.example.org', NAME);
  const temp = (name) => `${name}_temp_path ${path.join(dir, 'temp', name)};`;
  fs.writeFileSync(path.join(dir, 'nginx.conf'), [
    ...(process.getuid?.() === 0 ? ['user root;'] : []),
    'worker_processes 1;',
    `pid ${path.join(dir, 'nginx.pid')};`,
    `error_log ${path.join(dir, 'error.log')};`,
    'events { worker_connections 256; }',
    'http {',
    `  access_log ${path.join(dir, 'access.log')};`,
    `  ${temp('client_body')} ${temp('proxy')} ${temp('fastcgi')} ${temp('uwsgi')} ${temp('scgi')}`,
    site,
    '}',
  ].join('\n'));

  const nginx = spawn(NGINX, ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-g', 'daemon off;'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let nginxOutput = '';
  nginx.stdout.on('data', (chunk) => { nginxOutput += chunk; });
  nginx.stderr.on('data', (chunk) => { nginxOutput += chunk; });
  const browser = await launchBrowser([`--host-resolver-rules=MAP ${NAME} ${HOST}`, `--ignore-certificate-errors-spki-list=${spki}`]);
  try {
    await waitForPort(tlsPort, 10_000).catch((error) => { throw new Error(`${error.message}: ${nginxOutput}`); });
    const context = await newContext(browser, { geolocation: HOME, allowHosts: [NAME] });
    const page = await context.newPage();
    const console = watchConsole(page);

    // Plain HTTP is sent to HTTPS.
    await page.goto(`http://${NAME}:${httpPort}/game`);
    checkEqual(page.url(), `https://${NAME}:${tlsPort}/game`, 'plain HTTP is sent to the HTTPS address');
    checkEqual(await page.evaluate(() => window.isSecureContext), true, 'over HTTPS the page is a secure context');
    const gzip = await page.evaluate(async () => (await fetch('/assets/vendor/leaflet-1.9.4/leaflet.js')).headers.get('content-encoding'));
    checkEqual(gzip, 'gzip', 'scripts travel compressed');

    await openGame(page, `https://${NAME}:${tlsPort}`);
    await register(page, nextName('tls'));
    await page.getByRole('button', { name: /Localizzami/ }).click();
    await page.locator('#accuracy', { hasText: 'Precisione' }).waitFor({ timeout: UI_TIMEOUT_MS });
    check(true, 'through the front the browser gives the page its position');
    await page.getByRole('button', { name: 'Il lotto dove sei' }).click();
    await page.getByRole('button', { name: /Compra questo lotto/ }).click();
    await expectMessage(page, 'Lotto 100 m2 acquistato e registrato sul server!', 'buying through the TLS front');

    const wire = await page.evaluate(async () => {
      const rpc = await (await fetch('/', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'eth_chainId', params: [] }) })).json();
      const challenge = await (await fetch('/api/auth/wallet/challenge?addr=0x52908400098527886E0F7030069857D2E4169EE7')).json();
      return { chain: rpc.result, challenge: challenge.challenge ?? challenge.message ?? '' };
    });
    checkEqual(wire.chain, '0x317b5', 'a wallet\'s JSON-RPC passes the front');
    if (!wire.challenge.includes('jsonrpc')) {
      check(wire.challenge.startsWith(`${NAME}:${tlsPort} `) && wire.challenge.includes(`URI: https://${NAME}:${tlsPort}`),
        'a wallet\'s sign-in message names the HTTPS address the player opened', wire.challenge.split('\n').slice(0, 1).join(''));
    }
    console.expectClean('the game through the TLS front');
    await context.close();

    // The node by name over plain HTTP: no position, and the page says why.
    const plain = await newContext(browser, { geolocation: HOME, allowHosts: [NAME] });
    const plainPage = await plain.newPage();
    await openGame(plainPage, `http://${NAME}:${port}`);
    checkEqual(await plainPage.evaluate(() => window.isSecureContext), false, 'over plain HTTP by name the page is not a secure context');
    await register(plainPage, nextName('http'));
    await plainPage.getByRole('button', { name: /Localizzami/ }).click();
    await expectMessage(plainPage, 'Il browser dà la posizione solo su HTTPS', 'locating over plain HTTP');
    await plain.close();
  } finally {
    await browser.close();
    nginx.kill('SIGQUIT');
    await withTimeout(new Promise((resolve) => (nginx.exitCode !== null ? resolve() : nginx.once('exit', resolve))), 5000, 'nginx stops')
      .catch(() => nginx.kill('SIGKILL'));
  }
});
