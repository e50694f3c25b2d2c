// packbuilder: packs a folder of web files into a resource pack.
//
//   packbuilder [--shift N] [--subtract] <folder> <pack>
//
// Every file below <folder> becomes one entry named "<base>/<relative
// path>", where <base> is the pack's file name without its last four
// characters ("theme" for theme.pak), so the program finds it under the
// relative path. Files are packed in sorted order; hidden files are left out.
#include "tools/packbuilder/PackWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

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

    QStringList files;
    QDirIterator it(folder.absolutePath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << folder.relativeFilePath(it.next());
    std::sort(files.begin(), files.end());

    PackWriter writer(subtract, quint8(shift));
    for (const QString &relative : qAsConst(files)) {
        QFile file(folder.filePath(relative));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        const QByteArray bytes = file.readAll();
        if (bytes.isEmpty())
            QTextStream(stderr) << "packbuilder: note: " << relative << " is empty and will not be served\n";
        if (!writer.add(base + QLatin1Char('/') + relative, bytes))
            return fail(writer.errorText());
    }
    if (!writer.write(paths[1]))
        return fail(writer.errorText());
    QTextStream(stdout) << "packbuilder: " << writer.count() << " files into " << paths[1] << '\n';
    return 0;
}
