'use strict';
// Browser tests of the Halvyn console: the page in console/ opened from disk in Debian's
// chromium (driven by puppeteer-core), against the built Halvyn in an application folder of
// its own beside the front-end stand-in, a local package server and the account service
// stand-in.
//
// Usage: node console.test.js <built Halvyn> <built front-end stand-in>
// The npm packages come from tests/console/node_modules (npm ci there);
// HALVYN_CHROMIUM names the browser (default /usr/bin/chromium).

try {
    require.resolve('puppeteer-core');
} catch (error) {
    console.error('the npm package "puppeteer-core" is missing: run "npm ci" in tests/console');
    process.exit(2);
}

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { AccountStandIn } = require('../e2e/node/accountstandin');
const { HalvynRun, readIfExists } = require('../e2e/node/halvynrun');
const { PackageServer } = require('../e2e/node/packageserver');
const { ConsoleBrowser } = require('./browser');
const { ConsolePage } = require('./consolepage');

const [binary, frontEnd] = process.argv.slice(2);
if (!binary || !frontEnd || !fs.existsSync(binary) || !fs.existsSync(frontEnd)) {
    console.error('usage: node console.test.js <built Halvyn> <built front-end stand-in>');
    process.exit(2);
}

const TestTimeoutMs = 120000;
const XssName = '<img src=x onerror=alert(1)>';

let workFolder;
let packageServer;
let account;
let browser;
let packages;

// An app that runs until the test creates its release file (60 s at most).
function appScript(releaseFile) {
    return `#!/bin/sh
i=0
while [ ! -e '${releaseFile}' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
exit 0
`;
}

function releaseFile(appName) {
    return path.join(workFolder, `${crypto.createHash('md5').update(appName).digest('hex')}.release`);
}

// A package of appName whose download lasts about two seconds, so that progress shows.
// Arenox installations carry an identity file, which each copy gets afresh.
function addPackage(urlName, appName) {
    const files = {
        [`${appName}.exe`]: { content: appScript(releaseFile(appName)), mode: 0o755 },
        'data.bin': { content: crypto.randomBytes(192 * 1024) },
    };
    if (appName === 'GryphixArenox')
        files['username-config'] = { content: '0' };
    return packageServer.addPackage(urlName, files, { chunkBytes: 12 * 1024, intervalMs: 120 });
}

before(async () => {
    workFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'halvyn-console-test-'));
    packageServer = new PackageServer(workFolder);
    await packageServer.start();
    packages = {
        quell: addPackage('Quellsketch', 'Quellsketch'),
        arenox: addPackage('GryphixArenox', 'GryphixArenox'),
        xss: addPackage('Hostile', XssName),
    };
    account = new AccountStandIn();
    await account.start();
    browser = new ConsoleBrowser();
    await browser.start();
});

after(async () => {
    await browser?.stop();
    await account?.stop();
    await packageServer?.close();
    if (workFolder)
        fs.rmSync(workFolder, { recursive: true, force: true });
});

// The console token of a started Halvyn; empty where Halvyn writes none.
function consoleToken(run) {
    return (readIfExists(run.path('console-token')) || '').trim();
}

// Runs one Halvyn and one console page for one test, and cleans up whatever happens.
async function withConsole(t, body) {
    const run = new HalvynRun({ binary, frontEnd,
        environment: { HALVYN_ACCOUNT_API_BASE: account.baseUrl } });
    let page = null;
    try {
        await run.start();
        page = new ConsolePage(await browser.open({ token: consoleToken(run) }));
        await page.waitForConnected();
        await body({ run, page });
        assert.deepEqual(page.pageErrors, [], 'the page threw');
    } catch (error) {
        t.diagnostic(run.diagnostics());
        throw error;
    } finally {
        await page?.page.close();
        await run.remove();
    }
}

async function installQuellsketch(page, appVersion = '1.0') {
    await page.install({ appName: 'Quellsketch', appURL: packages.quell.url,
        appFileMD5: packages.quell.md5, appVersion });
    return page.waitForInstallEnd('Quellsketch');
}

test('the app list shows the store\'s apps; an install shows rising progress, then success, and the app appears',
    { timeout: TestTimeoutMs }, (t) => withConsole(t, async ({ run, page }) => {
        await page.waitForApps([]);
        assert.equal(await page.text('#apps-body'), 'No apps are installed.');
        await page.recordProgress();
        const end = await installQuellsketch(page, '2.0.1');
        assert.deepEqual(end, { name: 'Quellsketch', percent: 100, result: 'installed', state: 'done' });
        const seen = await page.progressSeen('Quellsketch');
        assert.ok(seen.some((percent) => percent > 0 && percent < 100), `progress seen: ${seen}`);
        assert.deepEqual(seen, [...seen].sort((a, b) => a - b), 'the progress never goes back');
        await page.waitForApps([{ name: 'Quellsketch', version: '2.0.1', status: 'installed' }]);
        assert.ok(fs.existsSync(run.path('Quellsketch', 'Quellsketch.exe')));
    }));

test('several installs run at once, each with its own progress and result',
    { timeout: TestTimeoutMs }, (t) => withConsole(t, async ({ page }) => {
        await page.recordProgress();
        await page.install({ appName: 'Quellsketch', appURL: packages.quell.url, appFileMD5: packages.quell.md5, appVersion: '1.0' });
        await page.install({ appName: 'GryphixArenox', appURL: packages.arenox.url, appFileMD5: packages.arenox.md5, appVersion: '3.1' });
        assert.equal((await page.waitForInstallEnd('Quellsketch')).result, 'installed');
        assert.equal((await page.waitForInstallEnd('GryphixArenox')).result, 'installed');
        assert.equal(await page.mostPartWay(), 2, 'both progress bars moved at the same time');
        await page.waitForApps([
            { name: 'Quellsketch', version: '1.0', status: 'installed' },
            { name: 'GryphixArenox', version: '3.1', status: 'installed' },
        ], { anyOrder: true });
        await page.clickAppButton('GryphixArenox', 'Duplicate');
        await page.waitFor(() => document.getElementById('apps-note').textContent === 'made the copy GryphixArenox_Duplicate1');
        await page.waitForApps([
            { name: 'Quellsketch', version: '1.0', status: 'installed' },
            { name: 'GryphixArenox', version: '3.1', status: 'installed' },
            { name: 'GryphixArenox_Duplicate1', version: '3.1', status: 'installed' },
        ], { anyOrder: true });
        const names = (await page.apps()).map((app) => app.name);
        assert.equal(names[2], 'GryphixArenox_Duplicate1', 'a copy comes after the apps before it');
    }));

test('launch marks the app running until it exits; uninstall removes it',
    { timeout: TestTimeoutMs }, (t) => withConsole(t, async ({ run, page }) => {
        assert.equal((await installQuellsketch(page)).result, 'installed');
        await page.waitForApps([{ name: 'Quellsketch', version: '1.0', status: 'installed' }]);
        await page.clickAppButton('Quellsketch', 'Launch');
        await page.waitForApps([{ name: 'Quellsketch', version: '1.0', status: 'running' }]);
        fs.writeFileSync(releaseFile('Quellsketch'), '');
        try {
            await page.waitForApps([{ name: 'Quellsketch', version: '1.0', status: 'installed' }]);
        } finally {
            fs.rmSync(releaseFile('Quellsketch'), { force: true });
        }
        assert.equal(await page.text('#apps-note'), 'Quellsketch has closed');

        await page.clickAppButton('Quellsketch', 'Uninstall');
        await page.waitForApps([]);
        assert.equal(await page.text('#apps-note'), 'Quellsketch is uninstalled');
        assert.ok(!fs.existsSync(run.path('Quellsketch')));
        await page.page.click('#apps-refresh');
        await page.waitFor(() => document.querySelector('#received li code').textContent.includes('"classKey":17'));
        await page.waitForApps([]);
    }));

test('a failed install shows the failure in words, and the app stays out of the list',
    { timeout: TestTimeoutMs }, (t) => withConsole(t, async ({ run, page }) => {
        await page.install({ appName: 'Quellsketch', appURL: packages.quell.url,
            appFileMD5: '0123456789abcdef0123456789abcdef', appVersion: '1.0' });
        assert.deepEqual(await page.waitForInstallEnd('Quellsketch'), { name: 'Quellsketch', percent: 100,
            result: 'not installed: the package\'s MD5 digest does not match, or the package could not be unpacked',
            state: 'failed' });
        await page.install({ appName: 'Quellsketch', appURL: packageServer.url('/packages/missing.zip'),
            appFileMD5: packages.quell.md5 });
        await page.waitFor(() => document.querySelectorAll('#installs li.failed').length === 2);
        assert.equal((await page.installs())[0].result, 'not installed: the download failed: not found (HTTP 404)');
        await page.waitForApps([]);
        assert.ok(!fs.existsSync(run.path('Quellsketch')));
    }));

test('an app name with HTML in it shows as text and runs no script',
    { timeout: TestTimeoutMs }, (t) => withConsole(t, async ({ page }) => {
        await page.install({ appName: XssName, appURL: packages.xss.url, appFileMD5: packages.xss.md5, appVersion: '<b>1</b>' });
        assert.equal((await page.waitForInstallEnd(XssName)).result, 'installed');
        await page.waitForApps([{ name: XssName, version: '<b>1</b>', status: 'installed' }]);
        const elements = await page.page.$$eval('main img, main b', (found) => found.map((element) => element.id));
        assert.deepEqual(elements, ['captcha-image'], 'only the page\'s own image is an element');
        assert.deepEqual(page.dialogs, [], 'no script of the name ran');
    }));

test('the account: captcha image, log-in with a failure in words, the user record as text, log-out',
    { timeout: TestTimeoutMs }, (t) => withConsole(t, async ({ page }) => {
        await account.reset();
        await account.addUser('li.wei@example.com', 's3cret-Pass',
            { nick_name: '<i>Wei</i>', email: 'li.wei@example.com', register_phone: '13800138000' });
        assert.equal(await page.text('#user'), 'Nobody is signed in.');
        await page.page.click('#captcha-new');
        await page.waitFor(() => !document.getElementById('captcha-image').hidden);
        assert.match(await page.page.$eval('#captcha-image', (image) => image.src), /^data:image\/png;base64,iVBORw0KGgo/);

        await page.fill('#login-form', { userName: 'li.wei@example.com', password: 'wrong', verifyCode: 'x7Kp' });
        await page.page.click('#login-form button[type="submit"]');
        await page.waitFor(() => document.getElementById('account-note').textContent.startsWith('could not'));
        assert.equal(await page.text('#account-note'), 'could not sign in as li.wei@example.com: ' +
            'the account service refused: wrong user name, password or captcha (its code 1001)');

        await page.fill('#login-form', { password: 's3cret-Pass' });
        await page.page.click('#login-form button[type="submit"]');
        await page.waitFor(() => document.querySelector('#user dd') !== null);
        assert.equal(await page.text('#account-note'), 'signed in as li.wei@example.com');
        const record = await page.page.$$eval('#user dt, #user dd', (cells) => cells.map((cell) => cell.textContent));
        assert.deepEqual(record.slice(0, 2), ['Name', '<i>Wei</i>']);
        assert.ok(record.includes('li.wei@example.com') && record.includes('+86 13800138000'), record.join('|'));
        assert.equal(await page.page.$('#user i'), null);

        await page.page.click('#logout');
        await page.waitFor(() => document.getElementById('user').textContent === 'Nobody is signed in.');
        assert.equal(await page.text('#account-note'), 'signed out');
    }));

test('the console reconnects by itself when Halvyn restarts; settings and the message pane',
    { timeout: TestTimeoutMs }, (t) => withConsole(t, async ({ run, page }) => {
        await page.waitFor(() => !document.getElementById('autostart').disabled);
        assert.equal(await page.text('#language'), 'English');
        await page.page.click('#autostart');
        await page.waitFor(() => document.getElementById('autostart').checked &&
            !document.getElementById('autostart').disabled);

        const tokenBefore = consoleToken(run);
        await run.stop();
        await page.waitForDisconnected();
        await run.start();
        // A Halvyn that draws a new token at each start needs the new address, as a user
        // would open it again.
        if (consoleToken(run) !== tokenBefore)
            await page.page.evaluate((token) => { window.location.hash = `token=${token}`; }, consoleToken(run));
        await page.waitForConnected();
        await page.waitFor(() => document.getElementById('autostart').checked);

        await page.page.$eval('#apps-refresh', (button) => {
            for (let i = 0; i < 205; ++i)
                button.click();
        });
        await page.waitFor(() => document.querySelectorAll('#received li').length === 200);
        assert.equal(await page.page.$$eval('#sent li', (items) => items.length), 200);
    }));
