'use strict';
// Runs the built Halvyn the way a user would: copied, with the front-end stand-in beside
// it, into an application folder of its own, with its own configuration folder so that no
// real autostart entry is touched. Every process the suite starts, and every program Halvyn
// starts from that folder, is killed by its id when its test or the suite ends, also after
// a failure.

const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const FrontEndName = 'Zorva Quellan Hub.exe';
const FrontEndMarker = 'frontend-started';
const FrontEndLog = 'frontend-received.txt';
const Port = 39847;
const StartWaitMs = 15000;
const StopWaitMs = 10000;
const PollMs = 50;
const KeptOutputBytes = 64 * 1024;

const runningChildren = new Set();
const activeFolders = new Set();

// Kills every process whose command line names a file in folder: the stand-ins and apps
// that Halvyn started from its application folder, which is a fresh temporary folder of this
// suite's own. Gives how many it found.
function killProcessesRunningFrom(folder) {
    let found = 0;
    for (const entry of fs.readdirSync('/proc')) {
        const pid = Number(entry);
        if (!Number.isInteger(pid) || pid === process.pid)
            continue;
        const commandLine = readIfExists(`/proc/${pid}/cmdline`);
        if (commandLine === null || !commandLine.includes(`${folder}/`))
            continue;
        ++found;
        try {
            process.kill(pid, 'SIGKILL');
        } catch (error) {
            // Gone in the meantime.
        }
    }
    return found;
}

function killRunningChildren() {
    for (const child of runningChildren) {
        if (child.exitCode === null && child.signalCode === null)
            child.kill('SIGKILL');
    }
    for (const folder of activeFolders)
        killProcessesRunningFrom(folder);
}

process.on('exit', killRunningChildren);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.on(signal, () => {
        killRunningChildren();
        process.exit(128 + os.constants.signals[signal]);
    });
}

// Spawns a child that is killed when the suite ends, whatever way it ends.
function spawnTracked(program, args, options) {
    const child = spawn(program, args, options);
    runningChildren.add(child);
    child.once('exit', () => runningChildren.delete(child));
    child.once('error', () => runningChildren.delete(child));
    return child;
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls condition() every PollMs until it gives a truthy value, for at most timeoutMs.
async function waitUntil(condition, description, timeoutMs = StartWaitMs) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const value = await condition();
        if (value)
            return value;
        if (Date.now() >= deadline)
            throw new Error(`${description}: not within ${timeoutMs} ms`);
        await sleep(PollMs);
    }
}

function isPortOpen() {
    return new Promise((resolve) => {
        const probe = net.connect({ host: '127.0.0.1', port: Port });
        probe.once('connect', () => {
            probe.destroy();
            resolve(true);
        });
        probe.once('error', () => resolve(false));
    });
}

function copyExecutable(from, to) {
    fs.copyFileSync(from, to);
    fs.chmodSync(to, 0o755);
}

function readIfExists(file) {
    try {
        return fs.readFileSync(file, 'utf8');
    } catch (error) {
        return null;
    }
}

class HalvynRun {
    // binary: the built Halvyn; frontEnd: the built front-end stand-in; environment: extra
    // variables for Halvyn (LANG, HALVYN_ACCOUNT_API_BASE, ...).
    constructor({ binary, frontEnd, environment = {} }) {
        this.binary = binary;
        this.frontEnd = frontEnd;
        this.environment = environment;
        this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'halvyn-e2e-'));
        this.folder = path.join(this.root, 'app');
        this.configFolder = path.join(this.root, 'config');
        // Also the runtime folder, which Qt wants private.
        fs.mkdirSync(this.folder, { mode: 0o700 });
        fs.mkdirSync(this.configFolder);
        copyExecutable(binary, path.join(this.folder, 'Halvyn'));
        copyExecutable(frontEnd, path.join(this.folder, FrontEndName));
        activeFolders.add(this.folder);
        this.child = null;
        this.exited = null;
        this.output = '';
    }

    path(...parts) {
        return path.join(this.folder, ...parts);
    }

    // Starts Halvyn in its folder (again, after a stop) and waits until it listens.
    async start() {
        if (await isPortOpen())
            throw new Error(`another program holds 127.0.0.1:${Port}`);
        const environment = { ...process.env };
        // The language comes from LANG alone unless a test sets these itself.
        for (const name of Object.keys(environment)) {
            if (name.startsWith('LC_'))
                delete environment[name];
        }
        Object.assign(environment, {
            QT_QPA_PLATFORM: 'offscreen',
            XDG_RUNTIME_DIR: this.folder,
            XDG_CONFIG_HOME: this.configFolder,
            LANG: 'en_US.UTF-8',
        }, this.environment);
        const child = spawnTracked(this.path('Halvyn'), [], {
            cwd: this.folder,
            env: environment,
            stdio: ['ignore', 'pipe', 'pipe'],
        });
        this.child = child;
        this.output = '';
        const keep = (chunk) => {
            this.output = (this.output + chunk.toString('utf8')).slice(-KeptOutputBytes);
        };
        child.stdout.on('data', keep);
        child.stderr.on('data', keep);
        this.exited = new Promise((resolve) => {
            child.once('exit', (code, signal) => resolve({ code, signal }));
            child.once('error', (error) => resolve({ code: null, signal: null, error }));
        });
        await waitUntil(async () => {
            if (child.exitCode !== null || child.signalCode !== null)
                throw new Error(`Halvyn ended before it listened (${child.exitCode ?? child.signalCode}):\n${this.output}`);
            return isPortOpen();
        }, 'Halvyn listening on 127.0.0.1:39847');
    }

    isRunning() {
        return this.child !== null && this.child.exitCode === null && this.child.signalCode === null;
    }

    // Waits for Halvyn to end by itself; gives { code, signal }.
    async waitForExit(timeoutMs = StopWaitMs) {
        let timer;
        const timeout = new Promise((resolve, reject) => {
            timer = setTimeout(() => reject(new Error(`Halvyn still runs after ${timeoutMs} ms`)), timeoutMs);
        });
        try {
            return await Promise.race([this.exited, timeout]);
        } finally {
            clearTimeout(timer);
        }
    }

    // Ends Halvyn (terminate, then kill) and every program it started from its folder.
    async stop() {
        if (this.isRunning()) {
            this.child.kill('SIGTERM');
            try {
                await this.waitForExit();
            } catch (error) {
                this.child.kill('SIGKILL');
                await this.waitForExit();
            }
        }
        // A process that has just been started may only show up in a second round.
        await waitUntil(() => killProcessesRunningFrom(this.folder) === 0,
            `processes started from ${this.folder} ended`, StopWaitMs);
    }

    // The id of the front-end stand-in that wrote its start marker last, or null.
    frontEndPid() {
        const text = readIfExists(this.path(FrontEndMarker));
        return text === null || text.trim() === '' ? null : Number(text.trim());
    }

    // The messages the front-end stand-in received, one compact JSON text each.
    frontEndReceived() {
        const text = readIfExists(this.path(FrontEndLog));
        return text === null ? [] : text.split('\n').filter((line) => line !== '');
    }

    logText() {
        const logFolder = this.path('GXHub_Logs');
        const files = fs.existsSync(logFolder) ? fs.readdirSync(logFolder) : [];
        return files.map((file) => readIfExists(path.join(logFolder, file)) || '').join('\n');
    }

    // What to show when a test fails: the end of Halvyn's log and of its output.
    diagnostics() {
        const tail = (text, lines) => text.split('\n').slice(-lines).join('\n');
        return `--- end of Halvyn's log in ${this.folder}\n${tail(this.logText(), 40)}\n` +
            `--- end of Halvyn's output\n${tail(this.output, 20)}`;
    }

    async remove() {
        await this.stop();
        fs.rmSync(this.root, { recursive: true, force: true, maxRetries: 5 });
        activeFolders.delete(this.folder);
    }
}

module.exports = { HalvynRun, spawnTracked, waitUntil, readIfExists };
