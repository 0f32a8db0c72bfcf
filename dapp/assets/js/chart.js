// A bar chart (uPlot) of a few named figures, as the player's panel and the
// console draw them: bars from zero, each named under it, no cursor.
//
//   barChart(box, { labels, values, label, width, height }) -> the uPlot
//   chart; chart.setData([labels' indexes, values]) redraws it

import uPlot from 'uplot';

import { formatNumber } from './format.js';

export function barChart(box, { labels, values, label, width, height }) {
  const xs = labels.map((_, i) => i);
  return new uPlot({
    width,
    height,
    legend: { show: false },
    cursor: { show: false },
    scales: { x: { time: false, range: [-0.6, labels.length - 0.4] }, y: { range: (_, __, max) => [0, Math.max(1, max * 1.15)] } },
    axes: [
      { values: (_, ticks) => ticks.map((t) => labels[t] ?? ''), splits: () => xs, grid: { show: false } },
      { values: (_, ticks) => ticks.map((t) => formatNumber(t, Number.isInteger(t) ? 0 : 1)), size: 50 },
    ],
    series: [{}, {
      label, fill: '#0a6b3acc', stroke: '#075530', width: 1,
      paths: uPlot.paths.bars({ size: [0.6, 80] }), points: { show: false },
    }],
  }, [xs, values], box);
}
