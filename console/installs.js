'use strict';
// The install/update form and one entry per app being installed: a live progress bar from
// its progress notices (kind 18) and the result in words (kind 19). Installs that another
// client started show up too, as Halvyn sends their notices to every client.

class InstallPanel {
    constructor(connection, form, list, note) {
        this.connection = connection;
        this.form = form;
        this.list = list;
        this.note = note;
        this.items = new Map(); // callbackUUID -> { element, bar, amount, result }
        form.addEventListener('submit', (event) => {
            event.preventDefault();
            this.submit();
        });
        connection.on('message', (message) => this.handle(message));
        connection.on('state', (text, connected) => {
            if (!connected)
                this.connectionLost();
        });
    }

    field(name) {
        return this.form.elements.namedItem(name).value.trim();
    }

    submit() {
        const appName = this.field('appName');
        const appURL = this.field('appURL');
        const appFileMD5 = this.field('appFileMD5').toLowerCase();
        const appVersion = this.field('appVersion');
        if (appName === '' || appURL === '') {
            this.note.textContent = 'Give the app\'s name and its package\'s URL.';
            return;
        }
        if (!/^[0-9a-f]{32}$/.test(appFileMD5)) {
            this.note.textContent = 'The MD5 digest is 32 hexadecimal digits.';
            return;
        }
        const callbackUUID = Dom.newId();
        const request = { classKey: 1, UUID: Dom.newId(),
            updateList: [{ appName, appVersion, appURL, appFileMD5, callbackUUID }] };
        if (!this.connection.send(request)) {
            this.note.textContent = 'Halvyn is not connected; nothing was sent.';
            return;
        }
        this.note.textContent = '';
        this.item(callbackUUID, appName).result.textContent = 'waiting for the download…';
    }

    // The entry of callbackUUID, made on first sight.
    item(callbackUUID, appName) {
        let item = this.items.get(callbackUUID);
        if (item)
            return item;
        const bar = Dom.make('progress', { attributes: { max: 100, value: 0 } });
        const amount = Dom.make('span', { text: '', className: 'amount' });
        const result = Dom.make('span', { text: '', className: 'result' });
        const element = Dom.make('li', { className: 'install running' }, [
            Dom.make('span', { text: appName, className: 'name' }), bar, amount, result,
        ]);
        element.dataset.callback = callbackUUID;
        this.list.prepend(element);
        item = { element, bar, amount, result };
        this.items.set(callbackUUID, item);
        return item;
    }

    handle(message) {
        if (message === null || typeof message !== 'object' || typeof message.UUID !== 'string')
            return;
        if (message.classKey === 18) {
            const item = this.item(message.UUID, String(message.appName));
            const percent = Math.max(0, Math.min(100, Number(message.percent) || 0));
            item.bar.value = percent;
            item.amount.textContent = `${percent} % of ${InstallPanel.size(message.totalSize)}`;
            item.result.textContent = percent < 100 ? 'downloading' : 'checking and unpacking';
        } else if (message.classKey === 19) {
            const item = this.item(message.UUID, String(message.appName));
            const installed = message.result === 1;
            // A 3 can be followed by another result for the same item (a download without a
            // length); the newest result counts.
            item.element.className = `install ${installed ? 'done' : 'failed'}`;
            if (installed)
                item.bar.value = 100;
            item.result.textContent = Words.update(message.result);
        }
    }

    connectionLost() {
        for (const item of this.items.values()) {
            if (item.element.classList.contains('running'))
                item.result.textContent = 'the connection to Halvyn was lost; the result may not arrive';
        }
    }

    clearFinished() {
        for (const [callbackUUID, item] of this.items) {
            if (!item.element.classList.contains('running')) {
                item.element.remove();
                this.items.delete(callbackUUID);
            }
        }
    }

    static size(bytes) {
        const value = Number(bytes) || 0;
        if (value >= 1024 * 1024)
            return `${(value / (1024 * 1024)).toFixed(1)} MiB`;
        if (value >= 1024)
            return `${(value / 1024).toFixed(1)} KiB`;
        return `${value} bytes`;
    }
}
