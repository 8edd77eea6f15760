#pragma once

#include <QByteArray>
#include <QString>

// One entry point per fuzz target. Each takes any bytes and runs them through the program's
// own code inside FuzzEnvironment. A finding is a crash, a sanitizer report, or a property
// of the program that the input broke: then the result says which, otherwise it is empty.
// The libFuzzer programs and the corpus replay test call the same functions.

// The bytes as inbound texts of the hub manager's dispatch. Bytes 0x1E (the record
// separator of JSON text sequences) split them into up to 16 texts, handled in order by
// one hub manager, so that a request after a quit is reached too.
QString fuzzDispatch(const QByteArray &input);

// The bytes as an account API reply (parsed with and without the user data) and as the
// login state file, both as found on disk and as the scrambled form of a stored reply. A
// stored reply must read back as it was stored, and a stored success must sign the user in
// with the user data of the reply.
QString fuzzAccount(const QByteArray &input);

// The bytes as the version manager's start-up files, "LocalVersion.json" and the journal of
// interrupted updates "UpdateJournal.json" (their keys differ, so one text can fill both),
// with "@APP@" standing for the application folder: the manager recovers the updates, loads
// the store, answers the installed app list and saves the list again when it is destroyed.
// The journal must be gone afterwards, the installed app list must show every loaded entry,
// and the saved store must hold the list as it was in memory (or, for an empty list, be left
// as it was).
QString fuzzVersionStore(const QByteArray &input);
