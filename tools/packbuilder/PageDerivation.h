#pragma once
#include <QByteArray>
#include <QDir>
#include <QString>

// A web file made from another file of the packed folder plus its own
// differences, so that an edition's page that differs from the Tavro page
// in a few texts is not kept as a second copy. The differences lie in
// "<file>.derive.json" where <file> would be:
//
//   {"from": "Tavro/client.html",
//    "replace": [["<title>Tavro</title>", "<title>Quenor</title>"], ...]}
//
// "from" is relative to the packed folder and stays inside it. The pairs
// are applied in order, each to the text the ones before left; every text
// to replace must occur exactly once, so that a change of the source file
// which a difference no longer fits stops the build instead of packing a
// page that silently lost it. Texts are compared and written as UTF-8
// bytes; all other bytes of the source are kept as they are.
class PageDerivation
{
public:
    // Whether `relativePath` names a differences file, and the file it makes.
    static bool isDifferences(const QString &relativePath);
    static QString targetOf(const QString &differencesPath);

    // The file that `differences` (the bytes of a differences file) make
    // from the files of `folder`; empty with errorText() when the
    // differences are malformed, the source cannot be read or a text to
    // replace does not occur exactly once.
    QByteArray derive(const QDir &folder, const QByteArray &differences);

    QString errorText() const { return m_error; }

private:
    QByteArray fail(const QString &message);

    QString m_error;
};
