// The node's plant table, for showing prices and powers before a player
// decides; the node's answer is what counts.
//
//   PLANT_TYPES                 the four types, in the node's order
//   plantSpec(type, level)      -> { name, powerKw, costWc, storageBoost, lots } | null
//   plantLabel(type)            -> Italian name of the type

const BASE = {
  solar: { name: 'Centrale Fotovoltaica TOPCon', label: 'Fotovoltaico', power: 6.0, boost: 0, price: 60 },
  wind: { name: 'Parco Aerogeneratori Smart-Wind', label: 'Eolico', power: 4.0, boost: 0, price: 80 },
  storage: { name: 'Stazione Accumulo BESS LFP', label: 'Accumulo', power: 5.0, boost: 0.15, price: 90 },
  hydrogen: { name: 'Reattore Idrogeno Verde PEM', label: 'Idrogeno', power: 8.0, boost: 0, price: 130 },
};

export const PLANT_TYPES = Object.keys(BASE);
export const MAX_LEVEL = 100;

const roundHalfAway = (value) => (value < 0 ? -Math.round(-value) : Math.round(value));

function tierName(level) {
  if (level === 1) return 'Micro-Impianto Singola Cella';
  if (level === 2) return 'Impianto Binato Distrettuale';
  if (level === 3) return 'Polo Energetico di Quartiere';
  if (level === 4) return 'Centrale Zonale Integrata';
  if (level === 5) return 'Distretto Industriale Smart-Grid';
  if (level <= 10) return 'Hub Energetico Metropolitano';
  if (level <= 20) return 'Mega-Parco Regionale Alta Tensione';
  if (level <= 40) return 'Giga-Polo Nazionale Sincrono';
  if (level <= 70) return 'Tera-Grid Continentale';
  return 'Peta-Hub Planetario Kardashev';
}

export function plantSpec(type, level) {
  const base = BASE[type];
  if (!base || !Number.isInteger(level) || level < 1 || level > MAX_LEVEL) return null;
  return {
    name: `${base.name} - ${tierName(level)} (Liv. ${level})`,
    powerKw: roundHalfAway((1 + 0.08 * (level - 1)) * level * base.power * 10) / 10,
    costWc: base.price * level + 20 * (level - 1) ** 2,
    storageBoost: base.boost > 0 ? level * base.boost : 0,
    lots: level,
  };
}

export const plantLabel = (type) => BASE[type]?.label ?? 'Nessun impianto';
