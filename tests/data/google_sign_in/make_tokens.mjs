// Makes the Google sign-in fixtures with node's own crypto (never the node
// under test): three RSA keys published as a JWK Set (keys.json, kids "k1"
// and "k2", and a 1024-bit "k-weak") and the ID tokens of tokens.tsv (name, a tab, the token), signed as
// Google signs them or forged in the ways the tests expect refused. Times
// are around 1,800,000,000 s, where the tests set their clock.
//   node make_tokens.mjs   (writes keys.json and tokens.tsv beside it)
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const NOW = 1_800_000_000;
const CLIENT_ID = '1234567890-abc.apps.googleusercontent.com';

const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
const part = (object) => b64url(JSON.stringify(object));
const keyA = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
const keyB = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
// Published too, but too short to be trusted.
const keyWeak = crypto.generateKeyPairSync('rsa', { modulusLength: 1024 });
const jwk = (pair, kid) => ({ ...pair.publicKey.export({ format: 'jwk' }), kid, alg: 'RS256', use: 'sig' });

function rs256(header, claims, privateKey) {
  const input = `${part(header)}.${part(claims)}`;
  return `${input}.${b64url(crypto.sign('sha256', Buffer.from(input), privateKey))}`;
}

const claims = {
  iss: 'https://accounts.google.com',
  azp: CLIENT_ID,
  aud: CLIENT_ID,
  sub: '110169484474386276334',
  email: 'anna.rossi@example.it',
  email_verified: true,
  name: 'Anna Rossi',
  picture: 'https://lh3.googleusercontent.com/a/anna',
  iat: NOW - 60,
  exp: NOW + 3540,
};
const k1 = { alg: 'RS256', kid: 'k1', typ: 'JWT' };
const k2 = { alg: 'RS256', kid: 'k2', typ: 'JWT' };
const A = keyA.privateKey;
const B = keyB.privateKey;
const publicPem = keyA.publicKey.export({ type: 'spki', format: 'pem' });

const tokens = {
  good: rs256(k1, claims, A),
  // For tests that move their clock by days.
  lasting_a_month: rs256(k1, { ...claims, exp: NOW + 30 * 86400 }, A),
  // The other key and the other spelling of the issuer; a verified flag as text.
  good_other_key: rs256(k2, { ...claims, iss: 'accounts.google.com', email_verified: 'true' }, B),
  expiring_within_skew: rs256(k1, { ...claims, exp: NOW - 59 }, A),
  expired: rs256(k1, { ...claims, exp: NOW - 61 }, A),
  not_yet_valid: rs256(k1, { ...claims, nbf: NOW + 120 }, A),
  wrong_aud: rs256(k1, { ...claims, aud: '999-other.apps.googleusercontent.com' }, A),
  aud_list: rs256(k1, { ...claims, aud: [CLIENT_ID] }, A),
  wrong_iss: rs256(k1, { ...claims, iss: 'https://accounts.example.com' }, A),
  // kid k1 named, key B's signature.
  bad_signature: rs256(k1, claims, B),
  unknown_kid: rs256({ ...k1, kid: 'k9' }, claims, A),
  weak_key: rs256({ ...k1, kid: 'k-weak' }, claims, keyWeak.privateKey),
  alg_none: `${part({ alg: 'none', kid: 'k1' })}.${part(claims)}.`,
  // HMAC with the public key itself as the secret.
  hs256_public_key: (() => {
    const input = `${part({ alg: 'HS256', kid: 'k1', typ: 'JWT' })}.${part(claims)}`;
    return `${input}.${b64url(crypto.createHmac('sha256', publicPem).update(input).digest())}`;
  })(),
  unverified_email: rs256(k1, { ...claims, sub: '200000000000000000001', email_verified: false }, A),
  no_email: rs256(k1, { ...claims, email: undefined }, A),
  exp_as_text: rs256(k1, { ...claims, exp: String(NOW + 3540) }, A),
  // A signed token whose signature was cut by one character.
  cut_signature: rs256(k1, claims, A).slice(0, -1),
};

const keys = [jwk(keyA, 'k1'), jwk(keyB, 'k2'), jwk(keyWeak, 'k-weak')];
fs.writeFileSync(path.join(here, 'keys.json'), JSON.stringify({ keys }) + '\n');
fs.writeFileSync(path.join(here, 'tokens.tsv'),
  Object.entries(tokens).map(([name, token]) => `${name}\t${token}`).join('\n') + '\n');
