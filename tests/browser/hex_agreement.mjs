// The page's hex grid (dapp/assets/js/game/hex.js) against the node's:
// the grid's hand-checked cases, then points near the edges and corners of
// lots' cells, on both sides of 0 and around the world, and random points,
// each asked of the node itself. A bid with no amount names its lot by
// "<lat>_<lon>": the node answers "Lotto non trovato sul server" when no
// lot stands in that point's cell, and refuses the amount when one does.
import { api, checkEqual, check, pageModule, runNodeSession } from './harness.mjs';
import { nextName } from './game_steps.mjs';

const hex = await pageModule('assets/js/game/hex.js');

// Hand-checked: the grid's own examples (the third is three latitude
// steps north; the fourth is the tie where r is rewritten).
const CASES = [
  [0, 0, '0_0'],
  [0, 7.3e-5, '1_0'],
  [3 * 5.6e-5, 0, '-1_2'],
  [5.6e-5, 0, '0_0'],
  [-5.6e-5, 0, '0_0'],
  [0, -7.3e-5, '-1_0'],
  [-3 * 5.6e-5, 0, '1_-2'],
  [45.12345, 9.12345, '-196435_537184'],
];

const FOUND = 'Importo offerta non valido';
const MISSING = 'Lotto non trovato sul server';

// A seeded random source, so that a failure can be replayed.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

runNodeSession('hex_agreement', async ({ url }) => {
  for (const [lat, lon, key] of CASES) {
    checkEqual(hex.cellKey(hex.cellOf(lat, lon)), key, `the page puts (${lat}, ${lon}) in cell ${key}`);
  }
  checkEqual(Object.is(hex.cellOf(-1e-9, -1e-9).q, -0), false, 'a cell near 0 has no negative zero in its key');

  const seed = Number(process.env.ROZEVE_HEX_SEED ?? Date.now() % 1e9);
  const next = random(seed);
  console.log(`  (random seed ${seed}; ROZEVE_HEX_SEED replays it)`);

  // Lots on cells at both sides of 0 and around the world.
  const places = [[0, 0], [3 * 5.6e-5, 0], [-2e-4, 3e-4], [1e-4, -4e-4], [-3e-4, -2e-4],
    [45.4702, 9.2049], [-33.8688, 151.2093], [40.7128, -74.006], [-22.9068, -43.1729], [64.1466, -21.9426],
    [-54.8019, -68.303], [1.3521, 103.8198], [-0.0001, 179.99]];
  for (let i = 0; i < 8; i += 1) places.push([next() * 160 - 80, next() * 358 - 179]);
  const lotCells = places.map(([lat, lon]) => hex.cellOf(lat, lon));
  const lotKeys = new Set(lotCells.map(hex.cellKey));
  check(lotKeys.size === lotCells.length, 'the lots stand on distinct cells');

  for (const [i, cell] of lotCells.entries()) {
    const owner = await api(url, '/api/auth/register', { username: nextName(`esa${i}_`), email: `${nextName('e')}@example.org`, password: 'segreto-123' });
    const centre = hex.cellCentre(cell);
    const key = hex.lotKey(cell);
    // The player stands a metre north of the lot's centre (a device at
    // exactly 0, 0 sends no position).
    const bought = await api(url, '/api/game/buy', {
      token: owner.session_token, addr: owner.user.wallet_address, key,
      lat: String(centre.lat), lon: String(centre.lon), user_lat: String(centre.lat + 1e-5), user_lon: String(centre.lon),
    });
    checkEqual(bought.status, 'ok', `a lot is bought on cell ${hex.cellKey(cell)} (${bought.message})`);
    const seen = await api(url, '/api/game/viewport', {
      minLat: centre.lat - 1e-4, maxLat: centre.lat + 1e-4, minLon: centre.lon - 1e-4, maxLon: centre.lon + 1e-4,
    }, 'GET');
    const lot = seen.parcels.find((p) => p.owner === owner.user.wallet_address);
    checkEqual(lot?.key, key, `the node keeps the page's key ${key}`);
    checkEqual(lot && hex.cellKey(hex.cellOf(lot.lat, lot.lon)), hex.cellKey(cell), 'and the lot lies in that cell for the page');
  }

  // The points: corners and edge midpoints, exactly and nudged in and out,
  // points scattered over each lot's neighbourhood, and points anywhere.
  const points = [...CASES.map(([lat, lon]) => [lat, lon])];
  for (const cell of lotCells) {
    const centre = hex.cellCentre(cell);
    const corners = hex.cellCorners(cell);
    const edges = corners.map((c, i) => [(c[0] + corners[(i + 1) % 6][0]) / 2, (c[1] + corners[(i + 1) % 6][1]) / 2]);
    for (const [lat, lon] of [...corners, ...edges]) {
      points.push([lat, lon]);
      for (const t of [1e-9, 1e-6, -1e-9, -1e-6]) points.push([lat + (centre.lat - lat) * t, lon + (centre.lon - lon) * t]);
    }
    for (let k = 0; k < 24; k += 1) {
      points.push([centre.lat + (next() * 4 - 2) * 5.6e-5, centre.lon + (next() * 4 - 2) * 7.3e-5]);
    }
  }
  for (let k = 0; k < 60; k += 1) points.push([next() * 180 - 90, next() * 360 - 180]);

  // Every lot of the world, the seeded ones included, counts.
  const world = await api(url, '/api/game/viewport', { minLat: -90, maxLat: 90, minLon: -180, maxLon: 180 }, 'GET');
  for (const lot of world.parcels) lotKeys.add(hex.cellKey(hex.cellOf(lot.lat, lot.lon)));

  const prober = await api(url, '/api/auth/register', { username: nextName('sonda'), email: `${nextName('s')}@example.org`, password: 'segreto-123' });
  const disagreements = [];
  let found = 0;
  for (const [lat, lon] of points) {
    const expected = lotKeys.has(hex.cellKey(hex.cellOf(lat, lon)));
    const answer = await api(url, '/api/game/market/bid', {
      token: prober.session_token, addr: prober.user.wallet_address, key: `${lat}_${lon}`, amount: '0',
    });
    const got = answer.message === FOUND ? true : (answer.message === MISSING ? false : null);
    if (got) found += 1;
    if (got !== expected) disagreements.push(`${lat}_${lon}: page ${hex.cellKey(hex.cellOf(lat, lon))} ${expected ? 'in' : 'not in'} a lot's cell, node: ${answer.message}`);
  }
  check(disagreements.length === 0, `the node and the page put ${points.length} points in the same cells`, disagreements.slice(0, 8).join(' | '));
  check(found > points.length / 4, 'many of the points fall in lots\' cells (the test probes edges, not empty land)', `${found} of ${points.length}`);
});
