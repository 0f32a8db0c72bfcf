// The console's two charts (uPlot): power and energy as sampled by each
// telemetry refresh since the console was opened, and the ad networks'
// impressions. Each chart is an image for assistive technology, with a
// label that says what it shows; the figures beside it hold the numbers.

import uPlot from 'uplot';

import { barChart } from '../chart.js';
import { h } from '../dom.js';
import { formatNumber } from '../format.js';

const MAX_SAMPLES = 720;  // two hours at one sample every 10 s
const HEIGHT = 220;
const WINDOW_S = 600;
const NETWORKS = [['google', 'Google'], ['meta', 'Meta'], ['amazon', 'Amazon'], ['moloco', 'Moloco']];
const COLORS = { power: '#0a6b3a', energy: '#0b5aa6' };

function chartWidth(box) {
  return Math.max(260, Math.floor(box.clientWidth || 320));
}

// Redraws at the box's width when the layout changes.
function fitToBox(chart, box) {
  if (typeof ResizeObserver !== 'function') return;
  new ResizeObserver(() => chart.setSize({ width: chartWidth(box), height: HEIGHT })).observe(box);
}

export function productionChart() {
  const box = h('div', { class: 'chart', role: 'img', 'aria-label': 'Grafico della potenza e dell\'energia: in attesa dei dati.' });
  const times = [];
  const power = [];
  const energy = [];
  let chart = null;

  function draw() {
    if (chart) {
      chart.setData([times, power, energy]);
      return;
    }
    chart = new uPlot({
      width: chartWidth(box),
      height: HEIGHT,
      legend: { show: true, live: false },
      cursor: { drag: { x: false, y: false } },
      // From the first sample, or ten minutes back, to the last (uPlot
      // would give a lone sample years of axis).
      scales: { x: { time: true, range: (_, min) => [Math.min(min, times.at(-1) - WINDOW_S), times.at(-1) + 30] }, kw: { auto: true }, kwh: { auto: true } },
      axes: [
        {},
        { scale: 'kw', label: 'kW', size: 60, values: (_, ticks) => ticks.map((t) => formatNumber(t, 0)) },
        { scale: 'kwh', label: 'kWh', side: 1, size: 70, grid: { show: false }, values: (_, ticks) => ticks.map((t) => formatNumber(t, 0)) },
      ],
      series: [
        { label: 'Ora' },
        { label: 'Potenza (kW)', scale: 'kw', stroke: COLORS.power, width: 2 },
        { label: 'Energia (kWh)', scale: 'kwh', stroke: COLORS.energy, width: 2, dash: [6, 4] },
      ],
    }, [times, power, energy], box);
    fitToBox(chart, box);
  }

  return {
    node: box,
    add(telemetry) {
      const metrics = telemetry.metrics ?? {};
      times.push(Math.floor(Number(telemetry.server_time_ms) / 1000));
      power.push(Number(metrics.total_power_kw));
      energy.push(Number(metrics.total_accumulated_kwh));
      if (times.length > MAX_SAMPLES) [times, power, energy].forEach((series) => series.shift());
      draw();
      box.setAttribute('aria-label', `Grafico della potenza installata e dell'energia accumulata da quando la console è aperta (${times.length} rilevazioni): ora ${formatNumber(power.at(-1), 2)} kW e ${formatNumber(energy.at(-1), 2)} kWh.`);
    },
  };
}

export function adsChart() {
  const box = h('div', { class: 'chart', role: 'img', 'aria-label': 'Grafico delle impressioni pubblicitarie: in attesa dei dati.' });
  const xs = NETWORKS.map((_, i) => i);
  let chart = null;

  return {
    node: box,
    update(telemetry) {
      const ads = telemetry.ads_telemetry ?? {};
      const values = NETWORKS.map(([key]) => Number(ads[`${key}_impressions`] ?? 0));
      if (chart) {
        chart.setData([xs, values]);
      } else {
        chart = barChart(box, { labels: NETWORKS.map(([, name]) => name), values, label: 'Impressioni', width: chartWidth(box), height: HEIGHT });
        fitToBox(chart, box);
      }
      box.setAttribute('aria-label', `Grafico delle impressioni pubblicitarie per rete: ${NETWORKS.map(([, name], i) => `${name} ${formatNumber(values[i])}`).join(', ')}.`);
    },
  };
}
