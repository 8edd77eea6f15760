'use strict';
// The start-at-log-on switch (kinds 4 and 21) and the system language as Halvyn sees it
// (kind 27).

class SettingsPanel {
    constructor(connection, autostartSwitch, languageText) {
        this.connection = connection;
        this.autostartSwitch = autostartSwitch;
        this.languageText = languageText;
        autostartSwitch.disabled = true;
        autostartSwitch.addEventListener('change', () => this.switchAutostart());
        connection.on('open', () => {
            connection.send({ classKey: 21, UUID: Dom.newId() });
            connection.send({ classKey: 27, UUID: Dom.newId() });
        });
        connection.on('state', (text, connected) => {
            if (!connected)
                autostartSwitch.disabled = true;
        });
        connection.on('message', (message) => this.handle(message));
    }

    handle(message) {
        if (message === null || typeof message !== 'object')
            return;
        if (message.classKey === 21) {
            this.autostartSwitch.checked = message.isPowerBoot === true;
            this.autostartSwitch.disabled = false;
        } else if (message.classKey === 27) {
            this.languageText.textContent = message.languageCode === 2 ? 'English' :
                'not English (another language)';
        }
    }

    // Halvyn always answers 1; the state that took effect comes from kind 21, which also
    // enables the switch again (at the latest after a reconnect).
    switchAutostart() {
        this.autostartSwitch.disabled = true;
        this.connection.ask({ classKey: 4, UUID: Dom.newId(), isPowerBoot: this.autostartSwitch.checked })
            .catch(() => null)
            .then(() => this.connection.send({ classKey: 21, UUID: Dom.newId() }));
    }
}
