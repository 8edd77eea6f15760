'use strict';
// Starts the console: one connection to Halvyn, and the panels that listen to it.

window.addEventListener('DOMContentLoaded', () => {
    const connection = new HalvynConnection();
    const state = Dom.byId('connection-state');
    connection.on('state', (text, connected) => {
        state.textContent = text;
        state.className = connected ? 'connected' : 'disconnected';
    });

    const apps = new AppTable(connection, Dom.byId('apps-body'), Dom.byId('apps-note'));
    Dom.byId('apps-refresh').addEventListener('click', () => apps.refresh());
    const installs = new InstallPanel(connection, Dom.byId('install-form'),
        Dom.byId('installs'), Dom.byId('install-note'));
    Dom.byId('installs-clear').addEventListener('click', () => installs.clearFinished());
    new SettingsPanel(connection, Dom.byId('autostart'), Dom.byId('language'));
    new AccountPanel(connection, {
        user: Dom.byId('user'),
        form: Dom.byId('login-form'),
        captchaImage: Dom.byId('captcha-image'),
        captchaNote: Dom.byId('captcha-note'),
        captchaButton: Dom.byId('captcha-new'),
        logoutButton: Dom.byId('logout'),
        note: Dom.byId('account-note'),
    });
    new MessagePane(connection, Dom.byId('sent'), Dom.byId('received'));
    connection.connect();
});
