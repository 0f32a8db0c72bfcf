// Google's side of a sign-in, played by the tests with node's crypto, never
// with the node's code: an RSA key, its public half published as Google's
// key set by a server on 127.0.0.1, ID tokens signed with it, and the
// node's config/google_sign_in.conf pointing there.

import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { HOST, close, freePorts, listen } from './support.mjs';

export const CLIENT_ID = '424242-rozeve.apps.googleusercontent.com';
export const CERTS_PATH = '/oauth2/v3/certs';
export const SUB = '109876543210987654321';
export const KEY_ID = 'k-test';

export const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
export const part = (object) => b64url(JSON.stringify(object));
export const key = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
const keySet = JSON.stringify({
  keys: [{ ...key.publicKey.export({ format: 'jwk' }), kid: KEY_ID, alg: 'RS256', use: 'sig' }],
});

export function signed(claims, { kid = KEY_ID, privateKey = key.privateKey } = {}) {
  const input = `${part({ alg: 'RS256', kid, typ: 'JWT' })}.${part(claims)}`;
  return `${input}.${b64url(crypto.sign('sha256', Buffer.from(input), privateKey))}`;
}

// The claims of a good ID token for CLIENT_ID, issued now.
export function claimsFor(overrides = {}) {
  const now = Math.floor(Date.now() / 1000);
  return {
    iss: 'https://accounts.google.com', aud: CLIENT_ID, azp: CLIENT_ID, sub: SUB,
    email: 'gina@example.it', email_verified: true, name: 'Gina Verdi',
    picture: 'https://lh3.googleusercontent.com/a/gina', iat: now, exp: now + 3600, ...overrides,
  };
}

// A prepare step of runSession: a free port for the keys server, and the
// node's config naming CLIENT_ID and that server. Returns the port.
export async function configureGoogle(home) {
  const [port] = await freePorts(1);
  fs.mkdirSync(path.join(home, 'config'), { recursive: true });
  fs.writeFileSync(path.join(home, 'config', 'google_sign_in.conf'),
    `# Google sign-in for this test\nCLIENT_ID=${CLIENT_ID}\nCERTS_URL=http://${HOST}:${port}${CERTS_PATH}\n`);
  return port;
}

// The key set served at CERTS_PATH on `port`, cacheable for an hour;
// `fetches()` counts the times it was served.
export async function serveKeys(port) {
  let fetches = 0;
  const server = http.createServer((request, response) => {
    if (request.url !== CERTS_PATH) {
      response.writeHead(404).end();
      return;
    }
    ++fetches;
    response.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'public, max-age=3600' });
    response.end(keySet);
  });
  await listen(server, port);
  return { fetches: () => fetches, close: () => close(server) };
}
