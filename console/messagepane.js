'use strict';
// Shows the last messages each way, newest first, for debugging: what the console sent and
// every text Halvyn sent, compacted to one line where it is JSON.

class MessagePane {
    static Kept = 200;

    constructor(connection, sentList, receivedList) {
        this.sentList = sentList;
        this.receivedList = receivedList;
        connection.on('sent', (text) => this.add(this.sentList, text));
        connection.on('message', (message, text) =>
            this.add(this.receivedList, message === null ? text : JSON.stringify(message)));
    }

    add(list, text) {
        const time = new Date().toTimeString().slice(0, 8);
        list.prepend(Dom.make('li', {}, [
            Dom.make('span', { text: time, className: 'time' }),
            Dom.make('code', { text }),
        ]));
        while (list.children.length > MessagePane.Kept)
            list.lastElementChild.remove();
    }
}
