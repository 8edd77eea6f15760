#pragma once

#include <QLatin1String>
#include <QString>
#include <QVarLengthArray>

// One flat JSON object written straight into text, laid out exactly as QJsonDocument's
// indented form lays it out: members sorted by name, four spaces before each, a line feed
// after the closing brace. A reply goes out many times a second, and building a QJsonObject
// only to serialise it cost more than all the rest of answering a request.
class IndentedJsonObject
{
public:
    // Names are Latin-1 literals that need no escape.
    IndentedJsonObject &add(const char *name, const QString &value);
    IndentedJsonObject &add(const char *name, int value);
    IndentedJsonObject &add(const char *name, bool value);
    // A whole number below 2^53 is written without a fraction, as QJsonValue would hold it.
    IndentedJsonObject &add(const char *name, double value);
    // A literal would otherwise be taken for a bool.
    IndentedJsonObject &add(const char *name, const char *value) = delete;

    QString toString() const;

    // Appends text as a JSON string, quotes included, with the escapes Qt's writer uses.
    static void appendString(QString &out, QStringView text);

private:
    enum class Kind
    {
        String,
        Integer,
        Boolean,
        Real,
    };
    struct Member
    {
        QLatin1String name;
        Kind kind;
        QString text;
        qint64 integer;
        double real;
    };

    static void appendValue(QString &out, const Member &member);

    QVarLengthArray<Member, 10> m_members;
};
