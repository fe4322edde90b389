// The pairing page of the local site: takes the pairing code from the address after "#pair="
// (the browser never sends that part to the site), fetches the vault's sealed copies, and
// opens them here with the code's key (AES-256-GCM, the vault id as additional data, then
// gzip), to show what they hold: the characters of the saved file, and the fights.
'use strict';

const kPrefix = 'cmv1.';

// 64 bytes in unpadded URL-safe base64.
const kCodeChars = 86;

// The code as pasted or taken from the address: percent escapes undone (a browser writes
// a pasted blank as %20) and white space anywhere left out, since a code holds none.
function cleanCode(text) {
  let t = text;
  try {
    t = decodeURIComponent(text);
  } catch (e) {
    // Not valid escapes: taken as it is.
  }
  return t.replace(/\s+/g, '');
}

// The code's three pieces, or a message for the player saying what is wrong with it.
function splitCode(text) {
  const code = cleanCode(text);
  if (!code.startsWith(kPrefix)) return {error: 'a pairing code starts with cmv1.'};
  const rest = code.slice(kPrefix.length);
  const bad = /[^A-Za-z0-9_-]/.exec(rest);
  if (bad) {
    return {error: `that pairing code holds "${bad[0]}", which is never in a code (after cmv1. ` +
                   'come only letters, digits, "-" and "_"): copy the code again, and nothing ' +
                   'else with it'};
  }
  if (rest.length > kCodeChars) {
    return {error: `that pairing code is too long (${rest.length - kCodeChars} characters more ` +
                   'than a code has): something else was copied with it; copy the code alone'};
  }
  if (rest.length < kCodeChars) {
    return {error: 'that pairing code is not complete: a part of it is missing; copy it again ' +
                   'whole'};
  }
  const b64 = rest.replace(/-/g, '+').replace(/_/g, '/');
  const bin = atob(b64 + '='.repeat((4 - b64.length % 4) % 4));
  const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  const hex = (b) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return {text: code, vault: hex(bytes.subarray(0, 16)), token: hex(bytes.subarray(16, 32)),
          key: bytes.slice(32, 64)};
}

// What to do when the code in hand does not serve: pair the PC again.
const kPairAgain = 'pair the PC again there ("cindermoth-sync --remove", then "cindermoth-sync")';

// A failure told to the player; `askCode`: another code may do, so the page asks for one.
class PageError extends Error {
  constructor(message, askCode = false) {
    super(message);
    this.askCode = askCode;
  }
}

// The sealed container at path and when the site received it (a Date, or null), or null
// when the site holds none yet.
async function fetchSealed(path, code) {
  let reply;
  try {
    reply = await fetch(path, {cache: 'no-store', headers: {
      'X-Vault-Id': code.vault, 'Authorization': `Bearer ${code.token}`}});
  } catch (e) {
    throw new PageError(`Could not reach the site: ${e.message}`);
  }
  if (reply.status === 404) {
    const body = await reply.json().catch(() => ({}));
    if (body.error === 'nothing stored yet') return null;
    throw new PageError('The site knows no vault for this pairing code. Open this page ' +
                        'with "cindermoth-sync --open" on the PC that was paired, or paste ' +
                        'the code of that PC below.', true);
  }
  if (reply.status === 401) {
    throw new PageError('The site refused this pairing code: the part of it that the site ' +
                        'checks is damaged. If "cindermoth-sync --open" opened this page, the ' +
                        `code in that PC's settings is damaged: ${kPairAgain}.`, true);
  }
  if (!reply.ok) throw new PageError(`The site said: ${reply.status} ${reply.statusText}`);
  const at = reply.headers.get('Last-Modified');
  const when = at ? new Date(at) : null;
  return {box: new Uint8Array(await reply.arrayBuffer()),
          at: when && !isNaN(when.getTime()) ? when : null};
}

// magic(4) nonce(12) ciphertext tag(16), holding one gzip stream; gives the bytes inside.
async function openSealed(box, magic, code, aad) {
  const what = magic === 'CMV1' ? 'sealed copy' : 'sealed fight summaries';
  if (box.length < 32 || String.fromCharCode(...box.subarray(0, 4)) !== magic) {
    throw new PageError(`The ${what} on the site are damaged (no ${magic} container).`);
  }
  const key = await crypto.subtle.importKey('raw', code.key, 'AES-GCM', false, ['decrypt']);
  let gz;
  try {
    gz = await crypto.subtle.decrypt(
        {name: 'AES-GCM', iv: box.subarray(4, 16), additionalData: new TextEncoder().encode(aad),
         tagLength: 128},
        key, box.subarray(16));
  } catch (e) {
    throw new PageError(`This pairing code does not open the ${what}: its key is not the ` +
                        'one the copy was sealed with. The code is damaged, or the copy came ' +
                        'from a PC with another code: paste that PC\'s code below, or ' +
                        `${kPairAgain}.`, true);
  }
  try {
    const stream = new Blob([gz]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  } catch (e) {
    throw new PageError(`The ${what} opened, but what it holds is damaged (not gzip).`);
  }
}

// The tables of the saved Lua file, as far as the characters need them: a reader of the
// game's SavedVariables form (assignments of tables, strings, numbers and booleans).
function readSaved(text) {
  let i = 0;
  const fail = () => { throw new PageError('The saved file in the copy cannot be read.'); };
  const space = () => {
    for (;;) {
      while (i < text.length && /\s/.test(text[i])) i++;
      if (text.startsWith('--', i)) {
        while (i < text.length && text[i] !== '\n') i++;
      } else {
        return;
      }
    }
  };
  const string = () => {
    const q = text[i++];
    let s = '';
    while (i < text.length && text[i] !== q) {
      if (text[i] === '\\') {
        const c = text[++i];
        s += {n: '\n', t: '\t', r: '\r'}[c] || c;
        i++;
      } else {
        s += text[i++];
      }
    }
    if (i >= text.length) fail();
    i++;
    return s;
  };
  const value = (depth) => {
    space();
    if (depth > 100) fail();
    const c = text[i];
    if (c === '"' || c === "'") return string();
    if (c === '{') return table(depth + 1);
    const m = /^(?:true|false|nil|-?[0-9][0-9a-fA-FxX.eE+-]*)/.exec(text.slice(i, i + 64));
    if (!m) fail();
    i += m[0].length;
    return m[0] === 'true' ? true : m[0] === 'false' ? false : m[0] === 'nil' ? null : Number(m[0]);
  };
  const table = (depth) => {
    const t = new Map();
    let n = 0;
    i++;  // {
    for (;;) {
      space();
      if (text[i] === '}') { i++; return t; }
      let key;
      if (text[i] === '[') {
        i++;
        key = value(depth);
        space();
        if (text[i++] !== ']') fail();
        space();
        if (text[i++] !== '=') fail();
      } else {
        key = ++n;
      }
      t.set(key, value(depth));
      space();
      if (text[i] === ',' || text[i] === ';') i++;
      else if (text[i] !== '}') fail();
    }
  };
  const top = new Map();
  for (;;) {
    space();
    if (i >= text.length) return top;
    const m = /^[A-Za-z_][A-Za-z0-9_]*/.exec(text.slice(i, i + 200));
    if (!m) fail();
    i += m[0].length;
    space();
    if (text[i++] !== '=') fail();
    top.set(m[0], value(0));
  }
}

// The characters of the saved file: their display names, as the program names them.
function charactersOf(lua) {
  const db = readSaved(lua).get('CindermothDB');
  const chars = db instanceof Map ? db.get('chars') : null;
  if (!(chars instanceof Map)) return [];
  const names = [];
  for (const [key, rec] of chars) {
    if (typeof key !== 'string') continue;
    const full = rec instanceof Map ? rec.get('full') : null;
    const name = rec instanceof Map ? rec.get('name') : null;
    names.push(typeof full === 'string' ? full : typeof name === 'string' ? name : key);
  }
  return names;
}

const el = (id) => document.getElementById(id);
const two = (n) => String(n).padStart(2, '0');
// A size for people, as the program gives it: "830 bytes", "12 KB", "4.2 MB".
function humanBytes(n) {
  if (n < 1024) return `${n} bytes`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return `${v < 9.95 ? v.toFixed(1) : v.toFixed(0)} ${units[u]}`;
}
const day = (d) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
const dayOf = (sec) => day(new Date(sec * 1000));
const timeOf = (d) => `${day(d)} at ${two(d.getHours())}:${two(d.getMinutes())}`;
const clock = (sec) => {
  const d = new Date(sec * 1000);
  return `${day(d)} ${two(d.getHours())}:${two(d.getMinutes())}`;
};
// "45 s", "3 min 05 s", "1 h 02 min".
function length(sec) {
  const s = Math.max(0, Math.round(sec));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${two(s % 60)} s`;
  return `${Math.floor(s / 3600)} h ${two(Math.floor(s / 60) % 60)} min`;
}
// Whole numbers with their thousands set apart: 1234567 as 1,234,567.
const whole = (n) => String(Math.round(Number(n) || 0)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
function outcome(f) {
  if (f.died) return 'Died';
  const k = Number(f.kills) || 0;
  if (k === 1) return 'Won';
  if (k > 1) return `Won (${k} kills)`;
  return 'Ended without a kill';
}

function add(parent, tag, text, cls) {
  const e = document.createElement(tag);
  e.textContent = text;
  if (cls) e.className = cls;
  parent.appendChild(e);
  return e;
}

function showVault(got, lua) {
  const names = charactersOf(new TextDecoder().decode(lua));
  el('vault-summary').textContent =
      `The sealed copy (${humanBytes(got.box.length)}) holds ${humanBytes(lua.length)} of the ` +
      `saved file with ${names.length} character${names.length === 1 ? '' : 's'}` +
      (got.at ? `; the site received it on ${timeOf(got.at)}:` : ':');
  for (const n of names) add(el('vault-chars'), 'li', n, 'char');
  el('vault').hidden = false;
}

// The most recent fights listed one by one; more would make a page too long to read.
const kListed = 200;

function showCombat(got, json) {
  const store = JSON.parse(new TextDecoder().decode(json));
  const fights = Array.isArray(store.fights) ? store.fights : [];
  const chars = store.chars || {};
  el('combat-summary').textContent =
      `The sealed fight summaries (${humanBytes(got.box.length)}) hold ` +
      `${fights.length} fight${fights.length === 1 ? '' : 's'}` +
      (store.made ? `, made on ${timeOf(new Date(store.made * 1000))}.` : '.');
  const zones = new Map();
  for (const f of fights) {
    const z = f.zone || '(zone not known)';
    const row = zones.get(z) || {fights: 0, chars: new Set()};
    row.fights++;
    row.chars.add(chars[f.char] || f.char);
    zones.set(z, row);
  }
  const table = el('combat-zones');
  const head = add(table, 'tr', '');
  for (const h of ['Zone', 'Fights', 'Characters']) add(head, 'th', h);
  // The zones with the most fights first, then by name.
  const order = (a, b) => b[1].fights - a[1].fights || (a[0] < b[0] ? -1 : 1);
  for (const [z, row] of [...zones].sort(order)) {
    const tr = add(table, 'tr', '', 'zone');
    add(tr, 'td', z);
    add(tr, 'td', String(row.fights), 'n');
    add(tr, 'td', [...row.chars].join(', '));
  }
  if (fights.length) {
    const starts = fights.map((f) => f.start).sort((a, b) => a - b);
    const [first, last] = [dayOf(starts[0]), dayOf(starts[starts.length - 1])];
    el('combat-dates').textContent =
        first === last ? `All on ${first}.` : `From ${first} to ${last}.`;
  }
  // Each fight, the newest first.
  const list = el('fight-list');
  const newest = [...fights].sort((a, b) => b.start - a.start).slice(0, kListed);
  el('fight-note').textContent = fights.length > kListed ?
      `The ${kListed} most recent of ${fights.length} fights:` :
      fights.length ? 'Newest first:' : 'No fight yet.';
  if (newest.length) {
    const thead = add(list, 'thead', '');
    const hr = add(thead, 'tr', '');
    for (const h of ['When', 'Zone', 'Length', 'Outcome']) add(hr, 'th', h);
    add(hr, 'th', 'Damage done', 'n');
  }
  const body = add(list, 'tbody', '');
  for (const f of newest) {
    const tr = add(body, 'tr', '', 'fight');
    add(tr, 'td', clock(f.start), 'when');
    add(tr, 'td', f.zone || '(zone not known)', 'zone');
    add(tr, 'td', length(f.end - f.start), 'len').dataset.label = 'Length';
    add(tr, 'td', outcome(f), 'outcome');
    add(tr, 'td', whole(f.done), 'n done').dataset.label = 'Damage done';
  }
  el('combat').hidden = false;
}

function say(state, text) {
  el('state').dataset.state = state;
  el('state').textContent = text;
}

// The form that takes a pasted code: the page opens again with it in the address.
function askForCode() {
  const form = el('ask');
  form.hidden = false;
  form.onsubmit = (e) => {
    e.preventDefault();
    const code = cleanCode(el('code').value);
    if (!code) return;
    location.hash = `pair=${code}`;
    location.reload();
  };
}

async function main() {
  const m = /^#pair=(.*)$/s.exec(location.hash);
  if (!m) {
    say('failed', 'This page opens with your pairing code: run "cindermoth-sync --open" on ' +
                  'the paired PC, or paste the code here.');
    askForCode();
    return;
  }
  const code = splitCode(m[1]);
  if (code.error) {
    say('failed', `This pairing code cannot be used: ${code.error}`);
    askForCode();
    return;
  }
  try {
    const vault = await fetchSealed('/api/vault', code);
    if (!vault) {
      say('failed', 'No sealed copy is on the site for this vault yet: run ' +
                    '"cindermoth-sync --now" on your PC.');
      return;
    }
    showVault(vault, await openSealed(vault.box, 'CMV1', code, code.vault));
    const fights = await fetchSealed('/api/vault/combat', code);
    if (fights) {
      showCombat(fights, await openSealed(fights.box, 'CMC1', code, `${code.vault}:combat`));
    } else {
      add(el('combat-summary'), 'span', 'No fight summaries on the site (combat logs are off, ' +
                                        'or no fight was sent yet).');
      el('fights').hidden = true;
      el('combat').hidden = false;
    }
    say('ok', `Vault ${code.vault.slice(0, 8)}… opened with your pairing code.`);
  } catch (e) {
    say('failed', e instanceof PageError ? e.message : `Something went wrong: ${e.message}`);
    if (e instanceof PageError && e.askCode) askForCode();
  }
}

main();
