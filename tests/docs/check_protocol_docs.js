'use strict';
// Keeps the protocol guide and its AsyncAPI description in step: the description must
// parse without errors, every outbound schema must list exactly the members Halvyn sends,
// and every example in the guide must match its message's schema. Outbound examples must
// also be written exactly as Halvyn writes them (four-space indentation, sorted members),
// and every link inside the guide must lead to one of its headings.
//
// Usage: node check_protocol_docs.js <protocol.asyncapi.yaml> <protocol.md>

const fs = require('fs');
const { Parser } = require('@asyncapi/parser');
const Ajv = require('ajv');
const { loadProtocol, qtIndented } = require('./protocolschemas');

const ErrorSeverity = 0;
const failures = [];

function fail(text) {
    failures.push(text);
}

async function checkDocumentParses(documentPath) {
    const { document, diagnostics } = await new Parser().parse(fs.readFileSync(documentPath, 'utf8'));
    for (const diagnostic of diagnostics) {
        const where = diagnostic.path.join('.');
        if (diagnostic.severity === ErrorSeverity)
            fail(`AsyncAPI ${diagnostic.code} at ${where}: ${diagnostic.message}`);
        else
            console.log(`note: AsyncAPI ${diagnostic.code} at ${where}: ${diagnostic.message}`);
    }
    if (!document)
        fail('AsyncAPI document could not be parsed');
}

// Halvyn sends every member, so an outbound schema must require all of its properties and
// allow no others, at every level.
function checkExactMembers(name, schema, where) {
    if (schema.type === 'object') {
        const properties = Object.keys(schema.properties || {}).sort();
        const required = [...(schema.required || [])].sort();
        if (schema.additionalProperties !== false)
            fail(`${name}${where}: outbound object must set additionalProperties: false`);
        if (JSON.stringify(properties) !== JSON.stringify(required))
            fail(`${name}${where}: required [${required}] differs from properties [${properties}]`);
        for (const [key, property] of Object.entries(schema.properties || {}))
            checkExactMembers(name, property, `${where}.${key}`);
    }
    if (schema.type === 'array' && schema.items)
        checkExactMembers(name, schema.items, `${where}[]`);
}

// Every ```json block in the guide must follow a line <!-- message: Name -->.
function extractExamples(markdown) {
    const lines = markdown.split('\n');
    const examples = [];
    let pendingMarker = null;
    for (let i = 0; i < lines.length; ++i) {
        const marker = /^<!-- message: (\w+) -->$/.exec(lines[i]);
        if (marker) {
            if (pendingMarker)
                fail(`protocol.md line ${pendingMarker.line}: marker without a json block`);
            pendingMarker = { name: marker[1], line: i + 1 };
            continue;
        }
        if (!/^```/.test(lines[i])) {
            if (lines[i].trim() !== '' && pendingMarker) {
                fail(`protocol.md line ${pendingMarker.line}: marker not directly before a json block`);
                pendingMarker = null;
            }
            continue;
        }
        const isJson = /^```json\s*$/.test(lines[i]);
        const start = i + 1;
        do
            ++i;
        while (i < lines.length && !/^```\s*$/.test(lines[i]));
        if (!isJson)
            continue;
        if (!pendingMarker) {
            fail(`protocol.md line ${start}: json block without a <!-- message: Name --> marker`);
            continue;
        }
        examples.push({ name: pendingMarker.name, line: start, text: lines.slice(start, i).join('\n') });
        pendingMarker = null;
    }
    if (pendingMarker)
        fail(`protocol.md line ${pendingMarker.line}: marker without a json block`);
    return examples;
}

function checkExamples(markdownPath, protocol) {
    const ajv = new Ajv({ allErrors: true, strict: true });
    const validators = new Map();
    for (const [name, schema] of Object.entries(protocol.schemas))
        validators.set(name, ajv.compile(schema));

    const shown = new Set();
    for (const example of extractExamples(fs.readFileSync(markdownPath, 'utf8'))) {
        const where = `protocol.md line ${example.line} (${example.name})`;
        const validate = validators.get(example.name);
        if (!validate || !(protocol.inbound.has(example.name) || protocol.outbound.has(example.name))) {
            fail(`${where}: no such message in the AsyncAPI document`);
            continue;
        }
        let value;
        try {
            value = JSON.parse(example.text);
        } catch (error) {
            fail(`${where}: not JSON: ${error.message}`);
            continue;
        }
        shown.add(example.name);
        if (!validate(value))
            fail(`${where}: does not match its schema: ${ajv.errorsText(validate.errors)}`);
        if (protocol.outbound.has(example.name) && example.text !== qtIndented(value))
            fail(`${where}: not written as Halvyn writes it; expected\n${qtIndented(value)}`);
    }
    for (const name of [...protocol.inbound, ...protocol.outbound])
        if (!shown.has(name))
            fail(`protocol.md has no example of ${name}`);
}

// The anchors a markdown renderer gives headings: lower case, punctuation dropped, spaces
// as hyphens, repeated headings numbered.
function headingAnchors(markdown) {
    const anchors = new Set();
    let inFence = false;
    for (const line of markdown.split('\n')) {
        if (/^```/.test(line))
            inFence = !inFence;
        const heading = !inFence && /^#{1,6} (.*)$/.exec(line);
        if (!heading)
            continue;
        const base = heading[1].trim().toLowerCase().replace(/[^\p{L}\p{N} _-]/gu, '').replace(/ /g, '-');
        let anchor = base;
        for (let n = 1; anchors.has(anchor); ++n)
            anchor = `${base}-${n}`;
        anchors.add(anchor);
    }
    return anchors;
}

function checkLinks(markdownPath) {
    const markdown = fs.readFileSync(markdownPath, 'utf8');
    const anchors = headingAnchors(markdown);
    for (const [, anchor] of markdown.matchAll(/\]\(#([^)]+)\)/g))
        if (!anchors.has(anchor))
            fail(`protocol.md links to #${anchor}, which no heading has`);
}

function checkSchemas(protocol) {
    for (const name of [...protocol.inbound, ...protocol.outbound])
        if (!protocol.schemas[name])
            fail(`components.schemas has no schema named ${name}`);
    for (const name of protocol.outbound)
        if (protocol.inbound.has(name))
            fail(`${name} is used both as a request and as an outbound message`);
    for (const name of protocol.outbound)
        if (protocol.schemas[name])
            checkExactMembers(name, protocol.schemas[name], '');
}

async function main() {
    const [documentPath, markdownPath] = process.argv.slice(2);
    if (!documentPath || !markdownPath) {
        console.error('usage: node check_protocol_docs.js <protocol.asyncapi.yaml> <protocol.md>');
        return 2;
    }
    await checkDocumentParses(documentPath);
    const protocol = loadProtocol(documentPath);
    checkSchemas(protocol);
    checkExamples(markdownPath, protocol);
    checkLinks(markdownPath);
    for (const text of failures)
        console.error(`FAIL: ${text}`);
    console.log(`protocol documents: ${failures.length ? 'failed' : 'consistent'}, ` +
        `${protocol.inbound.size} requests and ${protocol.outbound.size} outbound messages checked`);
    return failures.length ? 1 : 0;
}

main().then((code) => process.exit(code), (error) => {
    console.error(error);
    process.exit(1);
});
