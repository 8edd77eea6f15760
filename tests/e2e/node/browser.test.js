'use strict';
// Web pages in a real Chromium against the built Halvyn: whatever a page does, the channel
// refuses it before the handshake completes and Halvyn's log says why, naming the browser as
// the peer. Native clients, a front end inside the application folder and a file:// page with
// the console token get in.
//
// Usage: node browser.test.js <built Halvyn> <built front-end stand-in> <chromium>
// The npm packages come from tests/support/node (NODE_PATH=<that folder>/node_modules).

require('./npmpackages').exitUnlessInstalled(['ws', 'puppeteer-core']);

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');
const puppeteer = require('puppeteer-core');
const { HalvynRun, waitUntil } = require('./halvynrun');

const [binary, frontEnd, chromium] = process.argv.slice(2);
if (![binary, frontEnd, chromium].every((file) => file && fs.existsSync(file))) {
    console.error('usage: node browser.test.js <built Halvyn> <built front-end stand-in> <chromium>');
    process.exit(2);
}

const Channel = 'ws://127.0.0.1:39847/';
const ForeignName = 'evil.example';
const ResultWaitMs = 15000;
const WsClient = path.join(__dirname, '..', '..', 'support', 'node', 'wsclient.js');

// Tries the channel once and settles on "open" (after sending label) or "refused".
const probeScript = `
function probeChannel(url, label) {
    return new Promise((resolve) => {
        let opened = false;
        let socket;
        try {
            socket = new WebSocket(url);
        } catch (error) {
            resolve('error ' + error.message);
            return;
        }
        socket.onopen = () => {
            opened = true;
            socket.send(label);
            resolve('open');
            setTimeout(() => socket.close(), 200);
        };
        socket.onclose = () => { if (!opened) resolve('refused'); };
    });
}`;

// A page that probes on load and keeps the outcome in window.probeResult.
function probePage(label, url = Channel) {
    return `<!doctype html><html><head><script>${probeScript}
probeChannel(${JSON.stringify(url)} + location.search, ${JSON.stringify(label)})
    .then((result) => { window.probeResult = result; });
</script></head><body>${label}</body></html>`;
}

// A page whose sandboxed frame (srcdoc) probes and hands the outcome up to the page.
function framingPage(label) {
    const frame = `<script>${probeScript}
probeChannel(${JSON.stringify(Channel)}, ${JSON.stringify(label)})
    .then((result) => parent.postMessage(result, '*'));
</script>`;
    return `<!doctype html><html><head><script>
window.addEventListener('message', (event) => { window.probeResult = event.data; });
</script></head><body><iframe sandbox="allow-scripts" srcdoc="${frame.replace(/&/g, '&amp;').replace(/"/g, '&quot;')}"></iframe></body></html>`;
}

class PageServer {
    async start() {
        this.server = http.createServer((request, response) => {
            const url = new URL(request.url, 'http://page.server');
            const headers = { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' };
            if (url.pathname === '/csp-sandbox')
                headers['Content-Security-Policy'] = 'sandbox allow-scripts';
            const label = url.searchParams.get('label') || 'page';
            const body = url.pathname === '/framing' ? framingPage(label) : probePage(label);
            response.writeHead(200, headers);
            response.end(body);
        });
        await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
        this.port = this.server.address().port;
    }

    close() {
        return new Promise((resolve) => this.server.close(resolve));
    }
}

function runNode(program, args) {
    return new Promise((resolve) => {
        execFile(program, args, { timeout: 30000 }, (error, stdout, stderr) => {
            resolve({ code: error ? error.code : 0, output: `${stdout}${stderr}`.trim() });
        });
    });
}

function countLines(text, fragment) {
    return text.split('\n').filter((line) => line.includes(fragment)).length;
}

describe('web pages in Chromium against Halvyn', { concurrency: 1 }, () => {
    let run;
    let pages;
    let browser;
    let profile;
    let fileFolder;
    let browserExecutable;

    before(async () => {
        run = new HalvynRun({ binary, frontEnd });
        await run.start();
        pages = new PageServer();
        await pages.start();
        fileFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'halvyn-file-page-'));
        profile = fs.mkdtempSync(path.join(os.tmpdir(), 'halvyn-chromium-'));
        browser = await puppeteer.launch({
            executablePath: chromium,
            headless: true,
            userDataDir: profile,
            args: [
                '--no-sandbox', '--disable-gpu', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                // The foreign site is served from loopback; every other name stays unresolved,
                // so that nothing leaves the machine.
                `--host-resolver-rules=MAP ${ForeignName} 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1`,
            ],
        });
        // Debian's chromium is a launcher script; the browser's own executable connects.
        browserExecutable = fs.realpathSync(
            fs.readlinkSync(`/proc/${browser.process().pid}/exe`).replace(/ \(deleted\)$/, ''));
    });

    after(async () => {
        if (browser)
            await browser.close();
        if (pages)
            await pages.close();
        if (run)
            await run.remove();
        for (const folder of [profile, fileFolder]) {
            if (folder)
                fs.rmSync(folder, { recursive: true, force: true });
        }
    });

    // Opens url in a fresh tab and gives the page's probe outcome.
    async function probe(url) {
        const page = await browser.newPage();
        try {
            await page.goto(url);
            const result = await page.waitForFunction(() => window.probeResult, { timeout: ResultWaitMs });
            return await result.jsonValue();
        } finally {
            await page.close();
        }
    }

    // Probes url and checks that Halvyn refused it with one more line naming the reason.
    async function expectRefused(url, refusal) {
        const before = countLines(run.logText(), refusal);
        assert.equal(await probe(url), 'refused', run.diagnostics());
        await waitUntil(() => countLines(run.logText(), refusal) === before + 1,
            `Halvyn logs "${refusal}"`, ResultWaitMs);
        assert.ok(refusal.includes(`peer "${browserExecutable}"`));
    }

    function refusal(origin, reason = 'without console token') {
        return `[Debug] refuse origin  "${origin}" ${reason}, peer "${browserExecutable}"`;
    }

    async function expectReceived(label) {
        await waitUntil(() => run.logText().includes(`Recv  "${label}"`),
            `Halvyn receives "${label}"\n${run.diagnostics()}`, ResultWaitMs);
    }

    function writeFilePage(label) {
        const file = path.join(fileFolder, `${label.replace(/\W+/g, '-')}.html`);
        fs.writeFileSync(file, probePage(label));
        return `file://${file}`;
    }

    test('a page on a foreign site is refused', async () => {
        const origin = `http://${ForeignName}:${pages.port}`;
        await expectRefused(`${origin}/?label=foreign`, refusal(origin));
    });

    test('a sandboxed frame inside a foreign page is refused', async () => {
        await expectRefused(`http://${ForeignName}:${pages.port}/framing?label=frame`, refusal('null'));
    });

    test('a page served with a sandboxing CSP is refused', async () => {
        await expectRefused(`http://${ForeignName}:${pages.port}/csp-sandbox?label=csp`, refusal('null'));
    });

    test('a file:// page is refused', async () => {
        await expectRefused(writeFilePage('file page'), refusal('null'));
    });

    test('a page on a loopback web server is refused', async () => {
        const origin = `http://127.0.0.1:${pages.port}`;
        await expectRefused(`${origin}/?label=loopback`, refusal(origin));
    });

    test('a file:// page with a wrong console token is refused', async () => {
        const wrong = 'f'.repeat(64);
        await expectRefused(`${writeFilePage('wrong token')}?token=${wrong}`,
            refusal('null', 'with a wrong console token'));
        assert.ok(!run.logText().includes(wrong));
    });

    test('a file:// page with the console token gets in', async () => {
        const token = fs.readFileSync(run.path('console-token'), 'utf8');
        assert.match(token, /^[0-9a-f]{64}$/);
        assert.equal((fs.statSync(run.path('console-token')).mode & 0o777), 0o600);
        assert.equal(await probe(`${writeFilePage('console page')}?token=${token}`), 'open');
        await expectReceived('console page');
        assert.ok(!run.logText().includes(token), 'the token is never logged');
    });

    test('a native client without origin gets in', async () => {
        const result = await runNode(process.execPath, [WsClient, Channel, 'native client']);
        assert.equal(result.output, 'open');
        await expectReceived('native client');
    });

    test('a front end inside the application folder gets in with an origin', async () => {
        // The peer's executable is the interpreter, so the interpreter goes into the folder.
        const inside = run.path('frontend-node');
        try {
            fs.linkSync(process.execPath, inside);
        } catch (error) {
            fs.copyFileSync(process.execPath, inside);
            fs.chmodSync(inside, 0o755);
        }
        const result = await runNode(inside, [WsClient, Channel, 'front end with origin', 'null']);
        assert.equal(result.output, 'open');
        await expectReceived('front end with origin');

        // The same client from outside the folder is a page like any other.
        const outside = await runNode(process.execPath, [WsClient, Channel, 'outside', 'null']);
        assert.equal(outside.output, 'refused 403');
        await waitUntil(() => run.logText().includes(
            `refuse origin  "null" without console token, peer "${fs.realpathSync(process.execPath)}"`),
        'Halvyn refuses the client outside the folder', ResultWaitMs);
    });
});
