#!/usr/bin/env node
// The local Cindermoth site: takes the program's four requests on this computer, checks
// their headers, opens the sealed copies with the key from a pairing code it was given,
// stores what it got, and can be told how to answer (for tests of the client's faults).
//
//   node tools/site/site.js [--host 127.0.0.1] [--port 0] [--store DIR]
//        [--code CODE]... [--codes-file FILE] [--script FILE]
//        [--tls-cert FILE --tls-key FILE] [--port-file FILE]     (--help: the options)
//
// It prints "listening on <port>" first, then one line per request. --codes-file is read
// again on every request (a pairing code on each line, alone or among other text), so a test can add codes as it goes.
//
// Scripted replies (from --script, a JSON list, or POST /_control) are used in order,
// each for `repeat` requests (default 1, -1 for ever), before the normal handling:
//   {"path": "/api/vault", "method": "PUT", "status": 503, "phrase": "Busy",
//    "body": "...", "bodyBytes": 104857600, "headers": {"Location": "..."},
//    "delayMs": 2000, "close": "before" | "middle", "stallMs": 2000, "dripMs": 50,
//    "cut": "length" | "chunks", "handle": true, "repeat": 1}
// (delayMs waits before answering; stallMs waits after half of the body; dripMs sends
// the whole reply one byte per that many ms; close ends the connection before any
// answer or after half of the body; cut sends the whole body and ends the connection,
// after declaring a Content-Length 100 bytes longer, or after a chunk whose size line is
// not a number; handle takes the request as usual, stores it and answers as usual, only
// with the delay.)
// POST /_control {"reset": true, "replies": [...]} empties the queue and the counters
// (with reset) and queues the replies; POST /_stats tells how many requests came and
// what the last one was.
//
// The pairing page: GET /me/ serves pair.html and pair.js (beside this file), which the
// program opens as /me/#pair=CODE. The page fetches the last sealed copies of its vault
// with GET /api/vault and GET /api/vault/combat (X-Vault-Id and the upload token, as for
// the uploads) and opens them in the browser; the site hands them out sealed, as it got
// them. These requests are not counted in /_stats nor written to requests.jsonl.
'use strict';

const http = require('http');
const https = require('https');
const crypto = require('crypto');
const zlib = require('zlib');
const fs = require('fs');
const path = require('path');

const kMaxUpload = 64 << 20;

const kUsage = `The local Cindermoth site: takes the program's requests on this computer.

  node tools/site/site.js [--host 127.0.0.1] [--port 0] [--store DIR]
       [--code CODE]... [--codes-file FILE] [--script FILE]
       [--tls-cert FILE --tls-key FILE] [--port-file FILE]

  --host, --port   where it listens (port 0: any free port; it prints "listening on PORT")
  --store DIR      keeps what it received there (the opened copies, the requests)
  --code CODE      a pairing code whose sealed copies it opens (again for more codes)
  --codes-file F   a file of pairing codes, read again at every request
  --script FILE    a JSON list of replies to give, in order, before the normal ones
  --tls-cert, --tls-key   serve HTTPS with this certificate and key
  --port-file F    also writes the port to this file
  -h, --help       this text

Then run the program against it: cindermoth-sync --server http://127.0.0.1:PORT
The pairing page is http://127.0.0.1:PORT/me/ (the program opens it with the code).
`;

function parseArgs(argv) {
  const o = {host: '127.0.0.1', port: 0, codes: []};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '-h' || a === '--help' || a === '-help') {
      o.help = true;
      continue;
    }
    const v = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--host') o.host = v();
    else if (a === '--port') o.port = Number(v());
    else if (a === '--store') o.store = v();
    else if (a === '--code') o.codes.push(v());
    else if (a === '--codes-file') o.codesFile = v();
    else if (a === '--script') o.script = v();
    else if (a === '--tls-cert') o.cert = v();
    else if (a === '--tls-key') o.key = v();
    else if (a === '--port-file') o.portFile = v();
    else throw new Error(`unknown option ${a}`);
  }
  return o;
}

// "cmv1." and 64 bytes of unpadded URL-safe base64: vault id, upload token, sealing key.
function splitCode(code) {
  code = code.trim();
  if (!code.startsWith('cmv1.')) return null;
  const rest = code.slice(5).replace(/[\r\n]/g, '');
  if (!/^[A-Za-z0-9_-]*$/.test(rest)) return null;
  const b = Buffer.from(rest, 'base64url');
  if (b.length !== 64) return null;
  return {
    vault: b.subarray(0, 16).toString('hex'),
    token: b.subarray(16, 32).toString('hex'),
    key: b.subarray(32, 64),
  };
}

function knownCodes(opts) {
  let list = opts.codes.slice();
  if (opts.codesFile) {
    try {
      list = list.concat(fs.readFileSync(opts.codesFile, 'utf8').split('\n'));
    } catch (e) {
      // No file yet: only the codes from the command line.
    }
  }
  const byVault = new Map();
  for (const line of list) {
    // A line may hold a code among other text (the program's config.json serves too).
    const m = /cmv1\.[A-Za-z0-9_-]+/.exec(line);
    const p = m && splitCode(m[0]);
    if (p) byVault.set(p.vault, p);
  }
  return byVault;
}

// magic(4) nonce(12) ciphertext tag(16); the content is one gzip stream.
function openContainer(buf, magic, key, aad) {
  if (buf.length < 32 || buf.subarray(0, 4).toString('latin1') !== magic) return null;
  try {
    const d = crypto.createDecipheriv('aes-256-gcm', key, buf.subarray(4, 16));
    d.setAAD(Buffer.from(aad, 'latin1'));
    d.setAuthTag(buf.subarray(buf.length - 16));
    const gz = Buffer.concat([d.update(buf.subarray(16, buf.length - 16)), d.final()]);
    return zlib.gunzipSync(gz);
  } catch (e) {
    return null;
  }
}

// The keys of the entries of the "chars" table in the saved Lua text.
function characterNames(lua) {
  const m = /\["chars"\]\s*=\s*\{/.exec(lua);
  if (!m) return [];
  const names = [];
  let depth = 1;
  let i = m.index + m[0].length;
  while (i < lua.length && depth > 0) {
    const c = lua[i];
    if (c === '"') {
      let j = i + 1;
      let s = '';
      while (j < lua.length && lua[j] !== '"') {
        if (lua[j] === '\\') j++;
        s += lua[j++];
      }
      const after = /^\]\s*=\s*\{/.exec(lua.slice(j + 1, j + 40));
      if (depth === 1 && lua[i - 1] === '[' && after) names.push(s);
      i = j + 1;
      continue;
    }
    if (c === '{') depth++;
    else if (c === '}') depth--;
    i++;
  }
  return names;
}

function sameText(a, b) {
  const x = Buffer.from(a || '');
  const y = Buffer.from(b || '');
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

function jsonReply(status, obj) {
  return {status, body: JSON.stringify(obj)};
}

// The page's own files, read once.
const pageFiles = {
  '/me/': {file: 'pair.html', type: 'text/html; charset=utf-8'},
  '/me/pair.js': {file: 'pair.js', type: 'text/javascript; charset=utf-8'},
};
const pageHeaders = {
  // The page's script and its requests to this site only; nothing else is loaded.
  'Content-Security-Policy':
      "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'unsafe-inline'",
  'Referrer-Policy': 'no-referrer',
  'Cache-Control': 'no-store',
  'X-Content-Type-Options': 'nosniff',
};

function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`site.js: ${e.message}\n\n${kUsage}`);
    process.exit(2);
  }
  if (opts.help) {
    process.stdout.write(kUsage);
    return;
  }
  let queue = opts.script ? JSON.parse(fs.readFileSync(opts.script, 'utf8')) : [];
  let count = 0;
  let last = null;
  let serial = 0;
  let written = 0;  // body bytes of the last scripted reply handed to the connection
  if (opts.store) fs.mkdirSync(opts.store, {recursive: true});

  // The last sealed copies that opened, by magic and vault id, handed back to the page.
  const sealed = new Map();

  // GET requests of the pairing page; gives true when it answered.
  const answerPage = (req, res) => {
    if (req.method !== 'GET') return false;
    const url = req.url.split('?')[0];
    if (url === '/me') {
      // The page's own files are found from /me/; the browser keeps the "#pair=" part
      // across the redirect.
      res.writeHead(301, Object.assign({'Location': '/me/', 'Content-Length': 0}, pageHeaders));
      res.end();
      console.log('GET /me 301 (page)');
      return true;
    }
    const page = pageFiles[url === '/me/index.html' ? '/me/' : url];
    if (page) {
      const body = fs.readFileSync(path.join(__dirname, page.file));
      res.writeHead(200, Object.assign({'Content-Type': page.type, 'Content-Length': body.length},
                                       pageHeaders));
      res.end(body);
      console.log(`GET ${url} 200 (page)`);
      return true;
    }
    const magic = {'/api/vault': 'CMV1', '/api/vault/combat': 'CMC1'}[url];
    if (!magic) return false;
    const vault = req.headers['x-vault-id'] || '';
    const code = /^[0-9a-f]{32}$/.test(vault) ? knownCodes(opts).get(vault) : null;
    let reply;
    if (!code) {
      reply = jsonReply(404, {error: 'no vault with this id'});
    } else if (!sameText(req.headers['authorization'], `Bearer ${code.token}`)) {
      reply = jsonReply(401, {error: 'wrong upload token'});
    } else if (!sealed.has(`${magic}:${vault}`)) {
      reply = jsonReply(404, {error: 'nothing stored yet'});
    }
    if (reply) {
      res.writeHead(reply.status,
                    {'Content-Type': 'application/json', 'Cache-Control': 'no-store'});
      res.end(reply.body);
    } else {
      const {body, at} = sealed.get(`${magic}:${vault}`);
      // Last-Modified: when the site received the copy, for the page to show.
      res.writeHead(200, {'Content-Type': 'application/octet-stream', 'Content-Length': body.length,
                          'Cache-Control': 'no-store', 'Last-Modified': at.toUTCString()});
      res.end(body);
    }
    console.log(`GET ${url} ${reply ? reply.status : 200} (page)`);
    return true;
  };

  const save = (rel, data) => {
    if (!opts.store) return;
    const p = path.join(opts.store, rel);
    fs.mkdirSync(path.dirname(p), {recursive: true});
    fs.writeFileSync(p, data);
  };

  const takeScripted = (req) => {
    const i = queue.findIndex(
        (r) => (!r.path || r.path === req.url) && (!r.method || r.method === req.method));
    if (i < 0) return null;
    const r = queue[i];
    const left = r.repeat === undefined ? 1 : r.repeat;
    if (left > 0) {
      if (left === 1) queue.splice(i, 1);
      else r.repeat = left - 1;
    }
    return r;
  };

  // The normal handling of the four requests; gives {status, body} and what was seen.
  const handle = (req, body, seen) => {
    const h = req.headers;
    const route = `${req.method} ${req.url}`;
    const vaultRoutes = {'PUT /api/vault': 'CMV1', 'PUT /api/vault/combat': 'CMC1'};
    const countRoutes = {'POST /api/drops': 'drops', 'POST /api/creatures': 'creatures'};
    if (!vaultRoutes[route] && !countRoutes[route]) {
      return jsonReply(404, {error: `no such request: ${route}`});
    }
    if (!/^CindermothSync\/\d+\.\d+\.\d+$/.test(h['user-agent'] || '')) {
      return jsonReply(400, {error: 'unknown client'});
    }
    if (countRoutes[route]) {
      if (h['content-type'] !== 'application/json') {
        return jsonReply(415, {error: 'counts come as application/json'});
      }
      if (h['authorization'] !== undefined || h['x-vault-id'] !== undefined) {
        return jsonReply(400, {error: 'a counting request carries no vault identity'});
      }
      let parsed;
      try {
        parsed = JSON.parse(body.toString('utf8'));
      } catch (e) {
        parsed = null;
      }
      if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
        return jsonReply(400, {error: 'the body is not a JSON object'});
      }
      serial++;
      save(`${countRoutes[route]}-${serial}.json`, body);
      seen.opened = true;
      if (route === 'POST /api/creatures') return jsonReply(200, {id: `b${serial}`, left_out: 0});
      return jsonReply(200, {ok: true});
    }
    if (h['content-type'] !== 'application/octet-stream') {
      return jsonReply(415, {error: 'a sealed copy comes as application/octet-stream'});
    }
    const vault = h['x-vault-id'] || '';
    if (!/^[0-9a-f]{32}$/.test(vault)) return jsonReply(400, {error: 'no vault id'});
    const code = knownCodes(opts).get(vault);
    if (!code) return jsonReply(403, {error: 'unknown vault'});
    if (!sameText(h['authorization'], `Bearer ${code.token}`)) {
      return jsonReply(401, {error: 'wrong upload token'});
    }
    const magic = vaultRoutes[route];
    const aad = magic === 'CMV1' ? vault : `${vault}:combat`;
    const plain = openContainer(body, magic, code.key, aad);
    seen.opened = plain !== null;
    if (!plain) return jsonReply(400, {error: 'the sealed copy does not open'});
    sealed.set(`${magic}:${vault}`, {body, at: new Date()});
    if (magic === 'CMV1') {
      seen.chars = characterNames(plain.toString('latin1'));
      save(path.join(vault, 'vault.cmv1'), body);
      save(path.join(vault, 'vault.lua'), plain);
    } else {
      save(path.join(vault, 'combat.cmc1'), body);
      save(path.join(vault, 'combat.json'), plain);
    }
    return jsonReply(200, {ok: true});
  };

  // Sends a scripted reply, with its faults.
  const sendScripted = (res, r) => {
    const status = r.status || 200;
    if (r.cut) {
      // A reply that ends before its declared end, written as it goes on the wire.
      const b = Buffer.from(r.body || '');
      const head = `HTTP/1.1 ${status} ${r.phrase || 'OK'}\r\nContent-Type: application/json\r\n`;
      const raw = r.cut === 'chunks'
          ? Buffer.concat([Buffer.from(head + 'Transfer-Encoding: chunked\r\n\r\n' +
                                       `${b.length.toString(16)}\r\n`), b,
                           Buffer.from('\r\nzz-not-a-size\r\nmore\r\n')])
          : Buffer.concat([Buffer.from(head + `Content-Length: ${b.length + 100}\r\n\r\n`), b]);
      written = b.length;
      res.socket.write(raw, () => setTimeout(() => res.socket.destroy(), 50));
      return;
    }
    if (r.dripMs) {
      // The whole reply, status line included, one byte at a time.
      const b = Buffer.from(r.body || '');
      const raw = Buffer.concat([Buffer.from(`HTTP/1.1 ${status} ${r.phrase || 'OK'}\r\n` +
                                             `Content-Length: ${b.length}\r\n\r\n`), b]);
      const socket = res.socket;
      let at = 0;
      const timer = setInterval(() => {
        if (socket.destroyed || at >= raw.length) {
          clearInterval(timer);
          socket.destroy();
          return;
        }
        written = at;
        socket.write(raw.subarray(at, ++at));
      }, r.dripMs);
      return;
    }
    const total = r.bodyBytes !== undefined ? r.bodyBytes : Buffer.byteLength(r.body || '');
    const headers = Object.assign({'Content-Length': total}, r.headers || {});
    if (r.phrase !== undefined) res.writeHead(status, r.phrase, headers);
    else res.writeHead(status, headers);
    if (r.bodyBytes === undefined) {
      const b = Buffer.from(r.body || '');
      written = b.length;
      if (r.close === 'middle') {
        res.write(b.subarray(0, b.length >> 1), () => res.socket.destroy());
      } else if (r.stallMs) {
        res.write(b.subarray(0, b.length >> 1));
        setTimeout(() => res.end(b.subarray(b.length >> 1)), r.stallMs);
      } else {
        res.end(b);
      }
      return;
    }
    // A long body written as the client takes it, given up when the client goes.
    const chunk = Buffer.alloc(64 << 10, 'x');
    let sent = 0;
    let gone = false;
    res.on('close', () => { gone = true; });
    const pump = () => {
      while (!gone && sent < total) {
        if (r.close === 'middle' && sent >= total / 2) {
          res.socket.destroy();
          return;
        }
        const n = Math.min(chunk.length, total - sent);
        sent += n;
        written = sent;
        if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) {
          res.once('drain', pump);
          return;
        }
      }
      if (!gone) res.end();
    };
    pump();
  };

  const onRequest = (req, res) => {
    if (answerPage(req, res)) return;
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size <= kMaxUpload) chunks.push(c);
    });
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      if (req.method === 'POST' && (req.url === '/_control' || req.url === '/_stats')) {
        let msg = {};
        try {
          msg = body.length ? JSON.parse(body.toString('utf8')) : {};
        } catch (e) {
          res.writeHead(400).end('{"error":"not JSON"}');
          return;
        }
        if (req.url === '/_control') {
          if (msg.reset) {
            queue = [];
            count = 0;
            last = null;
            written = 0;
          }
          for (const r of msg.replies || []) queue.push(r);
          res.writeHead(200, {'Content-Type': 'application/json'})
              .end(JSON.stringify({ok: true, queued: queue.length}));
        } else {
          res.writeHead(200, {'Content-Type': 'application/json'})
              .end(JSON.stringify({requests: count, written, last}));
        }
        return;
      }

      count++;
      const seen = {opened: null, chars: undefined};
      const scripted = takeScripted(req);
      let reply = null;
      // A scripted reply with "handle" only delays the usual answer.
      const usual = !scripted || scripted.handle;
      if (size > kMaxUpload) reply = jsonReply(413, {error: 'too large'});
      else if (usual) reply = handle(req, body, seen);
      const status = !usual ? (scripted.close === 'before' ? 0 : scripted.status || 200)
                            : reply.status;

      const headers = Object.assign({}, req.headers);
      if (headers.authorization !== undefined) headers.authorization = '(present)';
      last = {method: req.method, path: req.url, status, size, opened: seen.opened,
              headers: {'user-agent': headers['user-agent'],
                        'content-type': headers['content-type'],
                        'content-length': headers['content-length'],
                        'x-vault-id': headers['x-vault-id'],
                        'authorization': headers.authorization,
                        'expect': headers.expect}};
      if (seen.chars) last.chars = seen.chars;
      if (opts.store) {
        const rec = {time: new Date().toISOString(), method: req.method, path: req.url, headers,
                     status, size, opened: seen.opened};
        if (seen.chars) rec.chars = seen.chars;
        fs.appendFileSync(path.join(opts.store, 'requests.jsonl'), JSON.stringify(rec) + '\n');
      }
      let line = `${req.method} ${req.url} ${status || 'closed'} ${size} bytes`;
      if (seen.opened === false) line += ', did not open';
      if (seen.chars) line += `, opened; characters: ${seen.chars.join(', ') || '(none)'}`;
      if (scripted) line += ' (scripted)';
      console.log(line);

      const answer = () => {
        if (usual) {
          res.writeHead(reply.status, {'Content-Type': 'application/json',
                                       'Content-Length': Buffer.byteLength(reply.body)});
          res.end(reply.body);
        } else if (scripted.close === 'before') {
          req.socket.destroy();
        } else {
          sendScripted(res, scripted);
        }
      };
      if (scripted && scripted.delayMs) setTimeout(answer, scripted.delayMs);
      else answer();
    });
  };

  const server = opts.cert ? https.createServer({cert: fs.readFileSync(opts.cert),
                                                 key: fs.readFileSync(opts.key)}, onRequest)
                           : http.createServer(onRequest);
  // A TLS handshake the client gives up on is not worth a line.
  server.on('tlsClientError', () => {});
  // Asked to be a proxy (a test of the client's proxy settings): noted and refused.
  server.on('connect', (req, socket) => {
    count++;
    last = {method: req.method, path: req.url, status: 502, size: 0, opened: null, headers: {}};
    console.log(`${req.method} ${req.url} 502 (not a proxy)`);
    socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n');
  });
  server.listen(opts.port, opts.host, () => {
    const port = server.address().port;
    console.log(`listening on ${port}`);
    if (opts.portFile) fs.writeFileSync(opts.portFile, `${port}\n`);
  });
}

main();
