// updatepack: writes an update package of every file below a folder.
//
//   updatepack <package file> <folder> [header text]
//
// Entry paths are the files' paths relative to the folder, "/" separated,
// in sorted order. Tavro unpacks such a package into its "update" folder.
#include "tools/updatepack/UpdatePackageWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args.size() > 4) {
        std::fprintf(stderr, "usage: updatepack <package file> <folder> [header text]\n");
        return 2;
    }
    // Absolute, so that the files found below it name themselves relative to it.
    const QDir folder(QDir(args.at(2)).absolutePath());
    if (!folder.exists()) {
        std::fprintf(stderr, "updatepack: no folder %s\n", qPrintable(args.at(2)));
        return 1;
    }
    QStringList files;
    QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << folder.relativeFilePath(it.next());
    files.sort();

    UpdatePackageWriter writer;
    if (args.size() == 4)
        writer.setHeader(args.at(3));
    for (const QString &name : files) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "updatepack: cannot read %s\n", qPrintable(file.fileName()));
            return 1;
        }
        writer.addEntry(name, file.readAll());
    }
    if (!writer.write(args.at(1))) {
        std::fprintf(stderr, "updatepack: %s\n", qPrintable(writer.errorText()));
        return 1;
    }
    std::printf("%s: %d files\n", qPrintable(args.at(1)), int(files.size()));
    return 0;
}
