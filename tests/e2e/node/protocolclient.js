'use strict';
// A front-end client on the npm package "ws" that holds every message Halvyn sends against
// the protocol description: its JSON Schema (from docs/protocol.asyncapi.yaml) and the
// text layout Halvyn promises (four-space indentation, members in ascending order, a final
// line feed). Messages are kept in arrival order and handed out by what they look like.

const Ajv = require('ajv');
const WebSocket = require('ws');
const { loadProtocol, qtIndented } = require('../../docs/protocolschemas');

const HalvynUrl = 'ws://127.0.0.1:39847/';
const DefaultWaitMs = 10000;

// Picks the schema of an outbound message by its kind: a kind of its own where the
// description fixes classKey, the generic reply for every other kind.
class MessageChecker {
    constructor() {
        const protocol = loadProtocol();
        const ajv = new Ajv({ allErrors: true, strict: true });
        this.ajv = ajv;
        this.byKind = new Map();
        for (const name of protocol.outbound) {
            const schema = protocol.schemas[name];
            const validate = ajv.compile(schema);
            const kind = schema.properties.classKey.const;
            if (kind !== undefined)
                this.byKind.set(kind, { name, validate });
            else if (name === 'GenericReply')
                this.genericReply = { name, validate };
        }
    }

    // Gives the parsed value and the list of ways the text breaks the description.
    check(text) {
        let value;
        try {
            value = JSON.parse(text);
        } catch (error) {
            return { value: undefined, problems: [`not JSON: ${error.message}`] };
        }
        const problems = [];
        if (text !== `${qtIndented(value)}\n`)
            problems.push('not laid out with four-space indentation, sorted members and a final line feed');
        const kind = value !== null && typeof value === 'object' ? value.classKey : undefined;
        const { name, validate } = this.byKind.get(kind) || this.genericReply;
        if (!validate(value))
            problems.push(`does not match ${name}: ${this.ajv.errorsText(validate.errors)}`);
        return { value, problems };
    }
}

function compact(value) {
    return JSON.stringify(value);
}

class ProtocolClient {
    // Connects to Halvyn; rejects when the handshake fails or takes longer than timeoutMs.
    static connect(checker, name, timeoutMs = DefaultWaitMs) {
        return new Promise((resolve, reject) => {
            const socket = new WebSocket(HalvynUrl);
            const timer = setTimeout(() => {
                socket.terminate();
                reject(new Error(`${name}: no connection to ${HalvynUrl} within ${timeoutMs} ms`));
            }, timeoutMs);
            socket.once('open', () => {
                clearTimeout(timer);
                resolve(new ProtocolClient(socket, checker, name));
            });
            socket.once('error', (error) => {
                clearTimeout(timer);
                reject(new Error(`${name}: cannot connect to ${HalvynUrl}: ${error.message}`));
            });
        });
    }

    constructor(socket, checker, name) {
        this.socket = socket;
        this.checker = checker;
        this.name = name;
        this.received = []; // every message, in arrival order
        this.unclaimed = []; // messages not yet handed out by next()
        this.problems = []; // messages that break the description, with the reasons
        this.waiters = new Set();
        this.closed = new Promise((resolve) => {
            socket.once('close', (code, reason) => resolve({ code, reason: reason.toString() }));
        });
        socket.on('error', () => {}); // a refused or dropped connection shows up as 'close'
        socket.on('message', (data, isBinary) => this.onMessage(data, isBinary));
    }

    onMessage(data, isBinary) {
        const text = data.toString('utf8');
        const { value, problems } = this.checker.check(text);
        if (isBinary)
            problems.push('sent as a binary message');
        if (problems.length)
            this.problems.push({ text, problems });
        const message = { index: this.received.length, text, value };
        this.received.push(message);
        this.unclaimed.push(message);
        for (const waiter of this.waiters)
            waiter();
    }

    // Sends an object as compact JSON, or a string as it is.
    send(request) {
        this.socket.send(typeof request === 'string' ? request : compact(request));
    }

    sendBinary(bytes) {
        this.socket.send(bytes, { binary: true });
    }

    // The first message not handed out yet for which matches(value) holds, waiting for it
    // up to timeoutMs.
    next(matches, description, timeoutMs = DefaultWaitMs) {
        return new Promise((resolve, reject) => {
            const take = () => {
                const position = this.unclaimed.findIndex((message) => matches(message.value));
                if (position < 0)
                    return false;
                const [message] = this.unclaimed.splice(position, 1);
                finish();
                resolve(message.value);
                return true;
            };
            const waiter = () => take();
            const timer = setTimeout(() => {
                finish();
                reject(new Error(`${this.name}: no ${description} within ${timeoutMs} ms; ` +
                    `not handed out yet: ${this.describeUnclaimed()}`));
            }, timeoutMs);
            const finish = () => {
                clearTimeout(timer);
                this.waiters.delete(waiter);
            };
            if (!take())
                this.waiters.add(waiter);
        });
    }

    // The next message of a kind whose UUID is the given one.
    answer(classKey, UUID, timeoutMs = DefaultWaitMs) {
        return this.next((value) => value.classKey === classKey && value.UUID === UUID,
            `kind ${classKey} for "${UUID}"`, timeoutMs);
    }

    // Every message received so far for which matches(value) holds, handed out or not.
    all(matches) {
        return this.received.filter((message) => matches(message.value)).map((message) => message.value);
    }

    // Sends the requests, then a language request as a sentinel. Halvyn handles messages in
    // order, so whatever the requests gave would arrive before the sentinel's answer; gives
    // the messages that came in between.
    async sendAndCollectUntilSentinel(requests, sentinelUUID) {
        const first = this.received.length;
        for (const request of requests)
            this.send(request);
        this.send({ classKey: 27, UUID: sentinelUUID });
        const sentinel = await this.answer(27, sentinelUUID);
        const sentinelMessage = this.received.find((message, index) => index >= first && message.value === sentinel);
        return this.received.slice(first, sentinelMessage.index).map((message) => message.value);
    }

    describeUnclaimed() {
        const shown = this.unclaimed.slice(-8).map((message) => compact(message.value));
        return shown.length ? shown.join(' ') : 'nothing';
    }

    close() {
        if (this.socket.readyState === WebSocket.OPEN || this.socket.readyState === WebSocket.CONNECTING)
            this.socket.terminate();
    }
}

module.exports = { MessageChecker, ProtocolClient, DefaultWaitMs };
