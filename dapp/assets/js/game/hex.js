// The node's hexagonal grid over latitude and longitude, computed here
// exactly as the node computes it, so that a tapped point or the player's
// position falls in the same cell, with the same key, on both sides.
//
//   cellOf(lat, lon)      -> { q, r } (axial; the node's snap_to_hex_qr)
//   cellKey(cell)         -> "q_r"
//   cellCentre(cell)      -> { lat, lon }
//   cellCorners(cell)     -> six [lat, lon] corners, for drawing
//   lotKey(cell)          -> "<lat>_<lon>" of the centre with 5 decimals: the
//                            key a bought lot is stored under
//   neighbours(cell)      -> the six touching cells, in the node's order
//   districtSize(start, ownedKeys) -> cells reachable through owned cells
//   distanceMeters(a, b)  -> haversine on the node's 6,371 km sphere
//   roundHalfAway(x)      -> C's round()

export const LAT_STEP = 5.6e-5;
export const LON_STEP = 7.3e-5;
export const DIRECTIONS = [[1, 0], [-1, 0], [0, 1], [0, -1], [1, -1], [-1, 1]];
const SQRT3 = Math.sqrt(3);

// C's round(): halves away from zero (Math.round sends -2.5 to -2).
export function roundHalfAway(value) {
  return value < 0 ? -Math.round(-value) : Math.round(value);
}

// Integer zero has no sign here: -0 and 0 name the same cell.
const plain = (value) => (Object.is(value, -0) ? 0 : value);

export function cellOf(lat, lon) {
  const y = lat / LAT_STEP;
  const x = lon / LON_STEP;
  const fq = x * (SQRT3 / 3) - y / 3;
  const fr = (2 / 3) * y;
  const fs = -fq - fr;
  const rq = roundHalfAway(fq);
  const rr = roundHalfAway(fr);
  const rs = roundHalfAway(fs);
  const dq = Math.abs(rq - fq);
  const dr = Math.abs(rr - fr);
  const ds = Math.abs(rs - fs);
  // Strict comparisons: on equal differences the later branch wins.
  if (dq > ds && dq > dr) return { q: plain(-rs - rr), r: plain(rr) };
  if (ds > dr) return { q: plain(rq), r: plain(rr) };
  return { q: plain(rq), r: plain(-rq - rs) };
}

export const cellKey = ({ q, r }) => `${q}_${r}`;

export function cellCentre({ q, r }) {
  return { lat: 1.5 * r * LAT_STEP, lon: SQRT3 * (q + r / 2) * LON_STEP };
}

// Pointy-top corners of the unit hexagon in grid units (x east, y north).
const CORNERS = [0, 1, 2, 3, 4, 5].map((i) => {
  const angle = (Math.PI / 180) * (60 * i - 30);
  return [Math.cos(angle), Math.sin(angle)];
});

export function cellCorners(cell) {
  const { lat, lon } = cellCentre(cell);
  return CORNERS.map(([x, y]) => [lat + y * LAT_STEP, lon + x * LON_STEP]);
}

export function lotKey(cell) {
  const { lat, lon } = cellCentre(cell);
  return `${lat.toFixed(5)}_${lon.toFixed(5)}`;
}

export function neighbours({ q, r }) {
  return DIRECTIONS.map(([dq, dr]) => ({ q: q + dq, r: r + dr }));
}

export function districtSize(start, ownedKeys) {
  if (!ownedKeys.has(cellKey(start))) return 0;
  const seen = new Set([cellKey(start)]);
  const queue = [start];
  while (queue.length > 0) {
    for (const next of neighbours(queue.shift())) {
      const key = cellKey(next);
      if (ownedKeys.has(key) && !seen.has(key)) {
        seen.add(key);
        queue.push(next);
      }
    }
  }
  return seen.size;
}

export function distanceMeters(a, b) {
  const rad = Math.PI / 180;
  const dLat = (b.lat - a.lat) * rad;
  const dLon = (b.lon - a.lon) * rad;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a.lat * rad) * Math.cos(b.lat * rad) * Math.sin(dLon / 2) ** 2;
  const rest = 1 - h;
  return 6371000 * 2 * Math.atan2(Math.sqrt(h), Math.sqrt(rest > 0 ? rest : 0));
}
