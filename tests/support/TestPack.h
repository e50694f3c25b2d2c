#pragma once
// A pack of an end-to-end test's own: the program's pages (its theme.pak,
// read from the executable's folder as the program reads it) and one page
// of the test's under `pageKey` (such as "Tavro/e2e-hfd.html"). False,
// said on standard error, when the program's pack cannot be read or the
// test's cannot be written.
#include "client/browser/content/ResourcePack.h"
#include "tools/packbuilder/PackWriter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

inline bool writeTestPack(const QString &path, const QString &pageKey, const QByteArray &page)
{
    ResourcePack program;
    if (!program.load(QCoreApplication::applicationDirPath() + "/theme.pak")) {
        qCritical("theme.pak could not be read");
        return false;
    }
    PackWriter writer;
    for (const QString &key : program.keys())
        if (!writer.add("theme/" + key, program.content(key)))
            return false;
    if (!writer.add("theme/" + pageKey, page) || !writer.write(path)) {
        qCritical("test pack: %s", qPrintable(writer.errorText()));
        return false;
    }
    return true;
}
