// The map: Leaflet on one canvas, the lots of the visible rectangle drawn
// as the node's hexagons, free cells around the player, billboards, and the
// player's position with its accuracy.
//
//   const map = new GameMap(element, { onCellTap, viewer })
//   map.locate()              asks for the position (on the player's tap)
//   map.refresh()             fetches the visible lots again
//   map.show()                fits a box that was hidden, with its lots
//   map.focusCell(cell)       centres a cell and opens it
//   map.lotsIn(cellKey)       the lots last drawn in a cell
//   map.position              { lat, lon, accuracy } or null
//   events: element 'position' (detail: position), 'lots' (detail: count)

import 'leaflet';

import { apiGet, isOk, latestOnly } from '../api.js';
import { externalLink, h } from '../dom.js';
import { cellCentre, cellCorners, cellKey, cellOf, distanceMeters, neighbours } from './hex.js';

const L = window.L;

const DEFAULT_VIEW = { lat: 41.90284, lon: 12.49629, zoom: 19 };  // the seeded lots of Rome
const DEFAULT_TILES = {
  url: 'https://tile.openstreetmap.org/{z}/{x}/{y}.png',
  maxNativeZoom: 19,
  attribution: { text: '© OpenStreetMap', url: 'https://www.openstreetmap.org/copyright' },
};
const MIN_LOTS_ZOOM = 12;     // below: the node's 600 lots would be anywhere in a country
const HEX_ZOOM = 15;          // from here lots are hexagons, below dots
const FREE_CELLS_ZOOM = 17;
const BILLBOARD_ZOOM = 18;
const FREE_RINGS = 3;
const MAX_BILLBOARD_PINS = 40;
const JITTER_M = 3;           // a fix that moved less is the same place
const TILES_AT_LATEST_MS = 2000;
export const BUY_RADIUS_M = 50;

export const COLORS = {
  plant: { solar: '#f4b400', wind: '#3d9be0', storage: '#8e5bd6', hydrogen: '#14a394', '': '#d7dfd9' },
  mine: '#075530', other: '#2f4459', sale: '#c43d00', billboard: '#b0126a', free: '#5f6f66', near: '#0a6b3a',
};

// The lot a cell is shown by: the player's own first, else the highest plant.
export function leadingLot(lots, viewer) {
  return [...lots].sort((a, b) => (b.owner === viewer) - (a.owner === viewer) || b.plantLevel - a.plantLevel)[0];
}

function lotStyle(lot, viewer) {
  const style = {
    fillColor: COLORS.plant[lot.plantType] ?? COLORS.plant[''],
    fillOpacity: 0.6,
    color: COLORS.other,
    weight: 1.5,
    dashArray: null,
  };
  if (lot.billboardActive) Object.assign(style, { color: COLORS.billboard, weight: 3 });
  if (lot.forSale || lot.highestBid > 0) Object.assign(style, { color: COLORS.sale, weight: 3, dashArray: '6 4' });
  if (lot.owner === viewer) Object.assign(style, { color: COLORS.mine, weight: 3.5 });
  return style;
}

export class GameMap {
  constructor(element, { onCellTap, viewer }) {
    this.element = element;
    this.onCellTap = onCellTap;
    this.viewer = viewer;
    this.cells = new Map();        // cell key -> { cell, lots }
    this.shapes = new Map();       // cell key -> { layer, signature }
    this.position = null;
    // What the map says about the position while it has none.
    this.positionNote = 'Tocca «Localizzami» e trova i lotti vicini.';
    this.watchId = null;
    this.wantsPosition = false;

    this.renderer = L.canvas({ padding: 0.2 });
    this.map = L.map(element, {
      preferCanvas: true,
      renderer: this.renderer,
      attributionControl: false,
      zoomControl: true,
      minZoom: 3,
      maxZoom: 21,
      tapTolerance: 12,
    }).setView([DEFAULT_VIEW.lat, DEFAULT_VIEW.lon], DEFAULT_VIEW.zoom);
    this.freeLayer = L.layerGroup().addTo(this.map);
    this.lotsLayer = L.layerGroup().addTo(this.map);
    this.pinsLayer = L.layerGroup().addTo(this.map);
    this.meLayer = L.layerGroup().addTo(this.map);
    this.status = h('p', { class: 'map-status', role: 'status' });
    element.after(this.status);

    this.load = latestOnly(() => this.loadViewport());
    this.map.on('moveend', () => this.load());
    this.map.on('click', (event) => this.onCellTap(cellOf(event.latlng.lat, event.latlng.lng)));
    document.addEventListener('visibilitychange', () => this.followVisibility());
    element.gameMap = this;  // for the tests, which tap the canvas by the map's own projection
    // The tiles after the lots: on a slow phone network the lots are the game.
    const tiles = () => {
      if (!this.tilesAsked) {
        this.tilesAsked = true;
        this.addTiles();
      }
    };
    element.addEventListener('lots', tiles, { once: true });
    setTimeout(tiles, TILES_AT_LATEST_MS);
  }

  async addTiles() {
    let settings = DEFAULT_TILES;
    try {
      const response = await fetch('/assets/map-tiles.json');
      if (response.ok) settings = { ...DEFAULT_TILES, ...(await response.json()) };
    } catch {
      // the built-in setting stands
    }
    L.tileLayer(settings.url, { maxNativeZoom: settings.maxNativeZoom, maxZoom: 21, crossOrigin: false })
      .addTo(this.map);
    const Attribution = L.Control.extend({
      onAdd: () => h('div', { class: 'map-attribution' },
        externalLink(settings.attribution?.url, settings.attribution?.text ?? ''), ' · ',
        externalLink('https://leafletjs.com', 'Leaflet')),
    });
    new Attribution({ position: 'bottomright' }).addTo(this.map);
  }

  // The next load draws for the new viewer: show() brings it.
  setViewer(viewer) {
    this.viewer = viewer;
  }

  // After the map's box was hidden: a box that changed size moves the view,
  // whose moveend loads the lots; one that did not is loaded here.
  show() {
    let loading = false;
    const moved = () => { loading = true; };
    this.map.on('moveend', moved);
    this.map.invalidateSize();
    this.map.off('moveend', moved);
    return loading ? null : this.refresh();
  }

  note(text) {
    this.positionNote = text;
    this.say(text);
  }

  say(text) {
    this.status.textContent = text;
    this.status.hidden = !text;
  }

  refresh() {
    return this.load();
  }

  async loadViewport() {
    const zoom = this.map.getZoom();
    if (zoom < MIN_LOTS_ZOOM) {
      this.draw([]);
      this.say('Avvicinati per vedere i lotti.');
      return;
    }
    // A small margin: the view's lots are most of the first load's bytes.
    const bounds = this.map.getBounds().pad(0.05);
    const answer = await apiGet('/api/game/viewport', {
      minLat: bounds.getSouth().toFixed(6), maxLat: bounds.getNorth().toFixed(6),
      minLon: bounds.getWest().toFixed(6), maxLon: bounds.getEast().toFixed(6), addr: this.viewer,
    });
    if (!isOk(answer) || !Array.isArray(answer.parcels)) {
      this.say(answer.message ?? 'Lotti non disponibili.');
      return;
    }
    this.say(this.positionNote);
    this.draw(answer.parcels);
    // The moment the map first shows its lots: what the page's load is timed to.
    if (!this.usable) {
      this.usable = true;
      performance.mark('map-usable');
    }
    this.element.dispatchEvent(new CustomEvent('lots', { detail: answer.parcels.length }));
  }

  // Lots grouped by the node's cell; shapes whose look did not change are
  // kept, so a pan redraws only what entered or changed.
  draw(lots) {
    const cells = new Map();
    for (const lot of lots) {
      const cell = cellOf(lot.lat, lot.lon);
      const key = cellKey(cell);
      if (!cells.has(key)) cells.set(key, { cell, lots: [] });
      cells.get(key).lots.push(lot);
    }
    this.cells = cells;
    const asDots = this.map.getZoom() < HEX_ZOOM;
    const kept = new Map();
    for (const [key, { cell, lots: inCell }] of cells) {
      const style = lotStyle(leadingLot(inCell, this.viewer), this.viewer);
      const signature = `${asDots}|${style.fillColor}|${style.color}|${style.weight}|${style.dashArray}`;
      const old = this.shapes.get(key);
      if (old && old.signature === signature) {
        kept.set(key, old);
        this.shapes.delete(key);
        continue;
      }
      const centre = cellCentre(cell);
      const layer = asDots
        ? L.circleMarker([centre.lat, centre.lon], { ...style, radius: 5, renderer: this.renderer, interactive: false })
        : L.polygon(cellCorners(cell), { ...style, renderer: this.renderer, interactive: false });
      layer.addTo(this.lotsLayer);
      kept.set(key, { layer, signature });
    }
    // Out of the group, not just off the map: a group keeps what it was given.
    for (const { layer } of this.shapes.values()) this.lotsLayer.removeLayer(layer);
    this.shapes = kept;
    this.drawPins();
    this.drawFreeCells();
  }

  lotsIn(key) {
    return this.cells.get(key)?.lots ?? [];
  }

  drawPins() {
    this.pinsLayer.clearLayers();
    if (this.map.getZoom() < BILLBOARD_ZOOM) return;
    let count = 0;
    for (const { cell, lots } of this.cells.values()) {
      const lot = lots.find((l) => l.billboardActive);
      if (!lot || count >= MAX_BILLBOARD_PINS) continue;
      count += 1;
      const centre = cellCentre(cell);
      const label = h('span', { class: 'pin-label' }, lot.billboardTitle || 'Vetrina');
      L.marker([centre.lat, centre.lon], {
        icon: L.divIcon({ className: 'billboard-pin', html: label, iconSize: null, iconAnchor: [0, 0] }),
        keyboard: false,
        title: lot.billboardTitle || 'Vetrina',
      }).on('click', () => this.onCellTap(cell)).addTo(this.pinsLayer);
    }
  }

  drawFreeCells() {
    this.freeLayer.clearLayers();
    if (!this.position || this.map.getZoom() < FREE_CELLS_ZOOM) return;
    const here = cellOf(this.position.lat, this.position.lon);
    const seen = new Set([cellKey(here)]);
    let ring = [here];
    const cells = [here];
    for (let i = 0; i < FREE_RINGS; i += 1) {
      const next = [];
      for (const cell of ring) {
        for (const n of neighbours(cell)) {
          const key = cellKey(n);
          if (!seen.has(key)) {
            seen.add(key);
            next.push(n);
          }
        }
      }
      cells.push(...next);
      ring = next;
    }
    for (const cell of cells) {
      const key = cellKey(cell);
      const mine = key === cellKey(here);
      if (this.cells.has(key) && !mine) continue;
      const near = distanceMeters(this.position, cellCentre(cell)) <= BUY_RADIUS_M;
      L.polygon(cellCorners(cell), {
        renderer: this.renderer,
        interactive: false,
        color: mine ? COLORS.near : COLORS.free,
        weight: mine ? 3 : 1,
        dashArray: mine ? null : '3 4',
        fillColor: near ? '#bfe6cc' : '#ffffff',
        fillOpacity: this.cells.has(key) ? 0 : (near ? 0.35 : 0.15),
      }).addTo(this.freeLayer);
    }
  }

  // ---- Position

  locate() {
    if (!('geolocation' in navigator)) {
      this.note('Questo browser non fornisce la posizione.');
      return false;
    }
    this.wantsPosition = true;
    this.follow = true;
    this.startWatch();
    if (!this.position) this.note('Cerco la tua posizione…');
    return true;
  }

  startWatch() {
    if (this.watchId !== null) return;
    this.watchId = navigator.geolocation.watchPosition(
      (fix) => this.onPosition(fix),
      (error) => this.onPositionError(error),
      { enableHighAccuracy: true, maximumAge: 2000, timeout: 30000 });
  }

  stopWatch() {
    if (this.watchId === null) return;
    navigator.geolocation.clearWatch(this.watchId);
    this.watchId = null;
  }

  // No position is watched while the page is hidden.
  followVisibility() {
    if (document.visibilityState === 'hidden') this.stopWatch();
    else if (this.wantsPosition) this.startWatch();
  }

  onPosition(fix) {
    const next = { lat: fix.coords.latitude, lon: fix.coords.longitude, accuracy: fix.coords.accuracy };
    const previous = this.position;
    if (previous && distanceMeters(previous, next) < JITTER_M && Math.abs(previous.accuracy - next.accuracy) < JITTER_M) return;
    this.position = next;
    this.drawMe();
    if (!previous || this.follow) {
      this.map.setView([next.lat, next.lon], Math.max(this.map.getZoom(), 19), { animate: Boolean(previous) });
      this.follow = !previous ? true : this.follow;
    }
    this.note('');
    this.drawFreeCells();
    this.element.dispatchEvent(new CustomEvent('position', { detail: next }));
  }

  onPositionError(error) {
    const messages = {
      1: 'Accesso alla posizione negato: abilitalo nelle impostazioni del browser per questo sito.',
      2: 'Posizione non disponibile: prova all\'aperto o attiva il GPS.',
      3: 'La posizione tarda ad arrivare: resta all\'aperto, riprovo.',
    };
    this.note(messages[error.code] ?? 'Posizione non disponibile.');
    if (error.code === 1) {
      this.wantsPosition = false;
      this.stopWatch();
    }
  }

  drawMe() {
    this.meLayer.clearLayers();
    const { lat, lon, accuracy } = this.position;
    L.circle([lat, lon], { radius: accuracy, renderer: this.renderer, interactive: false, color: '#0b5aa6', weight: 1, fillOpacity: 0.08 })
      .addTo(this.meLayer);
    L.circleMarker([lat, lon], { radius: 8, renderer: this.renderer, interactive: false, color: '#ffffff', weight: 3, fillColor: '#0b5aa6', fillOpacity: 1 })
      .addTo(this.meLayer);
  }

  distanceTo(cell) {
    return this.position ? distanceMeters(this.position, cellCentre(cell)) : null;
  }

  focusCell(cell) {
    const { lat, lon } = cellCentre(cell);
    this.follow = false;
    this.map.setView([lat, lon], Math.max(this.map.getZoom(), 19), { animate: false });
    this.onCellTap(cell);
  }

  // The cell in the middle of what the sheet leaves of the map.
  reveal(cell, sheet) {
    const size = this.map.getSize();
    const covered = sheet.getBoundingClientRect();
    const box = this.element.getBoundingClientRect();
    const overlap = Math.max(0, box.bottom - Math.max(box.top, covered.top));
    const wide = covered.left > box.left + 10;  // a side panel on a wide screen
    const { lat, lon } = cellCentre(cell);
    const point = this.map.latLngToContainerPoint([lat, lon]);
    const target = wide
      ? L.point((size.x - covered.width) / 2, size.y / 2)
      : L.point(size.x / 2, (size.y - overlap) / 2);
    this.map.panBy(point.subtract(target), { animate: false });
  }

  legend() {
    const entries = [
      [COLORS.mine, 'I tuoi lotti', 'border'],
      [COLORS.other, 'Lotti di altri', 'border'],
      [COLORS.sale, 'In vendita o con offerta', 'border'],
      [COLORS.billboard, 'Con vetrina', 'border'],
      [COLORS.plant.solar, 'Fotovoltaico', 'fill'],
      [COLORS.plant.wind, 'Eolico', 'fill'],
      [COLORS.plant.storage, 'Accumulo', 'fill'],
      [COLORS.plant.hydrogen, 'Idrogeno', 'fill'],
      [COLORS.plant[''], 'Senza impianto', 'fill'],
      ['#bfe6cc', 'Libero, entro 50 m da te', 'fill'],
    ];
    return h('ul', { class: 'legend-list' }, entries.map(([color, label, kind]) => {
      const swatch = h('span', { class: `swatch swatch-${kind}` });
      swatch.style.setProperty('--swatch', color);
      return h('li', {}, swatch, label);
    }));
  }
}
