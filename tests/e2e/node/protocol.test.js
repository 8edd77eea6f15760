'use strict';
// End-to-end suite of the front-end protocol: the built Halvyn runs in an application
// folder of its own, beside the front-end stand-in, with a local package server and the
// account web API stand-in, and a client on the npm package "ws" sends every inbound kind.
// Every message Halvyn sends is held against its JSON Schema and its documented layout;
// the tests check the values.
//
// Usage: node protocol.test.js <built Halvyn> <built front-end stand-in>
// The npm packages come from tests/support/node (NODE_PATH=<that folder>/node_modules).

require('./npmpackages').exitUnlessInstalled(['ws', 'ajv', 'yaml']);

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');
const { AccountStandIn } = require('./accountstandin');
const { HalvynRun, readIfExists, waitUntil } = require('./halvynrun');
const { PackageServer } = require('./packageserver');
const { MessageChecker, ProtocolClient } = require('./protocolclient');

const [binary, frontEnd] = process.argv.slice(2);
if (!binary || !frontEnd || !fs.existsSync(binary) || !fs.existsSync(frontEnd)) {
    console.error('usage: node protocol.test.js <built Halvyn> <built front-end stand-in>');
    process.exit(2);
}

const ResultWaitMs = 30000;
const AccountWaitMs = 10000;
const TestTimeoutMs = 180000;

const checker = new MessageChecker();
let workFolder; // packages, and what the stand-in apps record
let packageServer;
let account;
let packages;

// --- stand-in apps ------------------------------------------------------------------------

// An app that records its arguments in the work folder, under the name of
// the folder it was started from, then runs until the test releases it (30 s at most).
function appScript(probeFolder) {
    return `#!/bin/sh
folder=$(basename "$(dirname "$0")")
record='${probeFolder}'/"$folder"
{ echo $#; for argument in "$@"; do printf '%s\\n' "$argument"; done; } > "$record.args.tmp"
mv "$record.args.tmp" "$record.args"
i=0
while [ ! -e "$record.release" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
rm -f "$record.release"
exit 0
`;
}

// The restart tool: records its arguments and ends.
function restartToolScript(probeFolder) {
    return `#!/bin/sh
{ echo $#; for argument in "$@"; do printf '%s\\n' "$argument"; done; } > '${probeFolder}/ostrel.args.tmp'
mv '${probeFolder}/ostrel.args.tmp' '${probeFolder}/ostrel.args'
exit 0
`;
}

function probePath(name) {
    return path.join(workFolder, 'probe', name);
}

function forgetLaunch(folderName) {
    fs.rmSync(probePath(`${folderName}.args`), { force: true });
    fs.rmSync(probePath(`${folderName}.release`), { force: true });
}

// Waits until the app started from folderName has recorded itself; gives its arguments.
async function launchArguments(folderName) {
    const text = await waitUntil(() => readIfExists(probePath(`${folderName}.args`)),
        `app in ${folderName} started`);
    const [count, ...args] = text.split('\n').slice(0, -1);
    assert.equal(args.length, Number(count));
    return args;
}

function releaseApp(folderName) {
    fs.writeFileSync(probePath(`${folderName}.release`), '');
}

function buildPackages() {
    const probe = path.join(workFolder, 'probe');
    fs.mkdirSync(probe);
    // Paced so that a download lasts about a second and reports its progress several times.
    const paced = { chunkBytes: 64 * 1024, intervalMs: 40 };
    const script = { content: appScript(probe), mode: 0o755 };
    return {
        arenox: packageServer.addPackage('GryphixArenox-2.4.1', {
            'GryphixArenox.exe': script,
            'username-config': { content: 'identity from the package\n' },
            'data/payload.bin': { content: crypto.randomBytes(1536 * 1024) },
        }, paced),
        quellsketch: packageServer.addPackage('Quellsketch-1.0.0', {
            'Quellsketch.exe': script,
            'payload.bin': { content: crypto.randomBytes(1024 * 1024) },
        }, paced),
        quellsketchQuick: packageServer.addPackage('Quellsketch-1.0.0-quick', {
            'Quellsketch.exe': script,
            'readme.txt': { content: 'Quellsketch 1.0.0\n' },
        }),
        halvynUpdate: packageServer.addPackage('HalvynUpdate-1.0.3', {
            'Halvyn': { content: 'the next Halvyn\n', mode: 0o755 },
            'notes.txt': { content: 'Halvyn 1.0.3\n' },
        }),
    };
}

// --- running Halvyn -----------------------------------------------------------------------

// Runs one Halvyn for one test and cleans up after it, whatever happens. The body gets
// { run, connect, step }; step() runs a named subtest and skips the remaining ones once
// one has failed.
async function withHalvyn(t, options, body) {
    const run = new HalvynRun({
        binary,
        frontEnd,
        environment: { HALVYN_ACCOUNT_API_BASE: account.baseUrl, ...(options.environment || {}) },
    });
    const clients = [];
    let failedStep = null;
    const connect = async (name = 'client') => {
        const client = await ProtocolClient.connect(checker, name);
        clients.push(client);
        return client;
    };
    const step = (name, fn) => t.test(name, { skip: failedStep ? `"${failedStep}" failed` : false }, async () => {
        try {
            await fn();
        } catch (error) {
            failedStep = name;
            throw error;
        }
    });
    try {
        if (options.prepare)
            options.prepare(run);
        await run.start();
        await body({ run, connect, step });
        if (failedStep)
            throw new Error(`step "${failedStep}" failed`);
        for (const client of clients)
            assert.deepEqual(client.problems, [], `${client.name} received messages that break the protocol description`);
    } catch (error) {
        t.diagnostic(run.diagnostics());
        throw error;
    } finally {
        for (const client of clients)
            client.close();
        await run.remove();
    }
}

function sorted(versionList) {
    return [...versionList].sort((a, b) => (a.appName < b.appName ? -1 : 1));
}

async function versionList(client, UUID) {
    client.send({ classKey: 17, UUID });
    const reply = await client.answer(17, UUID);
    return sorted(reply.versionList);
}

function updateItem(appName, appVersion, appURL, appFileMD5, callbackUUID) {
    return { appName, appVersion, appURL, appFileMD5, callbackUUID };
}

// Progress of one download: from 1 % or more, rising, each percent matching its counts,
// ending at 100 with the whole package.
function checkProgress(progress, appName, size) {
    assert.ok(progress.length >= 2, `several progress notices for ${appName}, got ${progress.length}`);
    for (const notice of progress) {
        assert.equal(notice.appName, appName);
        assert.equal(notice.totalSize, size);
        assert.equal(notice.percent, Math.floor(notice.offset * 100 / notice.totalSize));
    }
    assert.ok(progress[0].percent >= 1, `first progress at ${progress[0].percent} %`);
    for (let i = 1; i < progress.length; ++i) {
        assert.ok(progress[i].percent > progress[i - 1].percent,
            `progress rises: ${progress.map((notice) => notice.percent).join(', ')}`);
    }
    assert.equal(progress.at(-1).percent, 100);
    assert.equal(progress.at(-1).offset, size);
}

// Waits for the kind-19 notice with the expected final result. A download can report
// result 3 before its final result (no length known); such a notice is left for the caller
// to check.
function finalResult(client, callbackUUID, result) {
    return client.next((value) => value.classKey === 19 && value.UUID === callbackUUID && value.result === result,
        `kind 19 with result ${result} for "${callbackUUID}"`, ResultWaitMs);
}

function isExecutable(file) {
    try {
        fs.accessSync(file, fs.constants.X_OK);
        return fs.statSync(file).isFile();
    } catch (error) {
        return false;
    }
}

function identityIn(folder) {
    return fs.readFileSync(path.join(folder, 'username-config'), 'utf8');
}

function noUser(UUID) {
    return {
        UUID, active: false, areaCode: '', classKey: 22, email: '', innerEmail: false,
        nickName: '', phoneNumber: '', userID: '',
    };
}

function userInfo(UUID, data) {
    return {
        UUID,
        active: data.active,
        areaCode: data.area_code,
        classKey: 22,
        email: data.email,
        innerEmail: data.inner_email,
        nickName: data.nick_name,
        phoneNumber: data.register_phone,
        userID: data.user_id,
    };
}

// Waits until the front-end stand-in that Halvyn started is connected, so that it receives
// what follows.
async function frontEndConnected(run, client) {
    let probe = 0;
    await waitUntil(async () => {
        const UUID = `front-end-probe-${probe++}`;
        client.send({ classKey: 27, UUID });
        await client.answer(27, UUID);
        return run.frontEndReceived().some((line) => line.includes('front-end-probe-'));
    }, 'front-end stand-in connected');
}

// A loopback port that nothing listens on.
async function closedPort() {
    const server = net.createServer();
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    return port;
}

// --- the suite ----------------------------------------------------------------------------

describe('Halvyn front-end protocol, end to end', { concurrency: 1 }, () => {
    before(async () => {
        workFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'halvyn-e2e-work-'));
        packageServer = new PackageServer(workFolder);
        await packageServer.start();
        packages = buildPackages();
        account = new AccountStandIn();
        await account.start();
    });

    after(async () => {
        if (account)
            await account.stop();
        if (packageServer)
            await packageServer.close();
        if (workFolder)
            fs.rmSync(workFolder, { recursive: true, force: true });
    });

    test('kinds 21 and 4: start at log-on is reported and switched through a desktop autostart entry',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, {}, async ({ run, connect }) => {
            const client = await connect();
            const entry = path.join(run.configFolder, 'autostart', 'Halvyn.desktop');
            const state = async (UUID) => {
                client.send({ classKey: 21, UUID });
                return client.answer(21, UUID);
            };
            const setTo = async (UUID, isPowerBoot) => {
                client.send({ classKey: 4, UUID, isPowerBoot });
                assert.deepEqual(await client.answer(4, UUID), { UUID, classKey: 4, retCode: 1 });
            };

            assert.deepEqual(await state('state-1'), { UUID: 'state-1', classKey: 21, isPowerBoot: false });
            assert.equal(fs.existsSync(entry), false);

            await setTo('switch-on', true);
            assert.deepEqual(await state('state-2'), { UUID: 'state-2', classKey: 21, isPowerBoot: true });
            assert.ok(fs.readFileSync(entry, 'utf8').split('\n').includes(`Exec="${run.path('Halvyn')}"`));
            await setTo('switch-on-again', true);
            assert.equal((await state('state-3')).isPowerBoot, true);

            await setTo('switch-off', false);
            assert.deepEqual(await state('state-4'), { UUID: 'state-4', classKey: 21, isPowerBoot: false });
            assert.equal(fs.existsSync(entry), false);

            // Only a JSON boolean counts: the text "true" reads as false and switches it off.
            await setTo('switch-on-once-more', true);
            await setTo('text-true', 'true');
            assert.deepEqual(await state('state-5'), { UUID: 'state-5', classKey: 21, isPowerBoot: false });
            assert.equal(fs.existsSync(entry), false);
        }));

    test('kind 27: the language is English (2) under LANG=en_US.UTF-8',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, { environment: { LANG: 'en_US.UTF-8' } }, async ({ connect }) => {
            const client = await connect();
            client.send({ classKey: 27, UUID: 'language' });
            assert.deepEqual(await client.answer(27, 'language'), { UUID: 'language', classKey: 27, languageCode: 2 });
        }));

    test('kind 27: any other language (1) under LANG=de_DE.UTF-8',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, { environment: { LANG: 'de_DE.UTF-8' } }, async ({ connect }) => {
            const client = await connect();
            client.send({ classKey: 27, UUID: 'sprache' });
            assert.deepEqual(await client.answer(27, 'sprache'), { UUID: 'sprache', classKey: 27, languageCode: 1 });
        }));

    test('kind 23: an error notice reaches every client, the sender and the front end included',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, {}, async ({ run, connect }) => {
            const sender = await connect('sender');
            const other = await connect('other client');
            await frontEndConnected(run, sender);

            sender.send({ classKey: 23, errorType: 7, errorCode: -42 });
            const notice = { classKey: 23, errorCode: -42, errorType: 7 };
            for (const client of [sender, other])
                assert.deepEqual(await client.next((value) => value.classKey === 23, 'error notice'), notice);
            await waitUntil(() => run.frontEndReceived().some((line) => JSON.parse(line).classKey === 23),
                'front end received the error notice');
            assert.deepEqual(run.frontEndReceived().map((line) => JSON.parse(line)).filter((value) => value.classKey === 23),
                [notice]);

            // Missing members pass on as 0.
            other.send({ classKey: 23 });
            for (const client of [sender, other]) {
                assert.deepEqual(await client.next((value) => value.classKey === 23, 'second error notice'),
                    { classKey: 23, errorCode: 0, errorType: 0 });
            }
        }));

    test('text that is not a JSON object or array is answered with kind 0 and an empty UUID, to every client',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, {}, async ({ connect }) => {
            const sender = await connect('sender');
            const other = await connect('other client');
            const notJson = ['this is not JSON {', '{"classKey":27,"UUID":"cut', '', '42', 'null', '"text"'];
            for (const text of notJson) {
                sender.send(text);
                for (const client of [sender, other]) {
                    assert.deepEqual(await client.next((value) => value.classKey === 0, `kind 0 for ${JSON.stringify(text)}`),
                        { UUID: '', classKey: 0, retCode: 0 });
                }
            }
        }));

    test('a kind above 255 is answered with its own classKey and retCode 0',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, {}, async ({ connect }) => {
            const client = await connect();
            for (const [classKey, UUID] of [[300, 'a'], [256, 'lowest'], [2147483647, 'highest']]) {
                client.send({ classKey, UUID });
                assert.deepEqual(await client.answer(classKey, UUID), { UUID, classKey, retCode: 0 });
            }
            client.send({ classKey: 4096 });
            assert.deepEqual(await client.answer(4096, ''), { UUID: '', classKey: 4096, retCode: 0 });
        }));

    test('kind 0, kinds up to 255 without a request, mistyped kinds, arrays and binary messages get no answer',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, {}, async ({ connect }) => {
            const client = await connect();
            const ignored = [
                { classKey: 13, UUID: 'thirteen' },
                { classKey: 18, UUID: 'an outbound kind' },
                { classKey: 253, UUID: 'unused' },
                { classKey: 0, UUID: 'zero' },
                { UUID: 'no kind' },
                { classKey: -1, UUID: 'negative' },
                { classKey: '27', UUID: 'kind as text' },
                { classKey: 27.5, UUID: 'fraction' },
                { classKey: 4294967323, UUID: '2^32 + 27' },
                [{ classKey: 27, UUID: 'inside an array' }],
                [],
            ];
            client.sendBinary(Buffer.from(JSON.stringify({ classKey: 27, UUID: 'binary' })));
            const between = await client.sendAndCollectUntilSentinel(ignored, 'sentinel');
            assert.deepEqual(between, []);
        }));

    test('kinds 1, 17, 2, 25, 26 and 24: apps are installed, listed, launched, copied and removed',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, {}, async ({ run, connect, step }) => {
            const client = await connect();
            const arenoxFolder = run.path('GryphixArenox');
            const copyFolder = run.path('GryphixArenox_Duplicate1');
            const quellsketchFolder = run.path('Quellsketch');
            const installed = [
                { appName: 'GryphixArenox', appVersion: '2.4.1', status: 1 },
                { appName: 'Quellsketch', appVersion: '1.0.0', status: 1 },
            ];
            const copy = { appName: 'GryphixArenox_Duplicate1', appVersion: '2.4.1', status: 1 };

            await step('kind 1 answers 1 at once, then rising progress and result 1 for each app', async () => {
                const items = [
                    [updateItem('GryphixArenox', '2.4.1', packages.arenox.url, packages.arenox.md5, 'install arenox'), packages.arenox],
                    [updateItem('Quellsketch', '1.0.0', packages.quellsketch.url, packages.quellsketch.md5, 'install quellsketch'), packages.quellsketch],
                ];
                // An element that is not an object is skipped.
                client.send({ classKey: 1, UUID: 'install', updateList: [items[0][0], 42, items[1][0]] });
                assert.deepEqual(await client.answer(1, 'install'), { UUID: 'install', classKey: 1, retCode: 1 });
                for (const [item, built] of items) {
                    assert.deepEqual(await client.answer(19, item.callbackUUID, ResultWaitMs),
                        { UUID: item.callbackUUID, appName: item.appName, classKey: 19, result: 1 });
                    checkProgress(client.all((value) => value.classKey === 18 && value.UUID === item.callbackUUID),
                        item.appName, built.size);
                }
                assert.ok(isExecutable(path.join(arenoxFolder, 'GryphixArenox.exe')));
                assert.ok(isExecutable(path.join(quellsketchFolder, 'Quellsketch.exe')));
                assert.equal(fs.existsSync(path.join(arenoxFolder, 'GryphixArenox.zip')), false);
                assert.equal(fs.existsSync(path.join(quellsketchFolder, 'Quellsketch.zip')), false);
                assert.match(identityIn(arenoxFolder), /^[0-9a-f]{32}$/);
            });

            await step('kind 17 lists both apps with their versions', async () => {
                assert.deepEqual(await versionList(client, 'list-installed'), installed);
            });

            await step('kind 2 starts an app with the callbackUUID as its one argument; kind 20 when it ends', async () => {
                forgetLaunch('GryphixArenox');
                client.send({ classKey: 2, UUID: 'launch', appName: 'GryphixArenox', callbackUUID: 'launch callback 1' });
                assert.deepEqual(await client.answer(2, 'launch'), { UUID: 'launch', classKey: 2, retCode: 1 });
                assert.deepEqual(await launchArguments('GryphixArenox'), ['launch callback 1']);
                assert.deepEqual(client.all((value) => value.classKey === 20), []);
                releaseApp('GryphixArenox');
                assert.deepEqual(await client.answer(20, 'launch callback 1'),
                    { UUID: 'launch callback 1', appName: 'GryphixArenox', classKey: 20 });
            });

            await step('kind 2 with an empty callbackUUID starts the app without arguments', async () => {
                forgetLaunch('GryphixArenox');
                client.send({ classKey: 2, UUID: 'launch without callback', appName: 'GryphixArenox', callbackUUID: '' });
                assert.deepEqual(await client.answer(2, 'launch without callback'),
                    { UUID: 'launch without callback', classKey: 2, retCode: 1 });
                assert.deepEqual(await launchArguments('GryphixArenox'), []);
                releaseApp('GryphixArenox');
                assert.deepEqual(await client.answer(20, ''), { UUID: '', appName: 'GryphixArenox', classKey: 20 });
            });

            await step('kind 2 answers 0 for an app that is not installed', async () => {
                for (const appName of ['Nonexistent', '']) {
                    client.send({ classKey: 2, UUID: `launch ${appName}`, appName, callbackUUID: 'never' });
                    assert.deepEqual(await client.answer(2, `launch ${appName}`),
                        { UUID: `launch ${appName}`, classKey: 2, retCode: 0 });
                }
            });

            await step('kind 25 copies Arenox with an identity of its own, answered under the callbackUUID', async () => {
                client.send({ classKey: 25, UUID: 'not used', appName: 'GryphixArenox_Duplicate1', callbackUUID: 'copy' });
                assert.deepEqual(await client.answer(25, 'copy'), { UUID: 'copy', classKey: 25, retCode: 1 });
                assert.ok(isExecutable(path.join(copyFolder, 'GryphixArenox.exe')));
                assert.match(identityIn(copyFolder), /^[0-9a-f]{32}$/);
                assert.notEqual(identityIn(copyFolder), identityIn(arenoxFolder));
                assert.deepEqual(await versionList(client, 'list-with-copy'), sorted([...installed, copy]));
            });

            await step('kind 2 starts the copy from its own folder; kind 20 names the copy', async () => {
                forgetLaunch('GryphixArenox_Duplicate1');
                client.send({ classKey: 2, UUID: 'launch copy', appName: 'GryphixArenox_Duplicate1', callbackUUID: 'launch callback 2' });
                assert.deepEqual(await client.answer(2, 'launch copy'), { UUID: 'launch copy', classKey: 2, retCode: 1 });
                assert.deepEqual(await launchArguments('GryphixArenox_Duplicate1'), ['launch callback 2']);
                releaseApp('GryphixArenox_Duplicate1');
                assert.deepEqual(await client.answer(20, 'launch callback 2'),
                    { UUID: 'launch callback 2', appName: 'GryphixArenox_Duplicate1', classKey: 20 });
            });

            await step('kinds 25 and 26 send nothing when they fail', async () => {
                const between = await client.sendAndCollectUntilSentinel([
                    { classKey: 25, appName: 'GryphixArenox_Duplicate1', callbackUUID: 'copy exists' },
                    { classKey: 25, appName: 'Quellsketch_Duplicate1', callbackUUID: 'not Arenox' },
                    { classKey: 25, appName: 'GryphixArenox_Dup_licate', callbackUUID: 'two underscores' },
                    { classKey: 26, appName: 'GryphixArenox_Duplicate9', callbackUUID: 'no such copy' },
                ], 'after failed copies');
                assert.deepEqual(between, []);
            });

            await step('kind 26 removes the copy: its folder goes and kind 17 no longer lists it', async () => {
                client.send({ classKey: 26, appName: 'GryphixArenox_Duplicate1', callbackUUID: 'remove copy' });
                assert.deepEqual(await client.answer(26, 'remove copy'), { UUID: 'remove copy', classKey: 26, retCode: 1 });
                assert.equal(fs.existsSync(copyFolder), false);
                assert.deepEqual(await versionList(client, 'list-without-copy'), installed);
                const between = await client.sendAndCollectUntilSentinel([
                    { classKey: 26, appName: 'GryphixArenox_Duplicate1', callbackUUID: 'removed already' },
                ], 'after second removal');
                assert.deepEqual(between, []);
            });

            await step('kind 24 uninstalls: the app folder goes; an unknown app answers 1 as well', async () => {
                for (const [appName, folder] of [['Quellsketch', quellsketchFolder], ['GryphixArenox', arenoxFolder]]) {
                    client.send({ classKey: 24, UUID: `uninstall ${appName}`, appName });
                    assert.deepEqual(await client.answer(24, `uninstall ${appName}`),
                        { UUID: `uninstall ${appName}`, classKey: 24, retCode: 1 });
                    assert.equal(fs.existsSync(folder), false);
                }
                client.send({ classKey: 24, UUID: 'uninstall unknown', appName: 'NeverInstalled' });
                assert.deepEqual(await client.answer(24, 'uninstall unknown'), { UUID: 'uninstall unknown', classKey: 24, retCode: 1 });
            });
        }));

    test('kind 1 failures: wrong digest 3, missing package 203, refused name 0, refused connection 0; nothing is left behind',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, {}, async ({ run, connect, step }) => {
            const client = await connect();
            const quick = packages.quellsketchQuick;
            const wrongDigest = crypto.createHash('md5').update('another package').digest('hex');

            await step('a first install of Quellsketch succeeds', async () => {
                client.send({ classKey: 1, UUID: 'first', updateList: [updateItem('Quellsketch', '1.0.0', quick.url, quick.md5, 'first')] });
                assert.deepEqual(await client.answer(1, 'first'), { UUID: 'first', classKey: 1, retCode: 1 });
                assert.equal((await client.answer(19, 'first', ResultWaitMs)).result, 1);
            });

            await step('every failing app gets one final result; the previous version stays', async () => {
                const port = await closedPort();
                const failures = [
                    [updateItem('Quellsketch', '1.1.0', quick.url, wrongDigest, 'update wrong digest'), 3],
                    [updateItem('Brindlewick', '0.9.0', packageServer.url('/packages/missing.zip'), wrongDigest, 'not found'), 203],
                    [updateItem('Corvell', '3.0.0', quick.url, wrongDigest, 'new app wrong digest'), 3],
                    [updateItem('../Escape', '1.0.0', packageServer.url('/packages/escape.zip'), quick.md5, 'refused name'), 0],
                    [updateItem('Drovane', '1.0.0', `http://127.0.0.1:${port}/Drovane.zip`, quick.md5, 'refused connection'), 0],
                ];
                client.send({ classKey: 1, UUID: 'failures', updateList: failures.map(([item]) => item) });
                assert.deepEqual(await client.answer(1, 'failures'), { UUID: 'failures', classKey: 1, retCode: 1 });
                for (const [item, result] of failures) {
                    assert.deepEqual(await finalResult(client, item.callbackUUID, result),
                        { UUID: item.callbackUUID, appName: item.appName, classKey: 19, result });
                }
                // A second final report would have arrived before the sentinel's answer.
                await client.sendAndCollectUntilSentinel([], 'after failures');
                for (const [item, result] of failures) {
                    const results = client.all((value) => value.classKey === 19 && value.UUID === item.callbackUUID)
                        .map((value) => value.result);
                    assert.equal(results.at(-1), result);
                    assert.deepEqual(results.slice(0, -1).filter((earlier) => earlier !== 3), [],
                        `only the documented interim 3 comes before the final result of ${item.appName}: ${results}`);
                }
                assert.equal(packageServer.requestCount('/packages/escape.zip'), 0);
                assert.deepEqual(await versionList(client, 'list-after-failures'),
                    [{ appName: 'Quellsketch', appVersion: '1.0.0', status: 1 }]);
                assert.ok(isExecutable(run.path('Quellsketch', 'Quellsketch.exe')));
                for (const folder of ['Brindlewick', 'Corvell', 'Drovane', 'Escape'])
                    assert.equal(fs.existsSync(run.path(folder)), false, `${folder} left behind`);
                assert.equal(fs.existsSync(path.join(run.root, 'Escape')), false);
            });

            await step('a request without UUID is answered but installs nothing', async () => {
                client.send({ classKey: 1, updateList: [updateItem('Quellsketch', '2.0.0', quick.url, quick.md5, 'no UUID')] });
                assert.deepEqual(await client.answer(1, ''), { UUID: '', classKey: 1, retCode: 1 });
                // Updates of one app run in the order asked for, so a queued update of the
                // request without UUID would report before this one.
                client.send({ classKey: 1, UUID: 'later', updateList: [updateItem('Quellsketch', '2.0.1', quick.url, quick.md5, 'later')] });
                assert.equal((await client.answer(19, 'later', ResultWaitMs)).result, 1);
                assert.deepEqual(client.all((value) => value.UUID === 'no UUID'), []);
                assert.deepEqual(await versionList(client, 'list-after-later'),
                    [{ appName: 'Quellsketch', appVersion: '2.0.1', status: 1 }]);
            });
        }));

    test('kinds 22, 5, 6, 7, 8, 9, 10, 11 and 12: the account, against the account service stand-in',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, {}, async ({ run, connect, step }) => {
            await account.reset();
            const password = 's3cret-Pass';
            const user = await account.addUser('li.wei@example.com', password,
                { nick_name: 'Wei', register_phone: '13800138000', inner_email: false });
            let client = await connect();
            const ask = async (request, classKey = request.classKey, UUID = request.UUID) => {
                client.send(request);
                return client.answer(classKey, UUID, AccountWaitMs);
            };
            const logIn = (UUID, userPassword = password) =>
                ask({ classKey: 9, UUID, userName: 'li.wei@example.com', password: userPassword, verifyCode: 'x7Kp' });
            const restart = async (UUID) => {
                assert.deepEqual(await ask({ classKey: 255, UUID }), { UUID, classKey: 255, retCode: 1 });
                assert.deepEqual(await run.waitForExit(), { code: 0, signal: null });
                await run.start();
                client = await connect(`client after ${UUID}`);
            };

            await step('nobody signed in: 22 and 5 give an empty user, 6 answers 2, 7 answers 2 under its callbackUUID', async () => {
                assert.deepEqual(await ask({ classKey: 22, UUID: 'info' }), noUser('info'));
                assert.deepEqual(await ask({ classKey: 5, UUID: 'unused', callbackUUID: 'info callback' }, 22, 'info callback'),
                    noUser('info callback'));
                assert.deepEqual(client.all((value) => value.UUID === 'unused'), []);
                assert.deepEqual(await ask({ classKey: 6, UUID: 'logout' }), { UUID: 'logout', classKey: 6, retCode: 2 });
                assert.deepEqual(await ask({
                    classKey: 7, UUID: 'relog', callbackUUID: 'relog callback',
                    userName: 'li.wei@example.com', password, verifyCode: 'x7Kp',
                }, 7, 'relog callback'), { UUID: 'relog callback', classKey: 7, retCode: 2 });
            });

            await step('kind 8 gives the service\'s captcha image in Base64; a type outside 0 to 4 gives none', async () => {
                const captcha = await ask({ classKey: 8, UUID: 'captcha', verifyType: 0 });
                assert.equal(captcha.verifyType, 0);
                const image = Buffer.from(captcha.verifyCode, 'base64');
                assert.deepEqual(image.subarray(0, 8), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
                const token = /captcha:(.+)$/.exec(image.toString('latin1'))[1];
                assert.deepEqual((await account.state()).tokens, [token]);
                assert.deepEqual(await ask({ classKey: 8, UUID: 'captcha 9', verifyType: 9 }),
                    { UUID: 'captcha 9', classKey: 8, verifyCode: '', verifyType: 9 });
            });

            await step('kind 9 logs in (0) after a wrong password (the service\'s code); 22 and 5 show the user', async () => {
                assert.deepEqual(await logIn('wrong password', 'not-the-password'), { UUID: 'wrong password', classKey: 9, retCode: 1001 });
                assert.deepEqual(await ask({ classKey: 22, UUID: 'still nobody' }), noUser('still nobody'));
                assert.deepEqual(await logIn('login'), { UUID: 'login', classKey: 9, retCode: 0 });
                assert.deepEqual(await ask({ classKey: 22, UUID: 'info' }), userInfo('info', user));
                assert.deepEqual(await ask({ classKey: 5, callbackUUID: 'info callback' }, 22, 'info callback'),
                    userInfo('info callback', user));
            });

            await step('a request that arrives while an account request waits is answered first', async () => {
                // Halvyn gives up on the service after about 3 s, long before this answer comes.
                await account.setMode({ mode: 'late', path: 'send_code', delayMs: 6000 });
                const first = client.received.length;
                client.send({ classKey: 11, UUID: 'slow sms', phoneNumber: '13800138000' });
                await waitUntil(async () => (await account.requests()).some((request) => request.endpoint === 'send_code'),
                    'the account service asked for the SMS code', AccountWaitMs);
                client.send({ classKey: 27, UUID: 'meanwhile' });
                assert.deepEqual(await client.answer(11, 'slow sms', AccountWaitMs), { UUID: 'slow sms', classKey: 11, retCode: 5 });
                const order = client.received.slice(first).map((message) => message.value.UUID);
                assert.deepEqual(order, ['meanwhile', 'slow sms']);
                await account.setMode({ mode: 'normal' });
            });

            await step('kinds 11 and 12 send an SMS code and check it', async () => {
                const phoneNumber = '13800138000';
                assert.deepEqual(await ask({ classKey: 11, UUID: 'sms', phoneNumber }), { UUID: 'sms', classKey: 11, retCode: 0 });
                const code = (await account.state()).smsCodes[phoneNumber];
                const wrongCode = code === '111111' ? '222222' : '111111';
                assert.deepEqual(await ask({ classKey: 12, UUID: 'wrong code', phoneNumber, verifyCode: wrongCode }),
                    { UUID: 'wrong code', classKey: 12, retCode: 1005 });
                assert.deepEqual(await ask({ classKey: 12, UUID: 'right code', phoneNumber, verifyCode: code }),
                    { UUID: 'right code', classKey: 12, retCode: 0 });
            });

            await step('kind 10 registers by e-mail and by phone after a captcha of that type, without signing in', async () => {
                const registrations = [
                    { verifyType: 1, registerType: 0, userName: 'new.user@example.com' },
                    { verifyType: 2, registerType: 2, userName: '13900139000' },
                ];
                for (const { verifyType, registerType, userName } of registrations) {
                    await ask({ classKey: 8, UUID: `captcha ${verifyType}`, verifyType });
                    const UUID = `register ${userName}`;
                    assert.deepEqual(await ask({ classKey: 10, UUID, userName, password: 'n3w-Pass', verifyCode: 'q9Zm', registerType }),
                        { UUID, classKey: 10, registerType, retCode: 0 });
                }
                assert.deepEqual(await ask({
                    classKey: 10, UUID: 'register again', userName: 'new.user@example.com', password: 'n3w-Pass', verifyCode: 'q9Zm', registerType: 0,
                }), { UUID: 'register again', classKey: 10, registerType: 0, retCode: 1003 });
                const names = (await account.state()).users.map((entry) => entry.userName).sort();
                assert.deepEqual(names, ['13900139000', 'li.wei@example.com', 'new.user@example.com']);
                assert.deepEqual(await ask({ classKey: 22, UUID: 'after registering' }), userInfo('after registering', user));
            });

            await step('kind 6 logs out (1); a second time it answers 2; 22 is empty again', async () => {
                assert.deepEqual(await ask({ classKey: 6, UUID: 'logout' }), { UUID: 'logout', classKey: 6, retCode: 1 });
                assert.deepEqual(await ask({ classKey: 6, UUID: 'logout again' }), { UUID: 'logout again', classKey: 6, retCode: 2 });
                assert.deepEqual(await ask({ classKey: 22, UUID: 'logged out' }), noUser('logged out'));
            });

            await step('a log-in by kind 9 survives a restart of Halvyn', async () => {
                await ask({ classKey: 8, UUID: 'captcha again', verifyType: 0 });
                assert.equal((await logIn('login again')).retCode, 0);
                await restart('quit after kind 9');
                assert.deepEqual(await ask({ classKey: 22, UUID: 'after restart' }), userInfo('after restart', user));
            });

            await step('kind 7 logs out and in again, answered under its UUID; that log-in ends with Halvyn', async () => {
                await ask({ classKey: 8, UUID: 'captcha for relog', verifyType: 0 });
                assert.deepEqual(await ask({
                    classKey: 7, UUID: 'relog', callbackUUID: 'relog callback',
                    userName: 'li.wei@example.com', password, verifyCode: 'x7Kp',
                }), { UUID: 'relog', classKey: 7, retCode: 0 });
                assert.deepEqual(client.all((value) => value.UUID === 'relog callback'), []);
                assert.deepEqual(await ask({ classKey: 22, UUID: 'after relog' }), userInfo('after relog', user));
                await restart('quit after kind 7');
                assert.deepEqual(await ask({ classKey: 22, UUID: 'after second restart' }), noUser('after second restart'));
            });
        }));

    test('kind 254: the front end is started again, and nothing is answered',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, {}, async ({ run, connect }) => {
            const client = await connect();
            const firstPid = await waitUntil(() => run.frontEndPid(), 'front-end stand-in started with Halvyn');
            fs.rmSync(run.path('frontend-started'));
            const between = await client.sendAndCollectUntilSentinel([{ classKey: 254 }], 'after 254');
            assert.deepEqual(between, []);
            const secondPid = await waitUntil(() => run.frontEndPid(), 'front-end stand-in started again');
            assert.notEqual(secondPid, firstPid);
        }));

    test('kind 3: after HalvynUpdate is installed, Halvyn answers 1, closes and starts Ostrel with "GryphixHubUpdate"',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, {
            prepare: (run) => {
                fs.mkdirSync(run.path('Ostrel'));
                fs.writeFileSync(run.path('Ostrel', 'Ostrel.exe'), restartToolScript(path.join(workFolder, 'probe')), { mode: 0o755 });
                fs.rmSync(probePath('ostrel.args'), { force: true });
            },
        }, async ({ run, connect, step }) => {
            const client = await connect();
            const update = packages.halvynUpdate;

            await step('HalvynUpdate installs like an app and is listed', async () => {
                client.send({ classKey: 1, UUID: 'self update', updateList: [updateItem('HalvynUpdate', '1.0.3', update.url, update.md5, 'self update item')] });
                assert.deepEqual(await client.answer(1, 'self update'), { UUID: 'self update', classKey: 1, retCode: 1 });
                assert.deepEqual(await client.answer(19, 'self update item', ResultWaitMs),
                    { UUID: 'self update item', appName: 'HalvynUpdate', classKey: 19, result: 1 });
                assert.equal(fs.readFileSync(run.path('HalvynUpdate', 'Halvyn'), 'utf8'), 'the next Halvyn\n');
                assert.deepEqual(await versionList(client, 'list'), [{ appName: 'HalvynUpdate', appVersion: '1.0.3', status: 1 }]);
            });

            await step('HalvynUpdate is no app: kind 2 answers 0, kind 24 answers 1 and leaves its folder', async () => {
                client.send({ classKey: 2, UUID: 'launch update', appName: 'HalvynUpdate', callbackUUID: 'never' });
                assert.deepEqual(await client.answer(2, 'launch update'), { UUID: 'launch update', classKey: 2, retCode: 0 });
                client.send({ classKey: 24, UUID: 'uninstall update', appName: 'HalvynUpdate' });
                assert.deepEqual(await client.answer(24, 'uninstall update'), { UUID: 'uninstall update', classKey: 24, retCode: 1 });
                assert.ok(fs.existsSync(run.path('HalvynUpdate', 'Halvyn')));
            });

            await step('kind 3 answers 1, the connection closes, Halvyn exits with 0 and the restart tool runs', async () => {
                client.send({ classKey: 3, UUID: 'restart' });
                assert.deepEqual(await client.answer(3, 'restart'), { UUID: 'restart', classKey: 3, retCode: 1 });
                await waitUntil(() => client.socket.readyState === client.socket.CLOSED, 'connection closed');
                assert.deepEqual(await run.waitForExit(), { code: 0, signal: null });
                const recorded = await waitUntil(() => readIfExists(probePath('ostrel.args')), 'restart tool started');
                assert.equal(recorded, '1\nGryphixHubUpdate\n');
            });
        }));

    test('kind 255: every client gets the answer 1, the connections close and Halvyn exits with 0',
        { timeout: TestTimeoutMs }, (t) => withHalvyn(t, {}, async ({ run, connect }) => {
            const sender = await connect('sender');
            const other = await connect('other client');
            await frontEndConnected(run, sender);
            sender.send({ classKey: 255, UUID: 'quit' });
            for (const client of [sender, other]) {
                assert.deepEqual(await client.answer(255, 'quit'), { UUID: 'quit', classKey: 255, retCode: 1 });
                await waitUntil(() => client.socket.readyState === client.socket.CLOSED, `${client.name} closed`);
            }
            assert.deepEqual(await run.waitForExit(), { code: 0, signal: null });
            await waitUntil(() => run.frontEndReceived().some((line) => JSON.parse(line).classKey === 255),
                'front end received the answer');
        }));
});
