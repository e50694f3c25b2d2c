#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

namespace pugi { class xml_document; }

// The task lookups of one Driver document: for every `Task` of a row of
// "/Driver", the `Code` and `vkCode` of the first row in document order
// with that task (a later row with the same task is never seen).
//
// Built once when the Driver text is stored and only read afterwards, so
// translations on several threads share one; the lookups give what the
// lookup query over the translation's own copy of the document would.
class DriverIndex
{
public:
    // An index of a document that does not parse is empty: every lookup
    // gives the empty text.
    explicit DriverIndex(const QByteArray &driverUtf8);
    explicit DriverIndex(const pugi::xml_document &driver);

    static std::shared_ptr<const DriverIndex> empty();

    // Empty when no row has this task, the row lacks the attribute, or the
    // task holds a double quote (it cannot stand in the lookup query).
    QString code(const QString &task) const;
    QString vkCode(const QString &task) const;
    // The same for a task given as UTF-8 bytes.
    QString code(const QByteArray &utf8Task) const;

private:
    struct Row
    {
        QString code;
        QString vkCode;
    };
    void add(const pugi::xml_document &driver);
    const Row *find(const QString &task) const;

    QHash<QByteArray, Row> m_rows;
};
