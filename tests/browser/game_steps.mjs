// Steps a player takes on the game page, shared by the game's sessions.
import { UI_TIMEOUT_MS, checkEqual } from './harness.mjs';

// A place far from the seeded lots, so that every test buys free land.
export const HOME = { latitude: 44.49381, longitude: 11.34262, accuracy: 6 };

export function nextName(prefix) {
  return `${prefix}${Date.now().toString(36)}${Math.floor(Math.random() * 1e4)}`;
}

export async function openGame(page, url) {
  await page.goto(`${url}/game`);
  await page.locator('#app:not([aria-busy])').waitFor({ state: 'attached', timeout: UI_TIMEOUT_MS });
}

export async function register(page, name) {
  await page.getByRole('tab', { name: 'Registrati' }).click();
  await page.getByLabel('Username', { exact: true }).fill(name);
  await page.getByLabel('Email').fill(`${name}@example.org`);
  await page.getByLabel('Password').fill('segreto-123');
  await page.getByRole('button', { name: 'Crea l\'account' }).click();
  await signedIn(page);
}

// The page has signed in: the game's screens are shown.
export async function signedIn(page) {
  await page.locator('#bottom-nav a[data-screen="mappa"]').waitFor({ timeout: UI_TIMEOUT_MS });
}

// The text of the last message the page showed.
export async function expectMessage(page, text, what) {
  const toast = page.locator('.toast p', { hasText: text }).last();
  await toast.waitFor({ timeout: UI_TIMEOUT_MS }).catch(() => {});
  const shown = await page.locator('.toast p').allTextContents();
  return checkEqual(shown.some((t) => t.includes(text)), true, `${what}: the page shows «${text}» (shown: ${shown.join(' | ')})`);
}

export async function balance(page, name) {
  return page.locator(`[data-balance="${name}"] .chip-value`).innerText();
}

export async function waitBalance(page, name, expected) {
  await page.locator(`[data-balance="${name}"] .chip-value`, { hasText: expected }).waitFor({ timeout: UI_TIMEOUT_MS }).catch(() => {});
  return balance(page, name);
}

// Taps the map where a point lies, by the map's own projection: the lots
// are drawn on a canvas, which has no element per lot.
export async function tapPoint(page, lat, lon) {
  const point = await page.evaluate(([la, lo]) => {
    const map = document.querySelector('#map').gameMap.map;
    const p = map.latLngToContainerPoint([la, lo]);
    const box = document.querySelector('#map').getBoundingClientRect();
    return { x: box.left + p.x, y: box.top + p.y };
  }, [lat, lon]);
  await page.touchscreen.tap(point.x, point.y);
}

export async function session(page) {
  return page.evaluate(() => JSON.parse(sessionStorage.getItem('rozeve.session')));
}

export async function goTo(page, screen) {
  await page.locator(`#bottom-nav a[data-screen="${screen}"]`).click();
  await page.locator(`#screen-${screen}:not([hidden])`).waitFor({ timeout: UI_TIMEOUT_MS });
}
