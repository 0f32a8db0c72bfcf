// Small DOM helpers shared by every page (game, explorer, console, showcase).
//
// The one rule: text that comes from a player, the chain or the network
// reaches the page through textContent and setAttribute, never as markup.
// Nothing in this module parses HTML.
//
//   h('a', { href: url, class: 'link' }, 'testo')   an element; children are
//       strings (text nodes), nodes, arrays, or null/false (skipped);
//       `onClick`-style props add listeners; href/src go through safeUrl and
//       are dropped when unsafe; attributes named on* are refused.
//   safeUrl(text)          absolute http(s) URL text, or null
//   externalLink(url, label)  <a> to an outside http(s) URL, or plain text
//   mount(el, ...children) replaces an element's children
//   showRefusal(el, answer, ...more)  a refused answer's message in el:
//       true when the answer was refused, so the caller stops there
//   field(label, props)    a labelled <input>/<select>/<textarea>
//   onSubmit(form, fn)     runs fn(values) with the submit button disabled
//   actionButton(label, fn)  a button whose async fn runs once at a time
//   copyButton(text, what)   copies text to the clipboard ("Copia <what>")

const URL_ATTRIBUTES = new Set(['href', 'src', 'action', 'formaction', 'poster', 'xlink:href']);
const IMAGE_DATA_URL = /^data:image\/(png|jpeg|gif|webp|svg\+xml)[;,]/i;

// An absolute http: or https: URL from outside text; anything else
// (javascript:, data:, relative paths, garbage) gives null.
export function safeUrl(text) {
  if (typeof text !== 'string' || text.trim() === '') return null;
  let url;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

// Our own links and images: relative paths resolve against this page;
// only http(s) results are kept. Image data URLs (wallet icons) pass for src.
function pageUrl(value, attribute) {
  const text = String(value);
  if (attribute === 'src' && IMAGE_DATA_URL.test(text)) return text;
  try {
    const url = new URL(text, document.baseURI);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

function append(parent, child) {
  if (child === null || child === undefined || child === false || child === true) return;
  if (Array.isArray(child)) {
    for (const item of child) append(parent, item);
  } else if (child instanceof Node) {
    parent.appendChild(child);
  } else {
    parent.appendChild(document.createTextNode(String(child)));
  }
}

export function h(tag, props = {}, ...children) {
  const svg = tag.startsWith('svg:');
  const el = svg
    ? document.createElementNS('http://www.w3.org/2000/svg', tag.slice(4))
    : document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.length > 2 && key.startsWith('on') && typeof value === 'function') {
      el.addEventListener(key.slice(2).toLowerCase(), value);
    } else if (key.toLowerCase().startsWith('on')) {
      throw new Error(`attribute ${key} refused: use a listener`);
    } else if (key === 'text') {
      el.textContent = String(value);
    } else if (key === 'value' && 'value' in el) {
      el.value = String(value);
    } else if (key === 'checked' || key === 'selected') {
      el[key] = Boolean(value);
    } else if (URL_ATTRIBUTES.has(key)) {
      const url = pageUrl(value, key);
      if (url !== null) el.setAttribute(key, url);
    } else {
      el.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(el, children);
  return el;
}

export function mount(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

export function showRefusal(el, answer, ...more) {
  if (answer?.status === 'ok') return false;
  mount(el, h('p', { class: 'notice error' }, String(answer?.message ?? '')), ...more);
  return true;
}

export function qs(selector, root = document) {
  return root.querySelector(selector);
}

// A link to an outside address that a player or the chain gave: a real
// link only when it is http(s), with no referrer and no opener; otherwise
// the text alone.
export function externalLink(url, label = url) {
  const href = safeUrl(url);
  if (href === null) return h('span', { class: 'unsafe-link' }, String(label ?? ''));
  return h('a', { href, target: '_blank', rel: 'noopener noreferrer nofollow ugc' }, String(label ?? href));
}

let fieldCounter = 0;

// A labelled control. props.type 'select' takes props.options as
// [value, label] pairs; 'textarea' a multi-line text.
export function field(label, props = {}) {
  const id = props.id ?? `campo-${++fieldCounter}`;
  const { type = 'text', options = [], hint, ...rest } = props;
  let control;
  if (type === 'select') {
    control = h('select', { id, ...rest },
      options.map(([value, text]) => h('option', { value, selected: String(value) === String(rest.value) }, text)));
  } else if (type === 'textarea') {
    control = h('textarea', { id, ...rest });
  } else {
    control = h('input', { id, type, ...rest });
  }
  const hintEl = hint ? h('small', { class: 'hint', id: `${id}-aiuto` }, hint) : null;
  if (hintEl) control.setAttribute('aria-describedby', hintEl.id);
  return h('div', { class: `field field-${type}` }, h('label', { for: id }, label), control, hintEl);
}

export function formValues(form) {
  const values = {};
  for (const [key, value] of new FormData(form)) values[key] = typeof value === 'string' ? value : '';
  return values;
}

export function setBusy(button, busy) {
  if (!button) return;
  button.disabled = busy;
  button.toggleAttribute('aria-busy', busy);
}

// Submits run one at a time: the submit buttons stay disabled until the
// handler's promise settles, so a double tap sends one request.
export function onSubmit(form, handler) {
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const buttons = [...form.querySelectorAll('button[type=submit], button:not([type])')];
    if (buttons.some((b) => b.disabled)) return;
    buttons.forEach((b) => setBusy(b, true));
    try {
      await handler(formValues(form), event.submitter ?? null);
    } finally {
      buttons.forEach((b) => setBusy(b, false));
    }
  });
  return form;
}

// A button whose async handler runs once at a time.
export function actionButton(label, handler, props = {}) {
  const button = h('button', { type: 'button', ...props }, label);
  button.addEventListener('click', async () => {
    if (button.disabled) return;
    setBusy(button, true);
    try {
      await handler(button);
    } finally {
      if (button.isConnected) setBusy(button, false);
    }
  });
  return button;
}

// Copies a text (an address, a hash) and says so on the button for a moment.
export function copyButton(text, what = '') {
  const label = what ? `Copia ${what}` : 'Copia';
  const button = h('button', { type: 'button', class: 'small secondary copy', 'aria-label': label }, 'Copia');
  button.addEventListener('click', async () => {
    let copied = false;
    try {
      await navigator.clipboard.writeText(String(text));
      copied = true;
    } catch {
      copied = false;
    }
    button.textContent = copied ? 'Copiato' : 'Copia non riuscita';
    setTimeout(() => { button.textContent = 'Copia'; }, 1500);
  });
  return button;
}
