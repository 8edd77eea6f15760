#!/usr/bin/env node
'use strict';
// Takes the README's screenshot of the console during an install, with the browser set-up of
// the console's tests: the built Halvyn in a temporary application folder, a local package
// server, two apps installed (one of them running), one install failed and one half-way.
//
// Usage, from the top folder, after "npm ci" in tests/console and a build:
//   node console/screenshot.js build/app/Halvyn "build/tools/frontendstandin/Zorva Quellan Hub.exe" [docs/console.png]

const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { HalvynRun, readIfExists } = require('../tests/e2e/node/halvynrun');
const { PackageServer } = require('../tests/e2e/node/packageserver');
const { ConsoleBrowser } = require('../tests/console/browser');
const { ConsolePage } = require('../tests/console/consolepage');

const [binary, frontEnd, output = path.join(__dirname, '..', 'docs', 'console.png')] = process.argv.slice(2);
if (!binary || !frontEnd) {
    console.error('usage: node console/screenshot.js <built Halvyn> <built front-end stand-in> [output.png]');
    process.exit(2);
}

// An app that runs for a minute, so that it shows as running.
const appScript = '#!/bin/sh\nsleep 60\n';

function addPackage(server, name, sizeKiB, pacing) {
    const files = {
        [`${name}.exe`]: { content: appScript, mode: 0o755 },
        'data.bin': { content: crypto.randomBytes(sizeKiB * 1024) },
    };
    if (name === 'GryphixArenox')
        files['username-config'] = { content: '0' };
    return server.addPackage(name, files, pacing);
}

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'halvyn-console-screenshot-'));
    const server = new PackageServer(work);
    const run = new HalvynRun({ binary, frontEnd });
    const browser = new ConsoleBrowser();
    try {
        await server.start();
        const arenox = addPackage(server, 'GryphixArenox', 64, null);
        const quell = addPackage(server, 'Quellsketch', 32, null);
        // Slow enough to be caught half-way.
        const ledger = addPackage(server, 'Ledgerline', 2048, { chunkBytes: 16 * 1024, intervalMs: 100 });
        await run.start();
        await browser.start();
        const token = (readIfExists(run.path('console-token')) || '').trim();
        const page = new ConsolePage(await browser.open({ token }));
        await page.waitForConnected();

        await page.install({ appName: 'GryphixArenox', appURL: arenox.url, appFileMD5: arenox.md5, appVersion: '2.4.1' });
        await page.waitForInstallEnd('GryphixArenox');
        await page.install({ appName: 'Quellsketch', appURL: quell.url, appFileMD5: quell.md5, appVersion: '1.8.0' });
        await page.waitForInstallEnd('Quellsketch');
        await page.waitForApps([
            { name: 'GryphixArenox', version: '2.4.1', status: 'installed' },
            { name: 'Quellsketch', version: '1.8.0', status: 'installed' },
        ]);
        await page.clickAppButton('GryphixArenox', 'Launch');
        await page.waitFor(() => document.querySelector('#apps-body tr.running') !== null);
        await page.install({ appName: 'Quellsketch', appURL: quell.url,
            appFileMD5: '0123456789abcdef0123456789abcdef', appVersion: '1.9.0' });
        await page.waitFor(() => document.querySelector('#installs li.failed') !== null);
        await page.install({ appName: 'Ledgerline', appURL: ledger.url, appFileMD5: ledger.md5, appVersion: '0.9.2' });
        await page.waitFor(() => {
            const bar = document.querySelector('#installs li progress');
            return bar.value >= 40 && bar.value <= 70;
        });
        await page.page.screenshot({ path: output, fullPage: true });
        console.log(`wrote ${output}`);
    } finally {
        await browser.stop();
        await run.remove();
        await server.close();
        fs.rmSync(work, { recursive: true, force: true });
    }
}

main().catch((error) => {
    console.error(`screenshot.js: ${error.stack || error.message}`);
    process.exit(1);
});
