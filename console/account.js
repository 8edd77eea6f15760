'use strict';
// The signed-in user (kind 22), the log-in captcha image (kind 8), log-in (kind 9) and
// log-out (kind 6). Account fields come from the account service and are shown as text only.

class AccountPanel {
    static AccountWaitMs = 10000;
    // The image formats a captcha can come in, by their first bytes.
    static ImageSignatures = [
        ['image/png', [0x89, 0x50, 0x4e, 0x47]],
        ['image/jpeg', [0xff, 0xd8, 0xff]],
        ['image/gif', [0x47, 0x49, 0x46, 0x38]],
        ['image/bmp', [0x42, 0x4d]],
    ];

    // parts: { user, form, captchaImage, captchaNote, captchaButton, logoutButton, note }
    constructor(connection, parts) {
        this.connection = connection;
        this.parts = parts;
        parts.form.addEventListener('submit', (event) => {
            event.preventDefault();
            this.logIn();
        });
        parts.captchaButton.addEventListener('click', () => this.newCaptcha());
        parts.logoutButton.addEventListener('click', () => this.logOut());
        connection.on('open', () => this.askUser());
        connection.on('message', (message) => this.handle(message));
    }

    askUser() {
        this.connection.send({ classKey: 22, UUID: Dom.newId() });
    }

    say(text) {
        this.parts.note.textContent = text;
    }

    handle(message) {
        if (message === null || typeof message !== 'object')
            return;
        if (message.classKey === 22)
            this.showUser(message);
        else if (message.classKey === 8 && message.verifyType === 0)
            this.showCaptcha(String(message.verifyCode ?? ''));
    }

    showUser(user) {
        const text = (value) => String(value ?? '');
        if (text(user.userID) === '') {
            this.parts.user.replaceChildren(Dom.make('p', { text: 'Nobody is signed in.' }));
            return;
        }
        const phone = text(user.phoneNumber) === '' ? '' :
            `${text(user.areaCode) === '' ? '' : `+${text(user.areaCode)} `}${text(user.phoneNumber)}`;
        const fields = [
            ['Name', text(user.nickName)],
            ['Account', text(user.userID)],
            ['E-mail', `${text(user.email)}${user.innerEmail === true ? ' (assigned by the service)' : ''}`],
            ['Phone', phone],
            ['Activated', user.active === true ? 'yes' : 'no'],
        ];
        this.parts.user.replaceChildren(Dom.make('dl', {}, fields.flatMap(([label, value]) =>
            [Dom.make('dt', { text: label }), Dom.make('dd', { text: value })])));
    }

    // The image's type from its first bytes, or '' when the text is no image we know (Halvyn
    // sends the failure's description instead when the service cannot be reached).
    static imageType(base64) {
        if (base64 === '' || !/^[A-Za-z0-9+/]+={0,2}$/.test(base64))
            return '';
        let head;
        try {
            head = atob(base64.slice(0, 16));
        } catch (error) {
            return '';
        }
        const match = AccountPanel.ImageSignatures.find(([, bytes]) =>
            bytes.every((byte, index) => head.charCodeAt(index) === byte));
        return match ? match[0] : '';
    }

    showCaptcha(verifyCode) {
        const type = AccountPanel.imageType(verifyCode);
        const image = this.parts.captchaImage;
        if (type === '') {
            image.hidden = true;
            image.removeAttribute('src');
            this.parts.captchaNote.textContent = verifyCode === '' ? 'No captcha image came.' :
                `No captcha image: ${verifyCode}`;
            return;
        }
        image.src = `data:${type};base64,${verifyCode}`;
        image.hidden = false;
        this.parts.captchaNote.textContent = '';
    }

    newCaptcha() {
        if (!this.connection.send({ classKey: 8, UUID: Dom.newId(), verifyType: 0 }))
            this.parts.captchaNote.textContent = 'Halvyn is not connected.';
        else
            this.parts.captchaNote.textContent = 'asking for an image…';
    }

    async logIn() {
        const form = this.parts.form;
        const value = (name) => form.elements.namedItem(name).value;
        const userName = value('userName').trim();
        const password = value('password');
        form.elements.namedItem('password').value = '';
        this.say(`signing in as ${userName}…`);
        try {
            const reply = await this.connection.ask({ classKey: 9, UUID: Dom.newId(), userName,
                password, verifyCode: value('verifyCode').trim() }, { timeoutMs: AccountPanel.AccountWaitMs });
            this.say(reply.retCode === 0 ? `signed in as ${userName}` :
                `could not sign in as ${userName}: ${Words.account(reply.retCode)}`);
            this.askUser();
        } catch (error) {
            this.say(`could not sign in as ${userName}: ${error.message}`);
        }
    }

    async logOut() {
        this.say('signing out…');
        try {
            const reply = await this.connection.ask({ classKey: 6, UUID: Dom.newId() },
                { timeoutMs: AccountPanel.AccountWaitMs });
            this.say(Words.logout(reply.retCode));
            this.askUser();
        } catch (error) {
            this.say(`could not sign out: ${error.message}`);
        }
    }
}
