'use strict';
// Connects to a WebSocket server once, the way any local program other than the front end
// would, and prints how the handshake went: "open" (after the message was sent), "refused
// <HTTP status>" or "error <text>". Exit code 0 for open, 3 for refused, 1 for an error and
// 2 when the npm packages are not installed.
// Usage: node wsclient.js <url> <message> [origin]

let WebSocket;
try {
    WebSocket = require('ws');
} catch (error) {
    console.error(`the npm package "ws" is missing (${error.code}): run "npm ci" in ${__dirname}`);
    process.exit(2);
}

const [url, message, origin] = process.argv.slice(2);
const socket = new WebSocket(url, origin ? { origin } : {});

socket.on('open', () => {
    socket.send(message, () => {
        console.log('open');
        socket.close(1000);
    });
});
socket.on('close', () => process.exit(0));
socket.on('unexpected-response', (request, response) => {
    console.log(`refused ${response.statusCode}`);
    process.exit(3);
});
socket.on('error', (error) => {
    console.log(`error ${error.message}`);
    process.exit(1);
});
setTimeout(() => {
    console.log('error no answer within 10 s');
    process.exit(1);
}, 10000).unref();
