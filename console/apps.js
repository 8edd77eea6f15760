'use strict';
// The installed apps as Halvyn lists them (kind 17), with their launch, uninstall and copy
// actions, and each app marked as running from its launch until its closed notice (kind 20).

class AppTable {
    static Arenox = 'GryphixArenox';
    static SelfUpdate = 'HalvynUpdate';
    static LaunchWaitMs = 35000;

    constructor(connection, tableBody, note) {
        this.connection = connection;
        this.tableBody = tableBody;
        this.note = note;
        this.apps = [];
        this.running = new Map(); // appName -> Set of the callbackUUIDs of its launches
        // Halvyn may list an uninstalled app until it restarts; the console leaves it out.
        this.uninstalled = new Set();
        connection.on('open', () => this.refresh());
        connection.on('state', (text, connected) => {
            if (!connected && this.running.size > 0) {
                // Notices sent while the console is away are lost, so the marks would be stale.
                this.running.clear();
                this.render();
            }
        });
        connection.on('message', (message) => this.handle(message));
    }

    refresh() {
        this.connection.send({ classKey: 17, UUID: Dom.newId() });
    }

    handle(message) {
        if (message === null || typeof message !== 'object')
            return;
        if (message.classKey === 17 && Array.isArray(message.versionList)) {
            this.apps = message.versionList.filter((entry) => entry && typeof entry === 'object');
            this.render();
        } else if (message.classKey === 20) {
            this.ended(String(message.appName), message.UUID);
        } else if (message.classKey === 19 && message.result === 1) {
            this.uninstalled.delete(String(message.appName));
            this.refresh();
        }
    }

    ended(appName, callbackId) {
        const launches = this.running.get(appName);
        if (!launches || !launches.delete(callbackId))
            return;
        if (launches.size === 0)
            this.running.delete(appName);
        this.say(`${appName} has closed`);
        this.render();
    }

    say(text) {
        this.note.textContent = text;
    }

    isHidden(appName) {
        return this.uninstalled.has(appName) ||
            [...this.uninstalled].some((name) => name === AppTable.Arenox &&
                appName.startsWith(`${AppTable.Arenox}_`));
    }

    render() {
        const shown = this.apps.filter((entry) => !this.isHidden(String(entry.appName)));
        const rows = shown.map((entry) => this.row(entry));
        if (rows.length === 0) {
            rows.push(Dom.make('tr', { className: 'empty' },
                [Dom.make('td', { text: 'No apps are installed.', attributes: { colspan: 4 } })]));
        }
        this.tableBody.replaceChildren(...rows);
    }

    row(entry) {
        const appName = String(entry.appName);
        const running = this.running.has(appName);
        const status = running ? 'running' : entry.status === 1 ? 'installed' : 'executable missing';
        const row = Dom.make('tr', { className: running ? 'running' : '' }, [
            Dom.make('td', { text: appName, className: 'name' }),
            Dom.make('td', { text: String(entry.appVersion ?? '') }),
            Dom.make('td', {}, [Dom.make('span', { text: status, className: `status ${status.split(' ')[0]}` })]),
            Dom.make('td', { className: 'actions' }, this.actions(appName)),
        ]);
        row.dataset.app = appName;
        return row;
    }

    actions(appName) {
        const buttons = [];
        if (appName !== AppTable.SelfUpdate)
            buttons.push(Dom.button('Launch', () => this.launch(appName)));
        if (appName === AppTable.Arenox)
            buttons.push(Dom.button('Duplicate', () => this.duplicate(appName)));
        if (appName.startsWith(`${AppTable.Arenox}_`))
            buttons.push(Dom.button('Remove copy', () => this.removeCopy(appName)));
        else
            buttons.push(Dom.button('Uninstall', () => this.uninstall(appName), { class: 'danger' }));
        return buttons;
    }

    async launch(appName) {
        const callbackId = Dom.newId();
        this.say(`starting ${appName}…`);
        try {
            const reply = await this.connection.ask({ classKey: 2, UUID: Dom.newId(), appName,
                callbackUUID: callbackId }, { timeoutMs: AppTable.LaunchWaitMs });
            if (reply.retCode !== 1) {
                this.say(`could not launch ${appName}: it is not installed or could not be started`);
                return;
            }
            if (!this.running.has(appName))
                this.running.set(appName, new Set());
            this.running.get(appName).add(callbackId);
            this.say(`${appName} is running`);
            this.render();
        } catch (error) {
            this.say(`could not launch ${appName}: ${error.message}`);
        }
    }

    async uninstall(appName) {
        this.say(`uninstalling ${appName}…`);
        try {
            const reply = await this.connection.ask({ classKey: 24, UUID: Dom.newId(), appName });
            if (reply.retCode !== 1) {
                this.say(`could not uninstall ${appName}: its folder could not be deleted, or lies outside Halvyn's folder`);
                return;
            }
            this.uninstalled.add(appName);
            this.say(`${appName} is uninstalled`);
            this.render();
        } catch (error) {
            this.say(`could not uninstall ${appName}: ${error.message}`);
        }
    }

    nextCopyName(appName) {
        const names = new Set(this.apps.map((entry) => String(entry.appName)));
        let number = 1;
        while (names.has(`${appName}_Duplicate${number}`))
            ++number;
        return `${appName}_Duplicate${number}`;
    }

    duplicate(appName) {
        const copyName = this.nextCopyName(appName);
        this.copyRequest(25, copyName, `made the copy ${copyName}`,
            `Halvyn made no copy ${copyName}`);
    }

    removeCopy(copyName) {
        this.copyRequest(26, copyName, `removed the copy ${copyName}`,
            `Halvyn removed no copy ${copyName}`);
    }

    // Halvyn answers kinds 25 and 26 only on success, so silence is the failure.
    async copyRequest(classKey, appName, doneText, failedText) {
        this.say(`${classKey === 25 ? 'copying to' : 'removing'} ${appName}…`);
        const callbackId = Dom.newId();
        try {
            await this.connection.ask({ classKey, appName, callbackUUID: callbackId },
                { answerId: callbackId });
            this.uninstalled.delete(appName);
            this.say(doneText);
            this.refresh();
        } catch (error) {
            this.say(`${failedText}: ${error.message}`);
        }
    }
}
