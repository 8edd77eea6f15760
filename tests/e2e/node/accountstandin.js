'use strict';
// Runs the account web API stand-in (tests/support/accountservice/accountservice.js) as a
// child process on a free loopback port and talks to its control endpoints.

const http = require('http');
const path = require('path');
const { spawnTracked } = require('./halvynrun');

const Script = path.join(__dirname, '..', '..', 'support', 'accountservice', 'accountservice.js');
const StartWaitMs = 15000;
const ControlWaitMs = 10000;

class AccountStandIn {
    async start() {
        // The service ends by itself when its standard input closes, even if we are killed.
        this.child = spawnTracked(process.execPath, [Script, '--exit-with-stdin'], {
            stdio: ['pipe', 'pipe', 'inherit'],
        });
        const port = await new Promise((resolve, reject) => {
            let text = '';
            const timer = setTimeout(() => reject(new Error(`account stand-in printed no port within ${StartWaitMs} ms`)), StartWaitMs);
            this.child.stdout.on('data', (chunk) => {
                text += chunk.toString('utf8');
                if (text.includes('\n')) {
                    clearTimeout(timer);
                    resolve(Number(text.trim()));
                }
            });
            this.child.once('exit', (code) => {
                clearTimeout(timer);
                reject(new Error(`account stand-in ended at start (${code})`));
            });
        });
        this.baseUrl = `http://127.0.0.1:${port}`;
    }

    control(method, controlPath, body) {
        const payload = body === undefined ? '' : JSON.stringify(body);
        return new Promise((resolve, reject) => {
            const request = http.request(this.baseUrl + controlPath, {
                method,
                headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) },
                timeout: ControlWaitMs,
            }, (response) => {
                const chunks = [];
                response.on('data', (chunk) => chunks.push(chunk));
                response.on('end', () => {
                    const text = Buffer.concat(chunks).toString('utf8');
                    if (response.statusCode !== 200)
                        reject(new Error(`account stand-in ${controlPath}: ${response.statusCode} ${text}`));
                    else
                        resolve(JSON.parse(text));
                });
            });
            request.on('timeout', () => request.destroy(new Error(`account stand-in ${controlPath}: no answer`)));
            request.on('error', reject);
            request.end(payload);
        });
    }

    reset() {
        return this.control('POST', '/control/reset');
    }

    // Adds a user who can log in; gives the user's data as the service sends it.
    addUser(userName, password, fields = {}) {
        return this.control('POST', '/control/users', { ...fields, userName, password });
    }

    // How the service answers from now on, e.g. { mode: 'late', path: 'send_code', delayMs }.
    setMode(mode) {
        return this.control('POST', '/control/mode', mode);
    }

    // The API requests received so far, oldest first, each with its "endpoint" and "form".
    requests() {
        return this.control('GET', '/control/requests');
    }

    state() {
        return this.control('GET', '/control/state');
    }

    stop() {
        if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null)
            return Promise.resolve();
        const ended = new Promise((resolve) => this.child.once('exit', resolve));
        this.child.stdin.end();
        const timer = setTimeout(() => this.child.kill('SIGKILL'), ControlWaitMs);
        return ended.finally(() => clearTimeout(timer));
    }
}

module.exports = { AccountStandIn };
