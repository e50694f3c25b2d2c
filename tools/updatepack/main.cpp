// updatepack: writes an update package of every file below a folder.
//
//   updatepack <package file> <folder> [header text]
//
// Entry paths are the files' paths relative to the folder, "/" separated,
// in sorted order. Tavro unpacks such a package into its "update" folder.
// A folder that holds a symbolic link, something other than files and
// folders, or more than Tavro unpacks from one package is refused (exit
// code 1, one line naming what is wrong) before anything is written.
#include "tools/updatepack/PackFolder.h"
#include "tools/updatepack/UpdatePackageWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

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
    UpdatePackageWriter writer;
    if (args.size() == 4)
        writer.setHeader(args.at(3));
    PackFolder contents;
    if (!contents.scan(folder.path(), writer.header())) {
        std::fprintf(stderr, "updatepack: %s\n", qPrintable(contents.errorText()));
        return 1;
    }
    const QStringList &files = contents.files();
    for (const QString &name : files) {
        // Not through a link that took the file's place since the scan.
        QFile file;
        const int fd = ::open(QFile::encodeName(folder.filePath(name)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0)
                ::close(fd);
            std::fprintf(stderr, "updatepack: cannot read %s\n", qPrintable(folder.filePath(name)));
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
