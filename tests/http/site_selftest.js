// Checks the local site itself: the pairing codes it learns from its file, the two sealed
// containers it opens (and the ones it must not), the header rules, what it stores and
// logs, and that the upload token never reaches its records.
//   node site_selftest.js SITE_JS WORK_DIR
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const zlib = require('zlib');

const [siteJs, work] = process.argv.slice(2);
fs.rmSync(work, {recursive: true, force: true});
fs.mkdirSync(work, {recursive: true});
const store = path.join(work, 'store');
const codesFile = path.join(work, 'codes');

const raw = crypto.randomBytes(64);
const code = 'cmv1.' + raw.toString('base64url');
const vault = raw.subarray(0, 16).toString('hex');
const token = raw.subarray(16, 32).toString('hex');
const key = raw.subarray(32, 64);

function seal(magic, aad, plain) {
  const nonce = crypto.randomBytes(12);
  const c = crypto.createCipheriv('aes-256-gcm', key, nonce);
  c.setAAD(Buffer.from(aad));
  const body = Buffer.concat([c.update(zlib.gzipSync(plain, {level: 9})), c.final()]);
  return Buffer.concat([Buffer.from(magic), nonce, body, c.getAuthTag()]);
}

const lua = 'CindermothDB = {\n["chars"] = {\n["Aria-Silvermoon"] = {\n["name"] = "Aria",\n' +
    '["share"] = {\n["me"] = true,\n},\n},\n["Bo\\"rin-Khadgar"] = {\n["full"] = "x { y",\n},\n' +
    '},\n["skip"] = {\n["Other-Realm"] = true,\n},\n}\n';

function send(port, method, urlPath, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({host: '127.0.0.1', port, method, path: urlPath, headers}, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({status: res.statusCode, headers: res.headers,
                                   raw: Buffer.concat(chunks),
                                   body: Buffer.concat(chunks).toString()}));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function main() {
  const site = childProcess.spawn(
      process.execPath, [siteJs, '--port', '0', '--store', store, '--codes-file', codesFile]);
  let out = '';
  site.stdout.on('data', (d) => { out += d; });
  const port = await new Promise((resolve, reject) => {
    site.stdout.on('data', () => {
      const m = /^listening on (\d+)$/m.exec(out);
      if (m) resolve(Number(m[1]));
    });
    site.on('exit', () => reject(new Error('the site ended: ' + out)));
  });
  try {
    const ua = 'CindermothSync/1.6.2';
    const vaultHeaders = (t) => ({'User-Agent': ua, 'Content-Type': 'application/octet-stream',
                                  'X-Vault-Id': vault, 'Authorization': `Bearer ${t}`});
    const copy = seal('CMV1', vault, lua);

    // The code is not known until it is in the file, which is read on every request.
    let r = await send(port, 'PUT', '/api/vault', vaultHeaders(token), copy);
    assert.deepStrictEqual([r.status, JSON.parse(r.body)], [403, {error: 'unknown vault'}]);
    fs.writeFileSync(codesFile, `\nnot a code\n  ${code}  \n`);

    r = await send(port, 'PUT', '/api/vault', vaultHeaders(token), copy);
    assert.strictEqual(r.status, 200, r.body);
    assert.strictEqual(fs.readFileSync(path.join(store, vault, 'vault.lua'), 'utf8'), lua);
    assert.ok(fs.readFileSync(path.join(store, vault, 'vault.cmv1')).equals(copy));
    // The site's line comes through its output pipe, maybe after the reply.
    const line = /PUT \/api\/vault 200 \d+ bytes, opened; characters: Aria-Silvermoon, Bo"rin-Khadgar\n/;
    for (let i = 0; i < 100 && !line.test(out); i++) await new Promise((r) => setTimeout(r, 20));
    assert.match(out, line);

    const refusals = [
      // [method, path, headers, body, status, error]
      ['PUT', '/api/vault', vaultHeaders('0'.repeat(32)), copy, 401, 'wrong upload token'],
      ['PUT', '/api/vault', Object.assign(vaultHeaders(token), {'User-Agent': 'curl/8'}), copy,
       400, 'unknown client'],
      ['PUT', '/api/vault', Object.assign(vaultHeaders(token), {'Content-Type': 'text/plain'}),
       copy, 415, 'a sealed copy comes as application/octet-stream'],
      ['PUT', '/api/vault', vaultHeaders(token), seal('CMV1', 'f'.repeat(32), lua), 400,
       'the sealed copy does not open'],
      ['PUT', '/api/vault', vaultHeaders(token), seal('CMC1', vault, lua), 400,
       'the sealed copy does not open'],
      ['PUT', '/api/vault/combat', vaultHeaders(token), seal('CMC1', vault, '{}'), 400,
       'the sealed copy does not open'],
      ['PUT', '/api/vault', vaultHeaders(token), copy.subarray(0, copy.length - 1), 400,
       'the sealed copy does not open'],
      ['POST', '/api/drops', {'User-Agent': ua, 'Content-Type': 'application/json',
                              'X-Vault-Id': vault}, '{}', 400,
       'a counting request carries no vault identity'],
      ['POST', '/api/creatures', {'User-Agent': ua, 'Content-Type': 'application/json'}, '[1]',
       400, 'the body is not a JSON object'],
      ['GET', '/api/vaults', vaultHeaders(token), '', 404, 'no such request: GET /api/vaults'],
    ];
    for (const [method, p, h, body, status, error] of refusals) {
      r = await send(port, method, p, h, body);
      assert.deepStrictEqual([r.status, JSON.parse(r.body)], [status, {error}], `${method} ${p}`);
    }

    // The pairing page's requests: the page itself, and the sealed copies handed back as
    // they came, only for the vault's upload token. None of them is recorded.
    const wrongVault = Object.assign(vaultHeaders(token), {'X-Vault-Id': 'f'.repeat(32)});
    const pageGets = [
      // [path, headers, status, the copy or the error]
      ['/api/vault', vaultHeaders(token), 200, copy],
      ['/api/vault/combat', vaultHeaders(token), 404, 'nothing stored yet'],
      ['/api/vault', vaultHeaders('0'.repeat(32)), 401, 'wrong upload token'],
      ['/api/vault', wrongVault, 404, 'no vault with this id'],
      ['/api/vault', {}, 404, 'no vault with this id'],
    ];
    for (const [p, h, status, want] of pageGets) {
      r = await send(port, 'GET', p, h, '');
      if (Buffer.isBuffer(want)) assert.ok(r.status === status && r.raw.equals(want), `GET ${p}`);
      else assert.deepStrictEqual([r.status, JSON.parse(r.body)], [status, {error: want}], p);
    }
    for (const [p, type, holds] of [['/me/', 'text/html', 'src="/me/pair.js"'],
                                    ['/me/pair.js', 'text/javascript', 'AES-GCM']]) {
      r = await send(port, 'GET', p, {}, '');
      assert.strictEqual(r.status, 200, p);
      assert.ok(r.headers['content-type'].startsWith(type), p);
      assert.match(r.headers['content-security-policy'], /default-src 'none'/);
      assert.ok(r.body.includes(holds), p);
    }
    // /me without its slash goes to /me/, where the page's own files are found.
    r = await send(port, 'GET', '/me', {}, '');
    assert.deepStrictEqual([r.status, r.headers['location']], [301, '/me/']);

    const fightsCopy = seal('CMC1', `${vault}:combat`, '{"fights":[]}');
    r = await send(port, 'PUT', '/api/vault/combat', vaultHeaders(token), fightsCopy);
    assert.strictEqual(r.status, 200, r.body);
    r = await send(port, 'GET', '/api/vault/combat', vaultHeaders(token), '');
    assert.ok(r.status === 200 && r.raw.equals(fightsCopy), 'GET /api/vault/combat');
    assert.strictEqual(fs.readFileSync(path.join(store, vault, 'combat.json'), 'utf8'),
                       '{"fights":[]}');

    r = await send(port, 'POST', '/api/creatures',
                   {'User-Agent': ua, 'Content-Type': 'application/json'}, '{"format":1}');
    assert.strictEqual(r.status, 200);
    assert.match(JSON.parse(r.body).id, /^b\d+$/);

    // Every request is recorded; the token is not.
    const records = fs.readFileSync(path.join(store, 'requests.jsonl'), 'utf8').trim().split('\n');
    assert.strictEqual(records.length, 2 + refusals.length + 2);
    assert.ok(!records.join('\n').includes(token), 'the token reached the record');
    assert.ok(!out.includes(token), 'the token reached the output');
    const first = JSON.parse(records[1]);
    assert.strictEqual(first.headers.authorization, '(present)');
    assert.deepStrictEqual(first.chars, ['Aria-Silvermoon', 'Bo"rin-Khadgar']);
    assert.strictEqual(first.opened, true);
    await scripted();
    console.log('the local site works as expected');
  } finally {
    site.kill();
  }
}

// Replies from a --script file come first, each as often as it says, then the normal ones.
async function scripted() {
  const file = path.join(work, 'script.json');
  fs.writeFileSync(file, JSON.stringify([
    {path: '/api/drops', status: 503, phrase: 'Resting', repeat: 2},
    {path: '/api/creatures', status: 409, body: '{"error":"had it"}'},
  ]));
  const site = childProcess.spawn(process.execPath, [siteJs, '--port', '0', '--script', file]);
  const port = await new Promise((resolve) => {
    let out = '';
    site.stdout.on('data', (d) => {
      out += d;
      const m = /^listening on (\d+)$/m.exec(out);
      if (m) resolve(Number(m[1]));
    });
  });
  try {
    const h = {'User-Agent': 'CindermothSync/1.6.2', 'Content-Type': 'application/json'};
    const seen = [];
    for (const p of ['/api/drops', '/api/creatures', '/api/drops', '/api/drops', '/api/creatures']) {
      const r = await send(port, 'POST', p, h, '{}');
      seen.push(r.status);
    }
    assert.deepStrictEqual(seen, [503, 409, 503, 200, 200]);
  } finally {
    site.kill();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
