'use strict';
// Starts Debian's chromium for the console's tests and screenshot, headless, through
// puppeteer-core (which downloads no browser), with a fresh profile that is removed again,
// and opens the console page from disk with its address fragment.

const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const ConsolePage = path.resolve(__dirname, '..', '..', 'console', 'index.html');
const DefaultBrowser = '/usr/bin/chromium';

class ConsoleBrowser {
    // executable: the browser program; HALVYN_CHROMIUM or /usr/bin/chromium unless given.
    async start(executable = process.env.HALVYN_CHROMIUM || DefaultBrowser) {
        this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'halvyn-console-profile-'));
        const args = [
            '--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', `--user-data-dir=${this.profile}`,
        ];
        // Chromium's sandbox refuses to run as root.
        if (process.getuid && process.getuid() === 0)
            args.push('--no-sandbox');
        this.browser = await puppeteer.launch({ executablePath: executable, headless: true,
            args, defaultViewport: { width: 1200, height: 900 } });
    }

    // Opens the console with the console token and port in its fragment; gives the page.
    async open({ token = '', port } = {}) {
        const page = await this.browser.newPage();
        const fragment = new URLSearchParams({ token });
        if (port !== undefined)
            fragment.set('port', String(port));
        await page.goto(`file://${ConsolePage}#${fragment}`);
        return page;
    }

    async stop() {
        if (this.browser)
            await this.browser.close();
        this.browser = null;
        if (this.profile)
            fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 5 });
    }
}

module.exports = { ConsoleBrowser, ConsolePage };
