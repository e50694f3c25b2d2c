// The project's stand-in for the outside updater program that Tavro starts
// after it unpacked an update package ("Updater" next to the executable).
//
// It installs nothing. It records how it was started, so that a user of the
// stand-in and the tests can see what happened: one line per start is
// appended to "Updater.log" next to the program and printed on standard
// output, a JSON object with the arguments, the working folder (where Tavro
// unpacked the package), the files found there (relative paths, sorted)
// and the user id it runs as.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include <unistd.h>

namespace {

QJsonArray filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext())
        files << root.relativeFilePath(it.next());
    files.sort();
    return QJsonArray::fromStringList(files);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString workingFolder = QDir::currentPath();
    const QJsonObject record{
        {QStringLiteral("arguments"), QJsonArray::fromStringList(app.arguments().mid(1))},
        {QStringLiteral("workingFolder"), workingFolder},
        {QStringLiteral("files"), filesBelow(workingFolder)},
        {QStringLiteral("user"), qint64(::getuid())},
    };
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);

    QFile log(QCoreApplication::applicationDirPath() + QStringLiteral("/Updater.log"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append) || log.write(line) != line.size()) {
        std::fprintf(stderr, "Updater: cannot write %s\n", qPrintable(log.fileName()));
        return 1;
    }
    return 0;
}
