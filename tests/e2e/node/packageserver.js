'use strict';
// A local package server on Node's http module. Packages are zip archives built at start
// with the zip command from files given in the test; each is served with its length, at
// once or paced in chunks so that a download lasts long enough to report progress. Any
// other path is answered 404.

const { execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');

// Builds <folder>/<name>.zip from files: { 'relative/path': { content, mode } }.
function buildZip(folder, name, files) {
    const staging = path.join(folder, `${name}.files`);
    fs.mkdirSync(staging, { recursive: true });
    for (const [relativePath, { content, mode = 0o644 }] of Object.entries(files)) {
        const file = path.join(staging, relativePath);
        fs.mkdirSync(path.dirname(file), { recursive: true });
        fs.writeFileSync(file, content);
        fs.chmodSync(file, mode);
    }
    const zipPath = path.join(folder, `${name}.zip`);
    execFileSync('zip', ['-q', '-r', '-X', zipPath, '.'], { cwd: staging });
    fs.rmSync(staging, { recursive: true, force: true });
    return fs.readFileSync(zipPath);
}

class PackageServer {
    constructor(folder) {
        this.folder = folder;
        this.packages = new Map(); // URL path -> { bytes, pacing }
        this.requests = []; // URL paths asked for, oldest first
        this.responses = new Set();
        this.server = http.createServer((request, response) => this.serve(request, response));
    }

    start() {
        return new Promise((resolve, reject) => {
            this.server.once('error', reject);
            this.server.listen(0, '127.0.0.1', () => {
                this.base = `http://127.0.0.1:${this.server.address().port}`;
                resolve();
            });
        });
    }

    // Builds a package and serves it at /packages/<name>.zip; pacing { chunkBytes,
    // intervalMs } sends it a chunk at a time. Gives { url, bytes, size, md5 }.
    addPackage(name, files, pacing = null) {
        const bytes = buildZip(this.folder, name, files);
        const urlPath = `/packages/${name}.zip`;
        this.packages.set(urlPath, { bytes, pacing });
        return {
            url: this.base + urlPath,
            bytes,
            size: bytes.length,
            md5: crypto.createHash('md5').update(bytes).digest('hex'),
        };
    }

    url(urlPath) {
        return this.base + urlPath;
    }

    requestCount(urlPath) {
        return this.requests.filter((requested) => requested === urlPath).length;
    }

    serve(request, response) {
        this.requests.push(request.url);
        const entry = this.packages.get(request.url);
        if (request.method !== 'GET' || !entry) {
            response.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Length': 10 });
            response.end('not found\n');
            return;
        }
        response.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': entry.bytes.length });
        if (!entry.pacing) {
            response.end(entry.bytes);
            return;
        }
        this.responses.add(response);
        let offset = 0;
        const { chunkBytes, intervalMs } = entry.pacing;
        const timer = setInterval(() => {
            const chunk = entry.bytes.subarray(offset, offset + chunkBytes);
            offset += chunk.length;
            if (offset >= entry.bytes.length) {
                clearInterval(timer);
                response.end(chunk);
            } else {
                response.write(chunk);
            }
        }, intervalMs);
        response.once('close', () => {
            clearInterval(timer);
            this.responses.delete(response);
        });
    }

    close() {
        for (const response of this.responses)
            response.destroy();
        this.server.closeAllConnections();
        return new Promise((resolve) => this.server.close(() => resolve()));
    }
}

module.exports = { PackageServer };
