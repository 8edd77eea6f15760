'use strict';
// Turns Halvyn's result numbers into words, as docs/protocol.md section 6 defines them.

const Words = (() => {
    // Qt's network error numbers as Halvyn passes them on.
    const networkErrors = new Map([
        [1, 'the server refused the connection'],
        [2, 'the server closed the connection early'],
        [3, 'the host was not found'],
        [4, 'the connection timed out'],
        [5, 'the transfer was cancelled'],
        [6, 'the TLS handshake failed'],
        [99, 'a network failure'],
        [201, 'access denied (HTTP 403)'],
        [203, 'not found (HTTP 404)'],
        [204, 'authentication required (HTTP 401)'],
        [299, 'an HTTP error in the 400 range'],
        [301, 'the address is not http or https'],
        [401, 'a server error (HTTP 500)'],
        [403, 'the service is unavailable (HTTP 503)'],
        [499, 'an HTTP error in the 500 range'],
    ]);

    const updateResults = new Map([
        [1, 'installed'],
        [0, 'not installed: the name was refused, the executable is missing from the package, ' +
            'the MD5 digest was empty, or the package server refused the connection'],
        [2, 'not installed: the package file could not be created on disk, or the server ' +
            'closed the connection early'],
        [3, 'not installed: the package\'s MD5 digest does not match, or the package could ' +
            'not be unpacked'],
    ]);

    const logoutResults = new Map([
        [1, 'signed out'],
        [0, 'the account service refused the log-out'],
        [2, 'nobody was signed in'],
        [3, 'the account service could not be reached'],
    ]);

    return {
        // Kind 19's result.
        update(result) {
            if (updateResults.has(result))
                return updateResults.get(result);
            const network = networkErrors.get(result);
            return network ? `not installed: the download failed: ${network}` :
                `not installed: the download failed (network error ${result})`;
        },

        // Kind 6's answer, and the log-out step of kind 7.
        logout(retCode) {
            return logoutResults.get(retCode) || `unknown answer ${retCode}`;
        },

        // Kinds 9 (and the log-in step of 7), 11 and 12.
        account(retCode) {
            if (retCode === 0)
                return 'signed in';
            if (retCode === -1)
                return 'the account service\'s answer was not JSON';
            if (retCode === 5)
                return 'the account service did not answer within about 3 seconds';
            const network = networkErrors.get(retCode);
            return network ? `the account service could not be reached: ${network}` :
                `the account service refused: wrong user name, password or captcha (its code ${retCode})`;
        },
    };
})();
