#!/usr/bin/env node
'use strict';

// Stand-in for the Zorva Quellan account web API, for tests only. Built-in modules only.
//
// Usage: node accountservice.js [--port N] [--exit-with-stdin]
//   Listens on 127.0.0.1 (port 0 or none: a free port) and prints the port and a line feed
//   on stdout once it accepts connections. With --exit-with-stdin it ends when its
//   standard input closes, so that it never outlives the test that started it.
//
// Account API (every POST must carry the six "-Mc" headers with a valid Sign-Mc and a
// urlencoded body; replies are {"code":..., "message":..., "data":{...}}):
//   POST /apis/apprest/v1/user_login                 areaCode password srandom userName verificationCode
//   POST /apis/apprest/v1/email_register_with_login  confirmPassword email password srandom subscription verificationCode
//   POST /apis/apprest/v1/phone_register_with_login  same fields, the phone number under "email"
//   POST /apis/apprest/v1/send_code                  areaCode lang phone smsType
//   POST /apis/apprest/v1/check_code                 areaCode phone smsCode smsType
//   POST /apis/apprest/v1/logout                     token user_id
//   GET  /apis/apprest/v1/vcode?srandom=TOKEN        small PNG-like blob; the token becomes valid
// The captcha text itself is not checked: any verificationCode is accepted, but "srandom"
// must be a token this service handed out.
//
// Control (unsigned, JSON):
//   POST /control/reset     forget users, tokens, sessions, SMS codes, the request log and the mode
//   POST /control/users     {"userName","password", optional user fields} adds a user; answers its data
//   POST /control/mode      {"mode", "path", "delayMs", "status", "body"} how to answer API requests
//                           from now on; "path" (an endpoint name such as "logout") limits it to
//                           one endpoint. Modes: "normal"; "late" (answer after delayMs, default
//                           3500); "partial" (headers and half the body, the rest after delayMs);
//                           "nonjson" (200 with an HTML page); "http404", "http500" (that status
//                           with a success-looking JSON body); "reply" (status, default 200, and
//                           body verbatim).
//   GET  /control/requests  the API requests received so far, oldest first
//   GET  /control/state     issued captcha tokens, SMS codes, sessions and users
// A user name, e-mail or phone of "late@standin", "nonjson@standin" or "http500@standin"
// picks that mode for the one request, for tests that cannot reach /control.

const http = require('http');
const crypto = require('crypto');

const API_PREFIX = '/apis/apprest/v1/';
const APP_ID = 'gryphix_app';
const SIGN_KEY = '7f3c1a52-9e04-4b6d-a8e1-2c5b90d4e7a3';
const SIGNED_HEADERS = ['AppId-Mc', 'ClientName-Mc', 'DeviceId-Mc', 'InvokeId-Mc', 'Timestamp-Mc'];
const TIMESTAMP_TOLERANCE_S = 600;
const DEFAULT_DELAY_MS = 3500;

const Codes = {
    ok: [0, 'success'],
    wrongPassword: [1001, 'wrong user name or password'],
    unknownCaptcha: [1002, 'captcha token unknown'],
    accountExists: [1003, 'account already exists'],
    passwordsDiffer: [1004, 'passwords differ'],
    wrongSmsCode: [1005, 'wrong sms code'],
    notLoggedIn: [1006, 'not logged in'],
    missingField: [1007, 'missing field'],
    badHeader: [4001, 'missing or bad -Mc header'],
    staleTimestamp: [4002, 'timestamp out of range'],
    reusedInvokeId: [4003, 'invoke id already used'],
    badSignature: [4004, 'bad signature'],
    badContentType: [4005, 'body is not application/x-www-form-urlencoded'],
};

const SPECIAL_NAMES = {
    'late@standin': 'late',
    'nonjson@standin': 'nonjson',
    'http500@standin': 'http500',
};

let state;
let nextUserId = 10001;

function resetState() {
    state = {
        users: new Map(), // login name (e-mail or phone) -> user
        tokens: [], // captcha tokens handed out, oldest first
        sessions: new Map(), // session token -> user_id
        smsCodes: new Map(), // phone -> code
        invokeIds: new Set(),
        requests: [],
        mode: { mode: 'normal' },
    };
}

function randomHex(bytes) {
    return crypto.randomBytes(bytes).toString('hex');
}

function makeUser(fields) {
    const user = {
        nick_name: fields.nick_name !== undefined ? fields.nick_name : 'Stand-in user',
        cookie_name: 'zq_session',
        cookie_key: randomHex(8),
        active: fields.active !== undefined ? fields.active : true,
        email: fields.email || '',
        token: '',
        validity: fields.validity !== undefined ? fields.validity : 2592000,
        user_id: String(nextUserId++),
        register_phone: fields.register_phone || '',
        area_code: '86',
        inner_email: fields.inner_email !== undefined ? fields.inner_email : false,
        subscription: fields.subscription !== undefined ? fields.subscription : false,
        vipLevel: fields.vipLevel !== undefined ? fields.vipLevel : '0',
    };
    return { password: fields.password, data: user };
}

function userByName(name) {
    return state.users.get(name);
}

function startSession(user) {
    user.data.token = randomHex(16);
    state.sessions.set(user.data.token, user.data.user_id);
    return { ...user.data };
}

// --- signed API ---------------------------------------------------------------------------

function headerValue(req, name) {
    const value = req.headers[name.toLowerCase()];
    return typeof value === 'string' ? value : '';
}

function expectedSignature(req) {
    const text = SIGNED_HEADERS.map((name) => name + headerValue(req, name)).join('');
    return crypto.createHmac('sha1', SIGN_KEY).update(text, 'utf8').digest('base64');
}

function checkHeaders(req) {
    for (const name of SIGNED_HEADERS.concat(['Sign-Mc'])) {
        if (headerValue(req, name) === '')
            return Codes.badHeader;
    }
    if (headerValue(req, 'AppId-Mc') !== APP_ID)
        return Codes.badHeader;
    if (!/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(headerValue(req, 'InvokeId-Mc')))
        return Codes.badHeader;
    const timestamp = headerValue(req, 'Timestamp-Mc');
    if (!/^(0|[1-9][0-9]*)$/.test(timestamp))
        return Codes.badHeader;
    if (Math.abs(Number(timestamp) - Date.now() / 1000) > TIMESTAMP_TOLERANCE_S)
        return Codes.staleTimestamp;
    if (headerValue(req, 'Sign-Mc') !== expectedSignature(req))
        return Codes.badSignature;
    if (state.invokeIds.has(headerValue(req, 'InvokeId-Mc')))
        return Codes.reusedInvokeId;
    state.invokeIds.add(headerValue(req, 'InvokeId-Mc'));
    const contentType = headerValue(req, 'Content-Type').split(';')[0].trim();
    if (contentType !== 'application/x-www-form-urlencoded')
        return Codes.badContentType;
    return null;
}

function hasFields(form, names) {
    return names.every((name) => form[name] !== undefined);
}

const endpoints = {
    user_login(form) {
        if (!hasFields(form, ['areaCode', 'password', 'srandom', 'userName', 'verificationCode']))
            return { result: Codes.missingField };
        if (!state.tokens.includes(form.srandom))
            return { result: Codes.unknownCaptcha };
        const user = userByName(form.userName);
        if (!user || user.password !== form.password)
            return { result: Codes.wrongPassword };
        return { result: Codes.ok, data: startSession(user) };
    },
    email_register_with_login(form) {
        return register(form, 'email');
    },
    phone_register_with_login(form) {
        return register(form, 'register_phone');
    },
    send_code(form) {
        if (!hasFields(form, ['areaCode', 'lang', 'phone', 'smsType']) || form.phone === '')
            return { result: Codes.missingField };
        const code = String(crypto.randomInt(100000, 1000000));
        state.smsCodes.set(form.phone, code);
        return { result: Codes.ok };
    },
    check_code(form) {
        if (!hasFields(form, ['areaCode', 'phone', 'smsCode', 'smsType']))
            return { result: Codes.missingField };
        const code = state.smsCodes.get(form.phone);
        if (code === undefined || code !== form.smsCode)
            return { result: Codes.wrongSmsCode };
        return { result: Codes.ok };
    },
    logout(form) {
        if (!hasFields(form, ['token', 'user_id']))
            return { result: Codes.missingField };
        if (state.sessions.get(form.token) !== form.user_id)
            return { result: Codes.notLoggedIn };
        state.sessions.delete(form.token);
        return { result: Codes.ok };
    },
};

function register(form, nameField) {
    const fields = ['confirmPassword', 'email', 'password', 'srandom', 'subscription', 'verificationCode'];
    if (!hasFields(form, fields) || form.email === '')
        return { result: Codes.missingField };
    if (!state.tokens.includes(form.srandom))
        return { result: Codes.unknownCaptcha };
    if (form.password !== form.confirmPassword)
        return { result: Codes.passwordsDiffer };
    if (userByName(form.email))
        return { result: Codes.accountExists };
    const user = makeUser({ password: form.password, [nameField]: form.email, subscription: form.subscription === 'true' });
    state.users.set(form.email, user);
    return { result: Codes.ok, data: startSession(user) };
}

function captchaBlob(token) {
    const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const header = Buffer.from([0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0xff, 0x80]);
    return Buffer.concat([signature, header, Buffer.from('captcha:' + token, 'latin1')]);
}

function decodeForm(rawBody) {
    const fields = [];
    for (const [key, value] of new URLSearchParams(rawBody))
        fields.push([key, value]);
    return fields;
}

function jsonReply(result, data) {
    const reply = { code: result[0], message: result[1] };
    if (data !== undefined)
        reply.data = data;
    return JSON.stringify(reply);
}

// --- answering ----------------------------------------------------------------------------

function send(res, status, contentType, body) {
    if (res.destroyed || res.writableEnded)
        return;
    res.writeHead(status, { 'Content-Type': contentType, 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
}

function modeFor(endpoint, specialName) {
    if (specialName && SPECIAL_NAMES[specialName])
        return { mode: SPECIAL_NAMES[specialName] };
    const mode = state.mode;
    if (mode.path && mode.path !== endpoint)
        return { mode: 'normal' };
    return mode;
}

// Answers an API request as the mode says; `status`, `contentType` and `body` are the
// answer the endpoint itself gave.
function answer(res, mode, status, contentType, body) {
    const delayMs = mode.delayMs !== undefined ? mode.delayMs : DEFAULT_DELAY_MS;
    const successLooking = jsonReply(Codes.ok, {});
    switch (mode.mode) {
    case 'late':
        setTimeout(() => send(res, status, contentType, body), delayMs);
        return;
    case 'partial': {
        const bytes = Buffer.from(body);
        const half = Math.floor(bytes.length / 2);
        res.writeHead(status, { 'Content-Type': contentType, 'Content-Length': bytes.length });
        res.write(bytes.subarray(0, half));
        setTimeout(() => {
            if (!res.destroyed && !res.writableEnded)
                res.end(bytes.subarray(half));
        }, delayMs);
        return;
    }
    case 'nonjson':
        send(res, 200, 'text/html', '<html><body>Service Unavailable</body></html>');
        return;
    case 'http404':
        send(res, 404, 'application/json', successLooking);
        return;
    case 'http500':
        send(res, 500, 'application/json', successLooking);
        return;
    case 'reply':
        send(res, mode.status || 200, 'application/json', mode.body !== undefined ? String(mode.body) : '');
        return;
    default:
        send(res, status, contentType, body);
    }
}

function handleApi(req, res, url, rawBody) {
    const endpoint = url.pathname.slice(API_PREFIX.length);
    const fields = decodeForm(rawBody);
    const form = Object.fromEntries(fields);
    const entry = {
        method: req.method,
        path: url.pathname,
        endpoint,
        query: Object.fromEntries(url.searchParams),
        headers: req.headers,
        rawBody,
        fields,
        form,
        code: null,
    };
    state.requests.push(entry);

    if (req.method === 'GET' && endpoint === 'vcode') {
        const token = url.searchParams.get('srandom') || '';
        if (token === '') {
            answer(res, modeFor(endpoint), 400, 'text/plain', 'srandom missing');
            return;
        }
        state.tokens.push(token);
        answer(res, modeFor(endpoint), 200, 'image/png', captchaBlob(token));
        return;
    }
    const handler = Object.prototype.hasOwnProperty.call(endpoints, endpoint) ? endpoints[endpoint] : null;
    if (req.method !== 'POST' || !handler) {
        answer(res, modeFor(endpoint), 404, 'application/json', jsonReply([404, 'no such endpoint']));
        return;
    }
    const refusal = checkHeaders(req);
    const outcome = refusal ? { result: refusal } : handler(form);
    entry.code = outcome.result[0];
    const specialName = form.userName || form.email || form.phone;
    answer(res, modeFor(endpoint, specialName), 200, 'application/json', jsonReply(outcome.result, outcome.data));
}

function handleControl(req, res, url, rawBody) {
    let body = {};
    if (rawBody !== '') {
        try {
            body = JSON.parse(rawBody);
        } catch (error) {
            send(res, 400, 'text/plain', 'control body is not JSON: ' + error.message);
            return;
        }
    }
    const json = (value) => send(res, 200, 'application/json', JSON.stringify(value));
    switch (req.method + ' ' + url.pathname) {
    case 'POST /control/reset':
        resetState();
        json({ ok: true });
        return;
    case 'POST /control/users': {
        if (typeof body.userName !== 'string' || typeof body.password !== 'string') {
            send(res, 400, 'text/plain', 'userName and password are required');
            return;
        }
        const isPhone = /^[0-9]+$/.test(body.userName);
        const fields = { ...body };
        if (isPhone && fields.register_phone === undefined)
            fields.register_phone = body.userName;
        if (!isPhone && fields.email === undefined)
            fields.email = body.userName;
        const user = makeUser(fields);
        state.users.set(body.userName, user);
        json(user.data);
        return;
    }
    case 'POST /control/mode':
        state.mode = body.mode ? body : { mode: 'normal' };
        json(state.mode);
        return;
    case 'GET /control/requests':
        json(state.requests);
        return;
    case 'GET /control/state':
        json({
            tokens: state.tokens,
            smsCodes: Object.fromEntries(state.smsCodes),
            sessions: Object.fromEntries(state.sessions),
            users: [...state.users.entries()].map(([name, user]) => ({ userName: name, password: user.password, data: user.data })),
        });
        return;
    default:
        send(res, 404, 'text/plain', 'no such control request');
    }
}

function main() {
    const args = process.argv.slice(2);
    const portIndex = args.indexOf('--port');
    const port = portIndex >= 0 ? Number(args[portIndex + 1]) : 0;
    resetState();

    const server = http.createServer((req, res) => {
        res.on('error', () => {});
        const chunks = [];
        req.on('data', (chunk) => chunks.push(chunk));
        req.on('end', () => {
            const url = new URL(req.url, 'http://127.0.0.1');
            const rawBody = Buffer.concat(chunks).toString('utf8');
            if (url.pathname.startsWith('/control/'))
                handleControl(req, res, url, rawBody);
            else if (url.pathname.startsWith(API_PREFIX))
                handleApi(req, res, url, rawBody);
            else
                send(res, 404, 'text/plain', 'not found');
        });
    });
    server.on('clientError', (error, socket) => socket.destroy());
    server.listen(port, '127.0.0.1', () => {
        process.stdout.write(server.address().port + '\n');
    });
    process.on('SIGTERM', () => process.exit(0));
    process.on('SIGINT', () => process.exit(0));
    if (args.includes('--exit-with-stdin')) {
        process.stdin.on('end', () => process.exit(0));
        process.stdin.on('error', () => process.exit(0));
        process.stdin.resume();
    }
}

main();
