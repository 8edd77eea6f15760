'use strict';
// Reads the front-end protocol description and hands out its message schemas, so that
// any test can check a message against the document without an AsyncAPI tool chain.

const fs = require('fs');
const path = require('path');
const YAML = require('yaml');

const defaultDocumentPath = path.join(__dirname, '..', '..', 'docs', 'protocol.asyncapi.yaml');

function messageNameOf(reference) {
    return reference.$ref.split('/').pop();
}

// Gives { schemas, inbound, outbound }: schemas maps every message name to its standalone
// JSON Schema; inbound and outbound are the sets of message names in each direction.
function loadProtocol(documentPath = defaultDocumentPath) {
    const document = YAML.parse(fs.readFileSync(documentPath, 'utf8'));
    const inbound = new Set();
    const outbound = new Set();
    for (const operation of Object.values(document.operations)) {
        const direction = operation.action === 'receive' ? inbound : outbound;
        for (const message of operation.messages)
            direction.add(messageNameOf(message));
        for (const message of (operation.reply && operation.reply.messages) || [])
            outbound.add(messageNameOf(message));
    }
    return { schemas: document.components.schemas, inbound, outbound };
}

// The text Qt's indented JSON writer produces for a value (without the final line feed):
// members in ascending key order, four spaces per level, empty containers on two lines.
function qtIndented(value, indent = '') {
    const inner = indent + '    ';
    if (Array.isArray(value)) {
        const items = value.map((item) => inner + qtIndented(item, inner));
        return `[\n${items.join(',\n')}${items.length ? '\n' : ''}${indent}]`;
    }
    if (value !== null && typeof value === 'object') {
        const members = Object.keys(value)
            .sort()
            .map((key) => `${inner}${JSON.stringify(key)}: ${qtIndented(value[key], inner)}`);
        return `{\n${members.join(',\n')}${members.length ? '\n' : ''}${indent}}`;
    }
    return JSON.stringify(value);
}

module.exports = { loadProtocol, qtIndented, defaultDocumentPath };
