'use strict';
// Holds the messages that Halvyn's builders really produce against the documented
// schemas, and checks that they are written the way the guide says: four-space
// indentation, members in ascending order, a final line feed.
//
// Usage: node check_outbound_builders.js <outbound samples program>

const { execFileSync } = require('child_process');
const Ajv = require('ajv');
const { loadProtocol, qtIndented } = require('./protocolschemas');

function main() {
    const program = process.argv[2];
    if (!program) {
        console.error('usage: node check_outbound_builders.js <outbound samples program>');
        return 2;
    }
    const protocol = loadProtocol();
    const ajv = new Ajv({ allErrors: true, strict: true });
    const validators = new Map();
    for (const name of protocol.outbound)
        validators.set(name, ajv.compile(protocol.schemas[name]));
    const samples = JSON.parse(execFileSync(program, { encoding: 'utf8' }));
    const failures = [];
    const seen = new Set();
    for (const [index, { name, text }] of samples.entries()) {
        const where = `sample ${index} (${name})`;
        const validate = validators.get(name);
        if (!validate) {
            failures.push(`${where}: not an outbound message of the AsyncAPI document`);
            continue;
        }
        seen.add(name);
        let value;
        try {
            value = JSON.parse(text);
        } catch (error) {
            failures.push(`${where}: not JSON: ${error.message}`);
            continue;
        }
        if (!validate(value))
            failures.push(`${where}: does not match its schema: ${ajv.errorsText(validate.errors)}`);
        if (text !== `${qtIndented(value)}\n`)
            failures.push(`${where}: not written as documented:\n${text}`);
    }
    for (const name of protocol.outbound)
        if (!seen.has(name))
            failures.push(`no sample of ${name}`);
    for (const text of failures)
        console.error(`FAIL: ${text}`);
    console.log(`outbound builders: ${samples.length} messages of ${seen.size} kinds checked, ` +
        `${failures.length} failed`);
    return failures.length ? 1 : 0;
}

process.exit(main());
