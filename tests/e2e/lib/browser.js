'use strict';
// Headless Chromium with a test page served from an origin of its own, as a page on the web
// would come: openPage(file) serves tests/e2e/page/<file> (or the file at an absolute path) on a
// free port and returns { newPage(query), close() }; newPage opens the page with the query string
// given.
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

async function openPage(file) {
  const html = fs.readFileSync(path.isAbsolute(file) ? file : path.join(__dirname, '..', 'page', file));
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ],
    });
  } catch (e) {
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  return {
    async newPage(query) {
      const page = await context.newPage();
      await page.goto(`http://127.0.0.1:${server.address().port}/?${query}`);
      return page;
    },
    async close() {
      await context.close();
      server.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

module.exports = { openPage };
