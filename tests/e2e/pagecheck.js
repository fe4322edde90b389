#!/usr/bin/env node
// Opens a page in headless Chromium through its DevTools protocol (over a pipe), at a
// given window width, waits until the pairing page's script has settled, and prints a
// JSON record: the page's state, its text, the elements that stick out of the window
// sideways, and the document's width. With --shot it also saves a picture of the page.
//
//   node pagecheck.js --chromium PATH --url URL [--width 1000] [--height 900]
//        [--shot FILE.png [--full]] [--no-script] [--profile DIR]
// (--full: the picture of the whole page, not only of the window)
'use strict';

const {spawn} = require('child_process');
const fs = require('fs');

function args(argv) {
  const o = {width: 1000, height: 900, script: true};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const v = () => argv[++i];
    if (a === '--chromium') o.chromium = v();
    else if (a === '--url') o.url = v();
    else if (a === '--width') o.width = Number(v());
    else if (a === '--height') o.height = Number(v());
    else if (a === '--shot') o.shot = v();
    else if (a === '--profile') o.profile = v();
    else if (a === '--no-script') o.script = false;
    else if (a === '--full') o.full = true;
    else throw new Error(`unknown option ${a}`);
  }
  if (!o.chromium || !o.url) throw new Error('--chromium and --url are needed');
  return o;
}

// What the page shows, and what sticks out of the window sideways.
const kLook = `(() => {
  const w = document.documentElement.clientWidth;
  const out = [];
  for (const e of document.querySelectorAll('body *')) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (r.right > w + 0.5 || r.left < -0.5) {
      out.push(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
               (e.className ? '.' + e.className : '') + ' ' + Math.round(r.left) + '..' +
               Math.round(r.right));
    }
  }
  const state = document.getElementById('state');
  return JSON.stringify({
    state: state ? state.dataset.state : '',
    text: document.body.innerText,
    overflowing: out,
    width: w,
    scrollWidth: document.documentElement.scrollWidth,
    html: document.documentElement.outerHTML,
  });
})()`;

async function main() {
  const o = args(process.argv.slice(2));
  const flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-quic',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--remote-debugging-pipe', `--window-size=${o.width},${o.height}`,
                 '--hide-scrollbars'];
  if (o.profile) flags.push(`--user-data-dir=${o.profile}`);
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const browser = spawn(o.chromium, flags.concat(['about:blank']),
                        {stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe']});
  const toBrowser = browser.stdio[3];
  const fromBrowser = browser.stdio[4];
  let id = 0;
  const waiting = new Map();
  const events = [];
  let buffered = '';
  fromBrowser.on('data', (chunk) => {
    buffered += chunk.toString('utf8');
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const msg = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (msg.id && waiting.has(msg.id)) {
        const {resolve, reject} = waiting.get(msg.id);
        waiting.delete(msg.id);
        if (msg.error) reject(new Error(msg.error.message));
        else resolve(msg.result);
      } else if (msg.method) {
        events.push(msg);
      }
    }
  });
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const m = {id: ++id, method, params};
    if (sessionId) m.sessionId = sessionId;
    waiting.set(m.id, {resolve, reject});
    toBrowser.write(JSON.stringify(m) + '\0');
  });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const timer = setTimeout(() => {
    process.stderr.write('pagecheck: timed out\n');
    browser.kill('SIGKILL');
    process.exit(3);
  }, 60000);

  try {
    const {targetId} = await send('Target.createTarget', {url: 'about:blank'});
    const {sessionId} = await send('Target.attachToTarget', {targetId, flatten: true});
    const s = (method, params) => send(method, params, sessionId);
    await s('Page.enable');
    await s('Emulation.setDeviceMetricsOverride',
            {width: o.width, height: o.height, deviceScaleFactor: 1, mobile: o.width < 600});
    if (!o.script) await s('Emulation.setScriptExecutionDisabled', {value: true});
    await s('Page.navigate', {url: o.url});
    // Until the page's state has left "loading" (or a few seconds, without a script).
    let look = null;
    for (let i = 0; i < 100; i++) {
      await sleep(100);
      // With scripts off the look itself cannot run in the page: it runs in a world of its
      // own, which page settings do not stop.
      const world = o.script ? {} : await s('Page.createIsolatedWorld', {
        frameId: (await s('Page.getFrameTree')).frameTree.frame.id});
      const r = await s('Runtime.evaluate',
                        Object.assign({expression: kLook, returnByValue: true},
                                      world.executionContextId ?
                                          {contextId: world.executionContextId} : {}));
      if (!r.result || typeof r.result.value !== 'string') continue;
      look = JSON.parse(r.result.value);
      if (look.state !== 'loading' && (o.script || i >= 10)) break;
    }
    if (o.shot) {
      const shot = await s('Page.captureScreenshot', {format: 'png', captureBeyondViewport: !!o.full});
      fs.writeFileSync(o.shot, Buffer.from(shot.data, 'base64'));
    }
    process.stdout.write(JSON.stringify(look) + '\n');
    await send('Browser.close').catch(() => {});
  } catch (e) {
    process.stderr.write(`pagecheck: ${e.message}\n`);
    process.exitCode = 1;
  } finally {
    clearTimeout(timer);
    setTimeout(() => browser.kill('SIGKILL'), 2000).unref();
  }
}

main();
