#!/usr/bin/env node
'use strict';

// Reference server for the round-trip benchmark, on the npm package "ws". It answers the way
// Halvyn does: every text is parsed as JSON, the answer is built as an indented JSON object
// and sent to every connected client.
//
// Usage: node echoserver.js [--port N]
//   Listens on 127.0.0.1 (port 0 or none: a free port), prints the port and a line feed once
//   it accepts connections, and ends when its standard input closes.

const { WebSocketServer, WebSocket } = require('ws');

const portIndex = process.argv.indexOf('--port');
const port = portIndex > 0 ? Number(process.argv[portIndex + 1]) : 0;

const server = new WebSocketServer({ host: '127.0.0.1', port });

function broadcast(text) {
    for (const client of server.clients) {
        if (client.readyState === WebSocket.OPEN)
            client.send(text);
    }
}

server.on('connection', (socket) => {
    socket.on('message', (data, isBinary) => {
        if (isBinary)
            return;
        let request;
        try {
            request = JSON.parse(data.toString());
        } catch (error) {
            broadcast(JSON.stringify({ UUID: '', classKey: 0, retCode: 0 }, null, 4) + '\n');
            return;
        }
        const answer = { UUID: String(request.UUID ?? ''), classKey: request.classKey | 0, languageCode: 2 };
        broadcast(JSON.stringify(answer, null, 4) + '\n');
    });
});

server.on('listening', () => process.stdout.write(`${server.address().port}\n`));
server.on('error', (error) => {
    process.stderr.write(`echo server: ${error.message}\n`);
    process.exit(1);
});

process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
