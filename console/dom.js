'use strict';
// Builds page elements whose texts are always set as text: whatever Halvyn sends (app names,
// account fields, captcha failures) comes from outside and must never be read as HTML.

const Dom = {
    // Creates a <tag> with the given text (as text), class names and attributes, and appends
    // the children (elements, or strings as text nodes).
    make(tag, { text, className, attributes = {} } = {}, children = []) {
        const element = document.createElement(tag);
        if (text !== undefined)
            element.textContent = String(text);
        if (className)
            element.className = className;
        for (const [name, value] of Object.entries(attributes))
            element.setAttribute(name, String(value));
        for (const child of children)
            element.append(child);
        return element;
    },

    button(text, onClick, attributes = {}) {
        const element = Dom.make('button', { text, attributes: { type: 'button', ...attributes } });
        element.addEventListener('click', onClick);
        return element;
    },

    byId(id) {
        return document.getElementById(id);
    },

    // A fresh id for a request's UUID or callbackUUID.
    newId() {
        return crypto.randomUUID ? crypto.randomUUID() :
            `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
    },
};
