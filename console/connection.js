'use strict';
// Keeps one WebSocket to Halvyn open, reconnecting while Halvyn is away or restarts, and pairs
// requests with their answers by kind and UUID. The console token and port come from the
// page's URL fragment (#token=...&port=...), which the browser never sends over the network.

class HalvynConnection {
    static DefaultPort = 39847;
    static FirstRetryMs = 500;
    static LongestRetryMs = 4000;

    constructor() {
        this.socket = null;
        this.retryMs = HalvynConnection.FirstRetryMs;
        this.retryTimer = null;
        this.pending = new Map(); // "kind/UUID" -> { resolve, reject, timer }
        this.listeners = { state: [], open: [], message: [], sent: [] };
        window.addEventListener('hashchange', () => this.reconnectNow());
    }

    // event: 'state' (text, connected), 'open', 'message' (object, text), 'sent' (text).
    on(event, listener) {
        this.listeners[event].push(listener);
    }

    emit(event, ...values) {
        for (const listener of this.listeners[event])
            listener(...values);
    }

    static address() {
        const fragment = new URLSearchParams(window.location.hash.slice(1));
        const port = Number(fragment.get('port') || HalvynConnection.DefaultPort);
        const validPort = Number.isInteger(port) && port > 0 && port < 65536 ?
            port : HalvynConnection.DefaultPort;
        const token = fragment.get('token') || '';
        return { url: `ws://127.0.0.1:${validPort}/?token=${encodeURIComponent(token)}`,
            shown: `ws://127.0.0.1:${validPort}/`, hasToken: token !== '' };
    }

    connect() {
        clearTimeout(this.retryTimer);
        const { url, shown, hasToken } = HalvynConnection.address();
        this.emit('state', `connecting to ${shown}${hasToken ? '' : ' (no console token in the address)'}`, false);
        let socket;
        try {
            socket = new WebSocket(url);
        } catch (error) {
            this.scheduleRetry(`cannot connect: ${error.message}`);
            return;
        }
        this.socket = socket;
        let opened = false;
        socket.addEventListener('open', () => {
            opened = true;
            this.retryMs = HalvynConnection.FirstRetryMs;
            this.emit('state', `connected to ${shown}`, true);
            this.emit('open');
        });
        socket.addEventListener('message', (event) => this.receive(event.data));
        socket.addEventListener('close', (event) => {
            if (this.socket !== socket)
                return;
            this.socket = null;
            this.failPending('the connection to Halvyn was lost');
            this.scheduleRetry(opened ? `the connection closed (code ${event.code})` :
                'no connection: Halvyn is not running, or it refused this page (check the console token)');
        });
    }

    reconnectNow() {
        const socket = this.socket;
        this.socket = null;
        if (socket)
            socket.close();
        this.failPending('the connection to Halvyn was closed');
        this.retryMs = HalvynConnection.FirstRetryMs;
        this.connect();
    }

    scheduleRetry(reason) {
        const seconds = (this.retryMs / 1000).toFixed(1);
        this.emit('state', `${reason}; trying again in ${seconds} s`, false);
        this.retryTimer = setTimeout(() => this.connect(), this.retryMs);
        this.retryMs = Math.min(this.retryMs * 2, HalvynConnection.LongestRetryMs);
    }

    isOpen() {
        return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
    }

    receive(text) {
        let message;
        try {
            message = JSON.parse(text);
        } catch (error) {
            message = null;
        }
        this.emit('message', message, String(text));
        if (message === null || typeof message !== 'object')
            return;
        const key = `${message.classKey}/${message.UUID}`;
        const waiting = this.pending.get(key);
        if (waiting) {
            this.pending.delete(key);
            clearTimeout(waiting.timer);
            waiting.resolve(message);
        }
    }

    // Sends a request; gives false when Halvyn is not connected.
    send(request) {
        if (!this.isOpen())
            return false;
        const text = JSON.stringify(request);
        this.socket.send(text);
        this.emit('sent', text);
        return true;
    }

    // Sends a request and gives a promise of the answer of kind answerKind with UUID answerId,
    // rejected when it does not come within timeoutMs or the connection goes.
    ask(request, { answerKind = request.classKey, answerId = request.UUID, timeoutMs = 10000 } = {}) {
        return new Promise((resolve, reject) => {
            if (!this.send(request)) {
                reject(new Error('Halvyn is not connected'));
                return;
            }
            const key = `${answerKind}/${answerId}`;
            const timer = setTimeout(() => {
                this.pending.delete(key);
                reject(new Error(`no answer within ${timeoutMs / 1000} s`));
            }, timeoutMs);
            this.pending.set(key, { resolve, reject, timer });
        });
    }

    failPending(reason) {
        for (const waiting of this.pending.values()) {
            clearTimeout(waiting.timer);
            waiting.reject(new Error(reason));
        }
        this.pending.clear();
    }
}
