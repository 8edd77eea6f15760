'use strict';
// The suites' npm packages come from tests/support/node; without them a suite ends at once
// with exit code 2 and says how to install them, instead of failing test by test.

function exitUnlessInstalled(names) {
    for (const name of names) {
        try {
            require.resolve(name);
        } catch (error) {
            console.error(`the npm package "${name}" is missing: run "npm ci" in tests/support/node ` +
                'and set NODE_PATH to its node_modules folder');
            process.exit(2);
        }
    }
}

module.exports = { exitUnlessInstalled };
