'use strict';
// What a user sees and does on the console page, for the browser tests and the screenshot:
// reads the app table, the install entries and the notes as text, fills forms and clicks.

const { waitUntil } = require('../e2e/node/halvynrun');

const WaitMs = 30000;

class ConsolePage {
    constructor(page) {
        this.page = page;
        this.dialogs = [];
        this.pageErrors = [];
        page.on('dialog', async (dialog) => {
            this.dialogs.push(dialog.message());
            await dialog.dismiss();
        });
        page.on('pageerror', (error) => this.pageErrors.push(error.message));
    }

    waitFor(condition, argument, timeout = WaitMs) {
        return this.page.waitForFunction(condition, { timeout, polling: 50 }, argument);
    }

    waitForConnected() {
        return this.waitFor(() => document.getElementById('connection-state').className === 'connected');
    }

    waitForDisconnected() {
        return this.waitFor(() => document.getElementById('connection-state').className === 'disconnected');
    }

    text(selector) {
        return this.page.$eval(selector, (element) => element.textContent);
    }

    // The app table as [{ name, version, status }], in its order.
    apps() {
        return this.page.$$eval('#apps-body tr:not(.empty)', (rows) => rows.map((row) => ({
            name: row.cells[0].textContent,
            version: row.cells[1].textContent,
            status: row.cells[2].textContent,
        })));
    }

    // Waits until the app table holds exactly the given apps ({ name, version, status }), in
    // that order unless anyOrder: apps installed at the same time are listed as they finish.
    async waitForApps(expected, { anyOrder = false } = {}) {
        const arranged = (apps) => (anyOrder ? [...apps].sort((a, b) => a.name.localeCompare(b.name)) : apps);
        const wanted = JSON.stringify(arranged(expected));
        try {
            await waitUntil(async () => JSON.stringify(arranged(await this.apps())) === wanted, 'the app table', WaitMs);
        } catch (error) {
            throw new Error(`the app table shows ${JSON.stringify(await this.apps())}, not ${wanted}`);
        }
    }

    // Clicks the button labelled label in the row of appName.
    async clickAppButton(appName, label) {
        const clicked = await this.page.$$eval('#apps-body tr', (rows, [name, text]) => {
            const row = rows.find((candidate) => candidate.dataset.app === name);
            const button = row && [...row.querySelectorAll('button')].find((b) => b.textContent === text);
            if (button)
                button.click();
            return Boolean(button);
        }, [appName, label]);
        if (!clicked)
            throw new Error(`no button "${label}" for ${appName}`);
    }

    // Sets the form's fields as a user's typing would, each with its input event.
    async fill(formSelector, values) {
        await this.page.$eval(formSelector, (form, entries) => {
            for (const [name, value] of entries) {
                const input = form.elements.namedItem(name);
                input.value = value;
                input.dispatchEvent(new Event('input', { bubbles: true }));
            }
        }, Object.entries(values));
    }

    async install({ appName, appURL, appFileMD5, appVersion = '' }) {
        await this.fill('#install-form', { appName, appURL, appFileMD5, appVersion });
        await this.page.click('#install-form button[type="submit"]');
    }

    // The install entries, newest first, as [{ name, percent, result, state }].
    installs() {
        return this.page.$$eval('#installs li', (items) => items.map((item) => ({
            name: item.querySelector('.name').textContent,
            percent: item.querySelector('progress').value,
            result: item.querySelector('.result').textContent,
            state: item.className.replace('install ', ''),
        })));
    }

    // Records from now on every value each app's progress bar takes, and the most bars that
    // were part-way at one moment.
    recordProgress() {
        return this.page.evaluate(() => {
            window.progressSeen = {};
            window.mostPartWay = 0;
            new MutationObserver((changes) => {
                for (const change of changes) {
                    if (change.target.tagName !== 'PROGRESS')
                        continue;
                    const name = change.target.closest('li').querySelector('.name').textContent;
                    (window.progressSeen[name] = window.progressSeen[name] || []).push(change.target.value);
                }
                const partWay = [...document.querySelectorAll('#installs progress')]
                    .filter((bar) => bar.value > 0 && bar.value < 100).length;
                window.mostPartWay = Math.max(window.mostPartWay, partWay);
            }).observe(document.getElementById('installs'),
                { subtree: true, attributes: true, attributeFilter: ['value'] });
        });
    }

    mostPartWay() {
        return this.page.evaluate(() => window.mostPartWay);
    }

    progressSeen(appName) {
        return this.page.evaluate((name) => (window.progressSeen || {})[name] || [], appName);
    }

    // Waits until the newest install entry of appName is finished; gives it.
    async waitForInstallEnd(appName) {
        await this.waitFor((name) => [...document.querySelectorAll('#installs li')].some((item) =>
            item.querySelector('.name').textContent === name && !item.classList.contains('running')), appName);
        return (await this.installs()).find((item) => item.name === appName);
    }
}

module.exports = { ConsolePage };
