// The game page's costs on a phone (run by bench/game_page.sh): first load
// to a usable map with the CPU slowed 4x, its bytes, a viewport of 600 lots
// drawn, and the JS heap after minutes of panning. Each figure is printed
// beside its baseline from the same run and their ratio; a run counts only
// when the page drew exactly the lots the node answered.
import { PHONE, api, check, checkEqual, launchBrowser, newContext, pageModule, runNodeSession } from './harness.mjs';

const hex = await pageModule('assets/js/game/hex.js');
const LOADS = 5;
const DRAWS = 15;
const PAN_MINUTES = Number(process.env.ROZEVE_PAN_MINUTES ?? 10);
// The map's first view (the seeded lots of Rome) and the 600 lots around it.
const FIRST_VIEW = { lat: 41.90284, lon: 12.49629 };
const COLUMNS = 25;
const ROWS = 24;
const PHONE_DPR = { ...PHONE, deviceScaleFactor: 2.625 };

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (value, unit) => `${value.toFixed(1)} ${unit}`;
function report(what, value, unit, baselineName, baseline, goal) {
  console.log(`  ${what}: ${fmt(value, unit)} (goal < ${goal} ${unit}); ${baselineName}: ${fmt(baseline, unit)}; ratio ${(value / baseline).toFixed(2)}`);
}

// 600 lots in a block of cells; a player buys six side by side (13 m
// apart, within the node's speed rules), or four and builds on the first.
async function populate(url) {
  const start = hex.cellOf(FIRST_VIEW.lat, FIRST_VIEW.lon);
  // More cells than lots: the seeded lots of Rome stand in a few of them.
  const cells = [];
  for (let row = 0; row < ROWS + 4; row += 1) {
    for (let col = 0; col < COLUMNS; col += 1) {
      cells.push({ q: start.q - Math.floor(COLUMNS / 2) + col - Math.floor((row - ROWS / 2) / 2), r: start.r - ROWS / 2 + row });
    }
  }
  const PLANTS = ['solar', 'wind', 'storage'];
  let bought = 0;
  for (let i = 0, n = 0; i < cells.length && bought < ROWS * COLUMNS; n += 1) {
    const builds = n % 2 === 0;
    const mine = cells.slice(i, i + (builds ? 4 : 6));
    i += mine.length;
    const player = await api(url, '/api/auth/register', { username: `banco${n}`, email: `banco${n}@example.org`, password: 'segreto-123' });
    const me = { token: player.session_token, addr: player.user.wallet_address };
    for (const cell of mine) {
      const c = hex.cellCentre(cell);
      const answer = await api(url, '/api/game/buy', {
        ...me, key: hex.lotKey(cell), lat: String(c.lat), lon: String(c.lon), user_lat: String(c.lat), user_lon: String(c.lon),
      });
      if (answer.status === 'ok') bought += 1;
      if (bought === ROWS * COLUMNS) break;
    }
    if (builds) await api(url, '/api/game/build', { ...me, key: hex.lotKey(mine[0]), type: PLANTS[n % 3] });
  }
  return { bought, player: await api(url, '/api/auth/register', { username: 'banco_giocatore', email: 'banco@example.org', password: 'segreto-123' }) };
}

async function signedInPage(browser, player, slowdown) {
  const context = await newContext(browser, { profile: PHONE_DPR });
  await context.addInitScript((session) => sessionStorage.setItem('rozeve.session', session),
    JSON.stringify({ token: player.session_token, user: player.user }));
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown });
  return { context, page, cdp };
}

// One cold load: milliseconds to the map's first lots, and the bytes that
// came before them; counted when the page drew every lot the node sent.
async function firstLoad(browser, url, player, slowdown) {
  const { context, page } = await signedInPage(browser, player, slowdown);
  const viewport = page.waitForResponse((r) => r.url().includes('/api/game/viewport'));
  await page.goto(`${url}/game`);
  const answer = await (await viewport).json();
  await page.waitForFunction(() => performance.getEntriesByName('map-usable').length > 0, null, { timeout: 30_000 });
  const result = await page.evaluate(() => {
    const usable = performance.getEntriesByName('map-usable')[0].startTime;
    const entries = [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')]
      .filter((e) => e.startTime <= usable);
    const api = entries.filter((e) => new URL(e.name).pathname.startsWith('/api/'));
    return {
      // What came when, for ROZEVE_TRACE=1.
      trace: entries.map((e) => `    ${new URL(e.name).pathname} ${e.startTime.toFixed(0)}-${e.responseEnd.toFixed(0)} ms`).join('\n'),
      usable,
      bytes: entries.reduce((sum, e) => sum + e.transferSize, 0),
      apiBytes: api.reduce((sum, e) => sum + e.transferSize, 0),
      cells: document.querySelector('#map').gameMap.cells.size,
    };
  });
  const expected = new Set(answer.parcels.map((p) => hex.cellKey(hex.cellOf(p.lat, p.lon)))).size;
  await context.close();
  return result.cells === expected && expected > 0 ? { ...result, lots: answer.parcels.length } : null;
}

// The page's draw of a view of 600 lots, beside Leaflet given the same
// hexagons; both timed to the next painted frame.
function drawInPage(page) {
  return page.evaluate(async ([view, runs]) => {
    const gameMap = document.querySelector('#map').gameMap;
    const { cellCorners, cellOf } = await import('/assets/js/game/hex.js');
    gameMap.map.setView([view.lat, view.lon], 17, { animate: false });
    const b = gameMap.map.getBounds();
    const query = new URLSearchParams({ minLat: b.getSouth(), maxLat: b.getNorth(), minLon: b.getWest(), maxLon: b.getEast() });
    const { parcels } = await (await fetch(`/api/game/viewport?${query}`)).json();
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const ours = [];
    const leaflet = [];
    for (let i = 0; i < runs; i += 1) {
      gameMap.draw([]);
      await frame();
      let t = performance.now();
      gameMap.draw(parcels);
      await frame();
      ours.push(performance.now() - t);
      const drawn = gameMap.cells.size;
      gameMap.draw([]);
      await frame();
      const group = window.L.layerGroup().addTo(gameMap.map);
      t = performance.now();
      for (const p of parcels) {
        window.L.polygon(cellCorners(cellOf(p.lat, p.lon)), { renderer: gameMap.renderer, interactive: false }).addTo(group);
      }
      await frame();
      leaflet.push(performance.now() - t);
      group.remove();
      if (drawn !== parcels.length) return { error: `${drawn} cells drawn of ${parcels.length} lots` };
    }
    return { lots: parcels.length, ours, leaflet };
  }, [FIRST_VIEW, DRAWS]);
}

runNodeSession('game_page_bench', async ({ url }) => {
  const { bought, player } = await populate(url);
  checkEqual(bought, ROWS * COLUMNS, 'the node holds the 600 lots of the benchmark');
  const browser = await launchBrowser();
  try {
    // First load, 4x slower CPU, beside full speed.
    const slow = [];
    const fast = [];
    for (let i = 0; i < LOADS; i += 1) {
      const s = await firstLoad(browser, url, player, 4);
      if (i === 0 && s && process.env.ROZEVE_TRACE) console.log(`${s.trace}\n    usable at ${s.usable.toFixed(0)} ms`);
      const f = await firstLoad(browser, url, player, 1);
      check(s !== null && f !== null, `load ${i + 1} drew every lot the node sent`);
      if (s) slow.push(s);
      if (f) fast.push(f);
    }
    console.log(`\nfirst load of /game, phone profile (412x915 at 2.625x), median of ${slow.length} cold loads:`);
    report('to a usable map, CPU 4x slower', median(slow.map((r) => r.usable)), 'ms', 'same at full speed', median(fast.map((r) => r.usable)), 1500);
    console.log(`  bytes before the map was usable: ${(median(slow.map((r) => r.bytes)) / 1024).toFixed(1)} KB (goal < 400 KB), of which the API's answers ${(median(slow.map((r) => r.apiBytes)) / 1024).toFixed(1)} KB (${median(slow.map((r) => r.lots))} lots in view)`);

    // 600 lots drawn, beside Leaflet drawing the same hexagons itself.
    const drawRuns = async (slowdown) => {
      const { context, page } = await signedInPage(browser, player, slowdown);
      await page.goto(`${url}/game`);
      await page.waitForFunction(() => performance.getEntriesByName('map-usable').length > 0, null, { timeout: 30_000 });
      const result = await drawInPage(page);
      await context.close();
      return result;
    };
    const draws = await drawRuns(1);
    const slowDraws = await drawRuns(4);
    for (const d of [draws, slowDraws]) {
      if (!check(!d.error && d.lots === ROWS * COLUMNS, 'a view holds the 600 lots, each drawn', d.error ?? `${d.lots} lots`)) return;
    }
    console.log(`\na viewport of ${draws.lots} lots drawn to the screen, median of ${DRAWS}:`);
    report('the page\'s draw, full speed', median(draws.ours), 'ms', 'Leaflet given the same hexagons', median(draws.leaflet), 50);
    report('the page\'s draw, CPU 4x slower', median(slowDraws.ours), 'ms', 'Leaflet given the same hexagons', median(slowDraws.leaflet), 50);

    // The heap while the map is panned.
    const pan = await signedInPage(browser, player, 1);
    await pan.page.goto(`${url}/game`);
    await pan.page.waitForFunction(() => performance.getEntriesByName('map-usable').length > 0, null, { timeout: 30_000 });
    const heap = async () => {
      await pan.cdp.send('HeapProfiler.collectGarbage');
      return (await pan.cdp.send('Runtime.getHeapUsage')).usedSize / (1024 * 1024);
    };
    const before = await heap();
    let viewports = 0;
    pan.page.on('response', (r) => { if (r.url().includes('/api/game/viewport') && r.ok()) viewports += 1; });
    const end = Date.now() + PAN_MINUTES * 60_000;
    let peak = before;
    let step = 0;
    while (Date.now() < end) {
      await pan.page.evaluate((n) => {
        const m = document.querySelector('#map').gameMap.map;
        if (n % 40 === 39) m.setZoom(m.getZoom() === 19 ? 17 : 19, { animate: false });
        else m.panBy([Math.round(Math.sin(n / 7) * 240), Math.round(Math.cos(n / 5) * 240)], { animate: false });
      }, step);
      step += 1;
      await pan.page.waitForTimeout(150);
      if (step % 400 === 0) peak = Math.max(peak, await heap());
    }
    const after = await heap();
    peak = Math.max(peak, after);
    await pan.context.close();
    check(viewports > step / 4, 'the panning fetched the lots again and again', `${viewports} viewports for ${step} moves`);
    console.log(`\nJS heap while panning for ${PAN_MINUTES} min (${step} moves, ${viewports} viewports answered):`);
    report('after panning', after, 'MB', 'after the first load', before, 100);
    console.log(`  highest seen: ${peak.toFixed(1)} MB`);
  } finally {
    await browser.close();
  }
}, { runTimeoutMs: (PAN_MINUTES + 10) * 60_000 });
