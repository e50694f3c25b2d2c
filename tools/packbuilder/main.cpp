// packbuilder: packs a folder of web files into a resource pack.
//
//   packbuilder [--shift N] [--subtract] <folder> <pack>
//
// Every file below <folder> becomes one entry named "<base>/<relative
// path>", where <base> is the pack's file name without its last four
// characters ("theme" for theme.pak), so the program finds it under the
// relative path. Files are packed in sorted order; hidden files are left out.
// A differences file "<file>.derive.json" is packed as <file>, made from the
// file it names (see PageDerivation.h).
#include "tools/packbuilder/PackWriter.h"
#include "tools/packbuilder/PageDerivation.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTextStream>

namespace {
int fail(const QString &message)
{
    QTextStream(stderr) << "packbuilder: " << message << '\n';
    return 1;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool subtract = false;
    int shift = 0x5a;
    QStringList paths;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--subtract")) {
            subtract = true;
        } else if (args[i] == QLatin1String("--shift") && i + 1 < args.size()) {
            bool ok = false;
            shift = args[++i].toInt(&ok, 0);
            if (!ok || shift < 0 || shift > 255)
                return fail(QStringLiteral("--shift takes a number from 0 to 255"));
        } else {
            paths << args[i];
        }
    }
    if (paths.size() != 2)
        return fail(QStringLiteral("usage: packbuilder [--shift N] [--subtract] <folder> <pack>"));

    const QDir folder(paths[0]);
    if (!folder.exists())
        return fail(QStringLiteral("no folder %1").arg(paths[0]));
    const QString packName = QFileInfo(paths[1]).fileName();
    const QString base = packName.left(qMax(0, packName.size() - 4));

    // Entry (relative path) -> the file read for it.
    QMap<QString, QString> entries;
    QDirIterator it(folder.absolutePath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = folder.relativeFilePath(it.next());
        const QString entry = PageDerivation::isDifferences(relative) ? PageDerivation::targetOf(relative) : relative;
        if (entries.contains(entry))
            return fail(QStringLiteral("%1 is there both as a file and as differences").arg(entry));
        entries.insert(entry, relative);
    }

    PackWriter writer(subtract, quint8(shift));
    for (auto e = entries.cbegin(); e != entries.cend(); ++e) {
        QFile file(folder.filePath(e.value()));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        QByteArray bytes = file.readAll();
        if (e.key() != e.value()) {
            PageDerivation derivation;
            bytes = derivation.derive(folder, bytes);
            if (bytes.isNull())
                return fail(QStringLiteral("%1: %2").arg(e.value(), derivation.errorText()));
        }
        if (bytes.isEmpty())
            QTextStream(stderr) << "packbuilder: note: " << e.key() << " is empty and will not be served\n";
        if (!writer.add(base + QLatin1Char('/') + e.key(), bytes))
            return fail(writer.errorText());
    }
    if (!writer.write(paths[1]))
        return fail(writer.errorText());
    QTextStream(stdout) << "packbuilder: " << writer.count() << " files into " << paths[1] << '\n';
    return 0;
}
