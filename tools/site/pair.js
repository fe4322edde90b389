// The pairing page of the local site: takes the pairing code from the address after "#pair="
// (the browser never sends that part to the site), fetches the vault's sealed copies, and
// opens them here with the code's key (AES-256-GCM, the vault id as additional data, then
// gzip), to show what they hold: the characters of the saved file, and the fights.
'use strict';

const kPrefix = 'cmv1.';

// The code's three pieces, or a message for the player.
function splitCode(text) {
  const code = text.trim();
  if (!code.startsWith(kPrefix)) return {error: 'a pairing code starts with cmv1.'};
  const rest = code.slice(kPrefix.length).replace(/[\r\n]/g, '');
  let bytes = null;
  if (/^[A-Za-z0-9_-]*$/.test(rest) && rest.length % 4 !== 1) {
    const b64 = rest.replace(/-/g, '+').replace(/_/g, '/');
    const bin = atob(b64 + '='.repeat((4 - b64.length % 4) % 4));
    bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  }
  if (!bytes || bytes.length !== 64) {
    return {error: 'that pairing code is not complete: copy it again from My Cindermoth'};
  }
  const hex = (b) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return {vault: hex(bytes.subarray(0, 16)), token: hex(bytes.subarray(16, 32)),
          key: bytes.slice(32, 64)};
}

class PageError extends Error {}

// The sealed container at path, or null when the site holds none yet.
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
                        'with "cindermoth-sync --open" on the PC that was paired.');
  }
  if (reply.status === 401) {
    throw new PageError('The site refused this pairing code: it is damaged. Open this page ' +
                        'again with "cindermoth-sync --open".');
  }
  if (!reply.ok) throw new PageError(`The site said: ${reply.status} ${reply.statusText}`);
  return new Uint8Array(await reply.arrayBuffer());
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
    throw new PageError(`This pairing code does not open the ${what}: the code is wrong or ` +
                        'damaged (copy it again with "cindermoth-sync --open"), or the copy ' +
                        'was sealed with another code.');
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
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
const day = (sec) => {
  const d = new Date(sec * 1000);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-` +
         `${String(d.getDate()).padStart(2, '0')}`;
};
function add(parent, tag, text, cls) {
  const e = document.createElement(tag);
  e.textContent = text;
  if (cls) e.className = cls;
  parent.appendChild(e);
  return e;
}

function showVault(box, lua) {
  const names = charactersOf(new TextDecoder().decode(lua));
  el('vault-summary').textContent =
      `The sealed copy (${box.length} bytes, ${kb(box.length)}) holds ${lua.length} bytes of ` +
      `the saved file with ${names.length} character${names.length === 1 ? '' : 's'}:`;
  for (const n of names) add(el('vault-chars'), 'li', n, 'char');
  el('vault').hidden = false;
}

function showCombat(box, json) {
  const store = JSON.parse(new TextDecoder().decode(json));
  const fights = Array.isArray(store.fights) ? store.fights : [];
  const chars = store.chars || {};
  el('combat-summary').textContent =
      `The sealed fight summaries (${box.length} bytes, ${kb(box.length)}) hold ` +
      `${fights.length} fight${fights.length === 1 ? '' : 's'}` +
      (store.made ? `, sealed on ${day(store.made)}.` : '.');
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
    const [first, last] = [day(starts[0]), day(starts[starts.length - 1])];
    el('combat-dates').textContent =
        first === last ? `All on ${first}.` : `From ${first} to ${last}.`;
  }
  el('combat').hidden = false;
}

function say(state, text) {
  el('state').dataset.state = state;
  el('state').textContent = text;
}

async function main() {
  const m = /^#pair=(.*)$/s.exec(location.hash);
  if (!m) {
    say('failed', 'This page opens with the pairing address: run "cindermoth-sync --open" ' +
                  'on your PC.');
    return;
  }
  const code = splitCode(m[1]);
  if (code.error) {
    say('failed', `This pairing code cannot be used: ${code.error}`);
    return;
  }
  try {
    const box = await fetchSealed('/api/vault', code);
    if (!box) {
      say('failed', 'No sealed copy is on the site for this vault yet: run ' +
                    '"cindermoth-sync --now" on your PC.');
      return;
    }
    showVault(box, await openSealed(box, 'CMV1', code, code.vault));
    const fights = await fetchSealed('/api/vault/combat', code);
    if (fights) {
      showCombat(fights, await openSealed(fights, 'CMC1', code, `${code.vault}:combat`));
    } else {
      add(el('combat-summary'), 'span', 'No fight summaries on the site (combat logs are off, ' +
                                        'or no fight was sent yet).');
      el('combat').hidden = false;
    }
    say('ok', `Vault ${code.vault.slice(0, 8)}… opened with your pairing code.`);
  } catch (e) {
    say('failed', e instanceof PageError ? e.message : `Something went wrong: ${e.message}`);
  }
}

main();
