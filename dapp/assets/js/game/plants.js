// The node's plant table, for showing prices and powers before a player
// decides; the node's answer is what counts.
//
//   PLANT_TYPES                 the four types, in the node's order
//   plantSpec(type, level)      -> { powerKw, costWc, lots } | null
//   plantLabel(type)            -> Italian name of the type

import { roundHalfAway } from './hex.js';

const BASE = {
  solar: { label: 'Fotovoltaico', power: 6.0, price: 60 },
  wind: { label: 'Eolico', power: 4.0, price: 80 },
  storage: { label: 'Accumulo', power: 5.0, price: 90 },
  hydrogen: { label: 'Idrogeno', power: 8.0, price: 130 },
};

export const PLANT_TYPES = Object.keys(BASE);
export const MAX_LEVEL = 100;

export function plantSpec(type, level) {
  const base = BASE[type];
  if (!base || !Number.isInteger(level) || level < 1 || level > MAX_LEVEL) return null;
  return {
    powerKw: roundHalfAway((1 + 0.08 * (level - 1)) * level * base.power * 10) / 10,
    costWc: base.price * level + 20 * (level - 1) ** 2,
    lots: level,
  };
}

export const plantLabel = (type) => BASE[type]?.label ?? 'Nessun impianto';
