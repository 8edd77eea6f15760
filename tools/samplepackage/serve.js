#!/usr/bin/env node
'use strict';

// Serves the files of its own folder (the tour's sample package) on the loopback address.
// Built-in modules only. Usage: node serve.js [--port N]; the port is 8071 unless given.

const fs = require('fs');
const http = require('http');
const path = require('path');

const portIndex = process.argv.indexOf('--port');
const port = portIndex > 0 ? Number(process.argv[portIndex + 1]) : 8071;
const folder = __dirname;

const server = http.createServer((req, res) => {
    // Only plain file names of this folder: no path leads anywhere else.
    const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname).slice(1);
    const file = path.join(folder, name);
    if (req.method !== 'GET' || !name || name.includes('/') || name.includes('\\') ||
        name.startsWith('.') || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        res.writeHead(404, {'Content-Type': 'text/plain'});
        res.end('not found\n');
        return;
    }
    res.writeHead(200, {'Content-Type': 'application/zip', 'Content-Length': fs.statSync(file).size});
    fs.createReadStream(file).pipe(res);
});
server.on('error', (error) => {
    console.error(`serve.js: cannot serve on 127.0.0.1:${port}: ${error.message}`);
    process.exit(1);
});
server.listen(port, '127.0.0.1', () => {
    console.log(`serving ${folder} on http://127.0.0.1:${port}/`);
});
