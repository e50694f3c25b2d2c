// Unpacking update packages: the package layout, every failure, and
// packages that try to write outside the update folder.
#include "client/update/PackageDigest.h"
#include "client/update/UpdateFolder.h"
#include "client/update/UpdatePackage.h"
#include "tools/updatepack/UpdatePackageWriter.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <limits>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Result = UpdatePackage::Result;
Q_DECLARE_METATYPE(UpdatePackage::Result)

namespace QTest {
template <> char *toString(const UpdatePackage::Result &result)
{
    static const char *const names[] = {"Unpacked", "NotOpenable", "TooShort", "DigestMismatch", "BlockTooLarge",
                                        "NotAllocatable", "DecodeFailed", "StreamError", "NoEntries",
                                        "SizeMismatch", "PathRefused", "NotWritable", "LimitExceeded"};
    return qstrdup(names[int(result)]);
}
} // namespace QTest

namespace {

// Files as "path=content", sorted: the whole tree below a folder.
QStringList treeOf(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString name = root.relativeFilePath(path);
        if (info.isSymLink())
            files << name + QStringLiteral(" -> ") + info.symLinkTarget();
        else if (info.isDir())
            files << name + QLatin1Char('/');
        else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            files << name + QLatin1Char('=') + QString::fromLatin1(file.readAll());
        }
    }
    files.sort();
    return files;
}

QByteArray le32(quint32 value)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i)
        bytes.append(char(value >> (8 * i)));
    return bytes;
}

QByteArray packageOf(const UpdatePackageWriter &writer, const UpdatePackageWriter::Encoding &encoding = {})
{
    const QByteArray package = writer.package(encoding);
    if (package.isEmpty())
        qWarning() << "package not written:" << writer.errorText();
    return package;
}

QByteArray packageOf(const QVector<QPair<QString, QByteArray>> &entries)
{
    UpdatePackageWriter writer;
    for (const auto &entry : entries)
        writer.addEntry(entry.first, entry.second);
    return packageOf(writer);
}

// A package whose block is `block` as it stands, with D = `declared`.
QByteArray packageOfBlock(const QByteArray &block, quint32 declared, const UpdatePackageWriter::Encoding &encoding = {})
{
    QByteArray properties;
    QByteArray stream;
    if (!UpdatePackageWriter::encode(block, encoding, properties, stream))
        return QByteArray();
    return UpdatePackageWriter::assemble(properties, declared, stream);
}

QByteArray packageOfBlock(const QByteArray &block)
{
    return packageOfBlock(block, quint32(block.size()));
}

QByteArray withDigest(QByteArray package)
{
    UpdatePackageWriter::refreshDigest(package);
    return package;
}

// A block written field by field (Qt data stream version 14).
class Block
{
public:
    Block() { m_out.setVersion(14); }
    Block &text(const QString &s) { m_out << s; return *this; }
    Block &number(qint32 n) { m_out << n; return *this; }
    Block &bytes(const QByteArray &b) { m_out << b; return *this; }
    Block &raw(const QByteArray &b) { m_out.writeRawData(b.constData(), b.size()); return *this; }
    QByteArray data() const { return m_data; }

private:
    QByteArray m_data;
    QDataStream m_out{&m_data, QIODevice::WriteOnly};
};

// A package made by other tools: the block below compressed by the xz
// program (--format=raw --lzma1=lc=3,lp=0,pb=2,dict=4KiB), digest by
// Python's hashlib. Its one entry is "hello.txt" holding "hello".
QByteArray goldenPackage()
{
    return QByteArray(128, '\0')
           + QByteArray::fromHex("80c2bee6b4a9032b2f5defcfc68840efdd688fb4") // SHA-1 of what follows
           + QByteArray::fromHex("5d00100000")                               // lc 3, lp 0, pb 2, 4 KiB
           + le32(43)                                                        // D
           + QByteArray::fromHex("000069feb90aa5df197e052e97b46a53eef76629f0f183b5966724ee40e1db2bfffc156000");
}

} // namespace

class UpdatePackageTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void goldenPackage();
    void unpack_data();
    void unpack();
    void laterFailureKeepsEarlierEntries();
    void updateFolderMissing();
    void linkOnTheWay_data();
    void linkOnTheWay();
    void linkAsTarget();
    void hardLinkNotWrittenThrough();
    void replacedFileKeepsMode();
    void shortWrite();
    void packageNotReadable_data();
    void packageNotReadable();
    void relativePackageName();
    void workingFolderUnchanged();
    void boundedMemory_data();
    void boundedMemory();
    void hostilePackages();
    void digestLengthModulo32_data();
    void digestLengthModulo32();
    void limits_data();
    void limits();
    void headerSkipped();
    void leftoversRemoved();
    void noLeftoverWhenWritingEnds_data();
    void noLeftoverWhenWritingEnds();
    void folderRead_data();
    void folderRead();
    void packTool_data();
    void packTool();
    void packToolRefuses_data();
    void packToolRefuses();
    void packToolFolderLimit();

private:
    Result unpack(const QByteArray &package);
    QString updateFolder() const { return m_root->filePath(QStringLiteral("app/update")); }
    QString outsideFolder() const { return m_root->filePath(QStringLiteral("outside")); }
    QString packagePath() const { return m_root->filePath(QStringLiteral("package.bin")); }

    std::unique_ptr<QTemporaryDir> m_root;
    QStringList m_outsideBefore;
};

namespace {

// `depth` folders "d" and the file name "f".
QString pathOfDepth(int depth)
{
    return QStringLiteral("d/").repeated(depth) + QStringLiteral("f");
}

// A path of `bytes` bytes: 16 folders of 250 characters, then the file name.
QString pathOfBytes(int bytes)
{
    const QString folders = (QString(250, QLatin1Char('p')) + QLatin1Char('/')).repeated(16);
    return folders + QString(bytes - folders.size(), QLatin1Char('n'));
}

// The temporary files of unpacking anywhere below `folder`.
QStringList temporaryFiles(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {".tavro-unpack-*"}, QDir::AllEntries | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

// The address space this process uses now, in bytes.
qint64 addressSpaceInUse()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch size = QRegularExpression(R"(VmSize:\s+(\d+) kB)").match(status.readAll());
    return size.hasMatch() ? size.captured(1).toLongLong() * 1024 : -1;
}

} // namespace

void UpdatePackageTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(updateFolder()));
    QVERIFY(QDir().mkpath(outsideFolder() + QStringLiteral("/etc")));
    QFile secret(outsideFolder() + QStringLiteral("/secret"));
    QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("keep") == 4);
    secret.close();
    m_outsideBefore = treeOf(outsideFolder());
}

void UpdatePackageTest::cleanup()
{
    // Whatever a package held, nothing outside the update folder changed.
    QCOMPARE(treeOf(outsideFolder()), m_outsideBefore);
    QCOMPARE(treeOf(m_root->path() + QStringLiteral("/app")).filter(QRegularExpression("^(?!update)")), QStringList());
    m_root.reset();
}

Result UpdatePackageTest::unpack(const QByteArray &package)
{
    QFile file(packagePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(package) != package.size())
        qFatal("cannot write the package");
    file.close();
    UpdatePackage unpacker(updateFolder());
    unpacker.setFileName(packagePath());
    return unpacker.unpack();
}

void UpdatePackageTest::goldenPackage()
{
    QCOMPARE(unpack(::goldenPackage()), Result::Unpacked);
    QCOMPARE(treeOf(updateFolder()), QStringList{"hello.txt=hello"});
}

void UpdatePackageTest::unpack_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<Result>("result");
    QTest::addColumn<QStringList>("files"); // the update folder afterwards

    const QByteArray good = packageOf({{"readme.txt", "hello"}, {"bin/tool", "xyz"}});
    const QStringList goodFiles{"bin/", "bin/tool=xyz", "readme.txt=hello"};
    QTest::newRow("good package") << good << Result::Unpacked << goodFiles;

    // Length and digest.
    QTest::newRow("157 bytes") << good.left(157) << Result::TooShort << QStringList();
    const QByteArray least = withDigest(good.left(153) + le32(1) + QByteArray(1, '\0'));
    QCOMPARE(least.size(), 158);
    QTest::newRow("158 bytes with a right digest reach the decoder") << least << Result::DecodeFailed << QStringList();
    QTest::newRow("158 bytes with a wrong digest") << good.left(158) << Result::DigestMismatch << QStringList();
    for (int offset : {128, 147, 148, 152, 153, 156, 157, 200, good.size() - 1}) {
        QByteArray changed = good;
        changed[offset] = char(changed[offset] ^ 0x01);
        QTest::newRow(qPrintable(QStringLiteral("byte %1 changed, digest kept").arg(offset)))
            << changed << Result::DigestMismatch << QStringList();
    }
    QByteArray filler = good;
    for (int i = 0; i < 128; ++i)
        filler[i] = char(0xa5 ^ i);
    QTest::newRow("bytes 0 to 127 changed") << filler << Result::Unpacked << goodFiles;

    // Decoding.
    UpdatePackageWriter::Encoding noMarker;
    noMarker.endMarker = false;
    QTest::newRow("stream without end marker") << packageOf([] {
        UpdatePackageWriter w;
        w.addEntry("a", "1");
        return w;
    }(), noMarker) << Result::Unpacked << QStringList{"a=1"};
    const QByteArray oneEntry = Block().text("h").number(1).text("a").number(1).bytes("1").data();
    QTest::newRow("input beyond the decoded size ignored")
        << withDigest(packageOfBlock(oneEntry) + QByteArray(100, '\x5a')) << Result::Unpacked << QStringList{"a=1"};
    QTest::newRow("block bytes beyond D ignored")
        << packageOfBlock(oneEntry + "trailing", quint32(oneEntry.size())) << Result::Unpacked << QStringList{"a=1"};
    QTest::newRow("D larger than the stream delivers")
        << packageOfBlock(oneEntry, quint32(oneEntry.size() + 1)) << Result::DecodeFailed << QStringList();
    QTest::newRow("stream cut short") << withDigest(packageOfBlock(oneEntry).chopped(8)) << Result::DecodeFailed
                                      << QStringList();
    QTest::newRow("D of 0") << packageOfBlock(oneEntry, 0) << Result::StreamError << QStringList();
    QTest::newRow("D one above 1 GiB") << packageOfBlock(oneEntry, (1u << 30) + 1) << Result::BlockTooLarge
                                       << QStringList();
    QTest::newRow("D of 4 GiB - 1") << packageOfBlock(oneEntry, 0xffffffffu) << Result::BlockTooLarge << QStringList();
    QTest::newRow("D of exactly 1 GiB, stream too short")
        << packageOfBlock(oneEntry, 1u << 30) << Result::DecodeFailed << QStringList();
    QByteArray badProperties = packageOfBlock(oneEntry);
    badProperties[148] = char(0xff); // above (4 * 5 + 4) * 9 + 8: no LZMA stream has that
    QTest::newRow("properties out of range") << withDigest(badProperties) << Result::DecodeFailed << QStringList();
    QByteArray wideLiterals = packageOfBlock(oneEntry);
    wideLiterals[148] = char(2 * 5 * 9 + 0 * 9 + 8); // lc 8: valid for LZMA, beyond liblzma's lc + lp <= 4
    QTest::newRow("lc + lp above 4") << withDigest(wideLiterals) << Result::DecodeFailed << QStringList();
    QByteArray hugeDictionary = packageOfBlock(oneEntry);
    hugeDictionary.replace(149, 4, le32(0xffffffffu));
    QTest::newRow("dictionary of 4 GiB") << withDigest(hugeDictionary) << Result::Unpacked << QStringList{"a=1"};

    // The decoded block.
    QTest::newRow("empty block") << packageOfBlock(QByteArray()) << Result::StreamError << QStringList();
    QTest::newRow("header cut") << packageOfBlock(QByteArray::fromHex("0000000a0068")) << Result::StreamError
                                << QStringList();
    QTest::newRow("header of odd length") << packageOfBlock(QByteArray::fromHex("0000000300680069") + le32(0))
                                          << Result::StreamError << QStringList();
    QTest::newRow("count cut") << packageOfBlock(Block().text("h").raw(QByteArray(2, '\0')).data()) << Result::StreamError
                               << QStringList();
    QTest::newRow("null header") << packageOfBlock(Block().text(QString()).number(1).text("a").number(1).bytes("1").data())
                                 << Result::Unpacked << QStringList{"a=1"};
    QTest::newRow("count 0") << packageOfBlock(Block().text("h").number(0).data()) << Result::NoEntries
                             << QStringList();
    QTest::newRow("count -1 with an entry")
        << packageOfBlock(Block().text("h").number(-1).text("a").number(1).bytes("1").data()) << Result::NoEntries
        << QStringList();
    QTest::newRow("count -2^31") << packageOfBlock(Block().text("h").number(INT_MIN).data()) << Result::NoEntries
                                 << QStringList();
    QTest::newRow("count above the entries")
        << packageOfBlock(Block().text("h").number(2).text("a").number(1).bytes("1").data()) << Result::StreamError
        << QStringList{"a=1"};
    QTest::newRow("entry data cut") << packageOfBlock(Block().text("h").number(1).text("a").number(4).raw(QByteArray::fromHex("0000000431")).data())
                                    << Result::StreamError << QStringList();
    QTest::newRow("path longer than the block")
        << packageOfBlock(Block().text("h").number(1).raw(QByteArray::fromHex("7ffffffe0061")).data())
        << Result::StreamError << QStringList();
    QTest::newRow("bytes after the last entry") << packageOfBlock(oneEntry + QByteArray(64, '\x01'))
                                                << Result::Unpacked << QStringList{"a=1"};
    QTest::newRow("null data of size 0")
        << packageOfBlock(Block().text("h").number(1).text("empty").number(0).bytes(QByteArray()).data())
        << Result::Unpacked << QStringList{"empty="};
    QTest::newRow("size one more than the data")
        << packageOfBlock(Block().text("h").number(1).text("a").number(2).bytes("1").data()) << Result::SizeMismatch
        << QStringList();
    QTest::newRow("size one less than the data")
        << packageOfBlock(Block().text("h").number(1).text("a").number(0).bytes("1").data()) << Result::SizeMismatch
        << QStringList();
    QTest::newRow("negative size") << packageOfBlock(Block().text("h").number(1).text("a").number(-1).bytes("1").data())
                                   << Result::SizeMismatch << QStringList();

    // Entry paths.
    QTest::newRow("two folders made one after the other")
        << packageOf({{"one/two/file.txt", "deep"}}) << Result::Unpacked
        << QStringList{"one/", "one/two/", "one/two/file.txt=deep"};
    QTest::newRow("leading separator stays inside") << packageOf({{"/etc/passwd", "mine"}}) << Result::Unpacked
                                                    << QStringList{"etc/", "etc/passwd=mine"};
    QTest::newRow("empty and dot parts") << packageOf({{"a//./b", "x"}}) << Result::Unpacked
                                         << QStringList{"a/", "a/b=x"};
    QTest::newRow("names that only look like dots") << packageOf({{"...", "3"}, {"..a", "a"}, {"..\\x", "b"}})
                                                    << Result::Unpacked << QStringList{"...=3", "..\\x=b", "..a=a"};
    QTest::newRow("text beyond ASCII") << packageOf({{QStringLiteral("图片 1.bin"), "p"}}) << Result::Unpacked
                                       << QStringList{QStringLiteral("图片 1.bin=p")};
    for (const char *path : {"../escape", "..", "a/..", "a/../b", "a/../../escape", "/../escape", "./../escape",
                             "a/./../../escape"}) {
        QTest::newRow(qPrintable(QStringLiteral("path %1").arg(path)))
            << packageOf({{path, "x"}}) << Result::PathRefused << QStringList();
    }
    for (const char *path : {"", ".", "a/", "a/.", "/"}) {
        QTest::newRow(qPrintable(QStringLiteral("path \"%1\" names no file").arg(path)))
            << packageOf({{path, "x"}}) << Result::PathRefused << QStringList();
    }
    QTest::newRow("null path") << packageOfBlock(Block().text("h").number(1).text(QString()).number(1).bytes("1").data())
                               << Result::PathRefused << QStringList();
    QTest::newRow("NUL in the path") << packageOf({{QStringLiteral("a") + QChar(0) + QStringLiteral("b"), "x"}})
                                     << Result::PathRefused << QStringList();
    // A lone surrogate has no file name of its own: it would be written
    // under a replacement character, as another entry could be too.
    QTest::newRow("a lone surrogate in the path")
        << packageOf({{"ok", "1"}, {QStringLiteral("a") + QChar(0xD972) + QStringLiteral("b"), "x"}})
        << Result::PathRefused << QStringList{"ok=1"};
    QTest::newRow("name too long for the file system") << packageOf({{QString(300, 'n'), "x"}}) << Result::NotWritable
                                                       << QStringList();
    QTest::newRow("file where a folder goes") << packageOf({{"f", "1"}, {"f/g", "2"}}) << Result::NotWritable
                                              << QStringList{"f=1"};
    QTest::newRow("folder where a file goes") << packageOf({{"d/e", "1"}, {"d", "2"}}) << Result::NotWritable
                                              << QStringList{"d/", "d/e=1"};
    QTest::newRow("later entry replaces an earlier one") << packageOf({{"a", "first"}, {"a", "second"}})
                                                         << Result::Unpacked << QStringList{"a=second"};
    QTest::newRow("entries of two folders in turn")
        << packageOf({{"a/x", "1"}, {"b/y", "2"}, {"a/x", "3"}, {"top", "4"}, {"a/b/z", "5"}, {"b/y", "6"}})
        << Result::Unpacked << QStringList{"a/", "a/b/", "a/b/z=5", "a/x=3", "b/", "b/y=6", "top=4"};
    QTest::newRow("file where a folder went, deeper") << packageOf({{"a/b/c", "1"}, {"a/x", "2"}, {"a/b", "3"}})
                                                     << Result::NotWritable
                                                     << QStringList{"a/", "a/b/", "a/b/c=1", "a/x=2"};
    QTest::newRow("folder where a file went, in a new folder")
        << packageOf({{"a/f", "1"}, {"b", "2"}, {"a/f/g/h", "3"}}) << Result::NotWritable
        << QStringList{"a/", "a/f=1", "b=2"};
    QTest::newRow("failure after a folder, before its second file")
        << packageOf({{"a/x", "1"}, {"b", "2"}, {QString(300, 'n'), "3"}, {"a/y", "4"}}) << Result::NotWritable
        << QStringList{"a/", "a/x=1", "b=2"};
}

void UpdatePackageTest::unpack()
{
    QFETCH(QByteArray, package);
    QFETCH(Result, result);
    QFETCH(QStringList, files);
    QVERIFY(!package.isEmpty());
    QCOMPARE(unpack(package), result);
    QCOMPARE(treeOf(updateFolder()), files);
    UpdatePackage unpacker(updateFolder());
    unpacker.setFileName(packagePath());
    QCOMPARE(unpacker.unpackUpdatePackage(), result == Result::Unpacked);
}

// Nothing is rolled back: what was written before the failing entry stays.
void UpdatePackageTest::laterFailureKeepsEarlierEntries()
{
    UpdatePackageWriter writer;
    writer.addEntry("first/one", "1");
    writer.addEntry("two", "22");
    writer.addEntry("three", "333", 4);
    writer.addEntry("four", "4444");
    QCOMPARE(unpack(packageOf(writer)), Result::SizeMismatch);
    QCOMPARE(treeOf(updateFolder()), (QStringList{"first/", "first/one=1", "two=22"}));
}

// The update folder is never created by unpacking: the first entry fails.
void UpdatePackageTest::updateFolderMissing()
{
    QVERIFY(QDir(updateFolder()).removeRecursively());
    QCOMPARE(unpack(packageOf({{"a", "1"}})), Result::NotWritable);
    QCOMPARE(unpack(packageOf({{"x/y/z", "1"}})), Result::NotWritable);
    QVERIFY(!QFileInfo::exists(updateFolder()));
    QVERIFY(QDir().mkpath(updateFolder())); // for cleanup's check
}

void UpdatePackageTest::linkOnTheWay_data()
{
    QTest::addColumn<QString>("link");   // below the update folder
    QTest::addColumn<QString>("target"); // below the temporary root
    QTest::addColumn<QString>("path");   // the entry

    QTest::newRow("folder link to a folder outside") << "link" << "outside" << "link/secret";
    QTest::newRow("folder link, deeper") << "link" << "outside" << "link/etc/passwd";
    QTest::newRow("link inside a real folder") << "sub/link" << "outside" << "sub/link/new";
    QTest::newRow("link to the update folder's parent") << "up" << "app" << "up/update/x";
    QTest::newRow("dangling link") << "gone" << "outside/missing" << "gone/x";
}

void UpdatePackageTest::linkOnTheWay()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, path);
    QVERIFY(QDir(updateFolder()).mkpath(QFileInfo(link).path()));
    QVERIFY(QFile::link(m_root->filePath(target), updateFolder() + QLatin1Char('/') + link));
    const QStringList before = treeOf(updateFolder());
    QCOMPARE(unpack(packageOf({{path, "written"}})), Result::NotWritable);
    QCOMPARE(treeOf(updateFolder()), before);
}

// A link where the file goes is not replaced, and not written through.
void UpdatePackageTest::linkAsTarget()
{
    QVERIFY(QFile::link(outsideFolder() + QStringLiteral("/secret"), updateFolder() + QStringLiteral("/secret")));
    QVERIFY(QFile::link(outsideFolder() + QStringLiteral("/new"), updateFolder() + QStringLiteral("/dangling")));
    const QStringList before = treeOf(updateFolder());
    QCOMPARE(unpack(packageOf({{"secret", "written"}})), Result::NotWritable);
    QCOMPARE(unpack(packageOf({{"dangling", "written"}})), Result::NotWritable);
    QCOMPARE(treeOf(updateFolder()), before);
}

// An existing file is replaced, never written into: a hard link to a file
// elsewhere keeps that file as it was.
void UpdatePackageTest::hardLinkNotWrittenThrough()
{
    const QString inside = updateFolder() + QStringLiteral("/secret");
    QCOMPARE(::link(QFile::encodeName(outsideFolder() + QStringLiteral("/secret")).constData(),
                    QFile::encodeName(inside).constData()),
             0);
    QCOMPARE(unpack(packageOf({{"secret", "new content"}})), Result::Unpacked);
    QCOMPARE(treeOf(updateFolder()), QStringList{"secret=new content"});
}

void UpdatePackageTest::replacedFileKeepsMode()
{
    const QString script = updateFolder() + QStringLiteral("/run.sh");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old") == 3);
    file.close();
    QVERIFY(::chmod(QFile::encodeName(script).constData(), 0750) == 0);
    QCOMPARE(unpack(packageOf({{"run.sh", "new"}})), Result::Unpacked);
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(script).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0750));
    QCOMPARE(treeOf(updateFolder()), QStringList{"run.sh=new"});
}

// A write that stops short (here: the file size limit) fails the package
// and leaves the file that was there as it was, with no partial file beside it.
void UpdatePackageTest::shortWrite()
{
    QFile existing(updateFolder() + QStringLiteral("/big"));
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("old") == 3);
    existing.close();
    const QByteArray package = packageOf({{"small", "fits"}, {"big", QByteArray(5000, 'b')}});
    QFile file(packagePath());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
    file.close();

    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN); // a plain write error instead of the signal
    rlimit saved = {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1000;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    UpdatePackage unpacker(updateFolder());
    unpacker.setFileName(packagePath());
    const Result result = unpacker.unpack();
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(result, Result::NotWritable);
    QCOMPARE(treeOf(updateFolder()), (QStringList{"big=old", "small=fits"}));
}

void UpdatePackageTest::packageNotReadable_data()
{
    QTest::addColumn<QString>("name"); // "<root>" is the temporary root
    QTest::newRow("missing") << "<root>/missing.bin";
    QTest::newRow("a folder") << "<root>/outside";
    QTest::newRow("a named pipe (would block)") << "<root>/fifo";
    QTest::newRow("an endless device") << "/dev/zero";
    QTest::newRow("empty name") << "";
}

void UpdatePackageTest::packageNotReadable()
{
    QFETCH(QString, name);
    name.replace(QStringLiteral("<root>"), m_root->path());
    QCOMPARE(::mkfifo(QFile::encodeName(m_root->filePath("fifo")).constData(), 0600), 0);
    UpdatePackage unpacker(updateFolder());
    unpacker.setFileName(name);
    QCOMPARE(unpacker.unpack(), Result::NotOpenable);
    QCOMPARE(treeOf(updateFolder()), QStringList());
}

// A relative name is the name of a download in the update folder.
void UpdatePackageTest::relativePackageName()
{
    QFile file(updateFolder() + QStringLiteral("/new.pkg"));
    const QByteArray package = packageOf({{"a", "1"}});
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
    file.close();
    UpdatePackage unpacker(updateFolder());
    unpacker.setFileName(QStringLiteral("new.pkg"));
    QCOMPARE(unpacker.unpack(), Result::Unpacked);
    QVERIFY(QFileInfo::exists(updateFolder() + QStringLiteral("/a")));
    QVERIFY(QFile::remove(updateFolder() + QStringLiteral("/a")));
    QVERIFY(file.remove());
}

// The process's working folder is shared by every thread: it stays.
void UpdatePackageTest::workingFolderUnchanged()
{
    const QString before = QDir::currentPath();
    QCOMPARE(unpack(packageOf({{"a", "1"}})), Result::Unpacked);
    QCOMPARE(QDir::currentPath(), before);
    QCOMPARE(treeOf(updateFolder()), QStringList{"a=1"});
}

void UpdatePackageTest::boundedMemory_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<Result>("result");
    const QByteArray oneEntry = Block().text("h").number(1).text("a").number(1).bytes("1").data();
    QTest::newRow("a block of 1 GiB cannot be allocated: the package fails, the process goes on")
        << packageOfBlock(Block().text("h").number(0).data(), 1u << 30) << Result::NotAllocatable;
    // The decoder's dictionary is cut to the block: 4 GiB would not fit.
    QByteArray hugeDictionary = packageOfBlock(oneEntry);
    hugeDictionary.replace(149, 4, le32(0xffffffffu));
    QTest::newRow("dictionary of 4 GiB for a small block") << withDigest(hugeDictionary) << Result::Unpacked;
}

// With the address space cut to 256 MiB beyond what the process uses, a
// package that asks for more memory than that fails cleanly, and one that
// only claims a large dictionary still unpacks.
void UpdatePackageTest::boundedMemory()
{
    QFETCH(QByteArray, package);
    QFETCH(Result, result);
    QFile file(packagePath());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
    file.close();

    rlimit saved = {};
    QCOMPARE(::getrlimit(RLIMIT_AS, &saved), 0);
    QFile status(QStringLiteral("/proc/self/status"));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch size = QRegularExpression(R"(VmSize:\s+(\d+) kB)").match(status.readAll());
    QVERIFY(size.hasMatch());
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(size.captured(1).toULongLong() * 1024 + (256u << 20));
    QCOMPARE(::setrlimit(RLIMIT_AS, &tight), 0);
    UpdatePackage unpacker(updateFolder());
    unpacker.setFileName(packagePath());
    const Result got = unpacker.unpack();
    QCOMPARE(::setrlimit(RLIMIT_AS, &saved), 0);
    QCOMPARE(got, result);
    QDir(updateFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(updateFolder()));
}

// Damaged and crafted packages, with a right digest so they reach the
// decoder and the block reader: never a crash, never a write outside.
void UpdatePackageTest::hostilePackages()
{
    QVERIFY(QFile::link(outsideFolder(), updateFolder() + QStringLiteral("/link")));
    QRandomGenerator random(20240611);
    const QStringList nastyPaths{"../x", "/../x", "link/x", "link/etc/y", "a/../../x", "/abs", "link",
                                 "ok/file", "..", "", "a/", QStringLiteral("z") + QChar(0)};
    auto craftedBlock = [&] {
        Block block;
        block.text(random.bounded(2) ? QString() : QStringLiteral("header"));
        const int count = int(random.bounded(6)) - 1;
        block.number(count);
        for (int i = 0; i < count + int(random.bounded(2)); ++i) {
            const QByteArray data(int(random.bounded(40)), 'd');
            block.text(nastyPaths.at(int(random.bounded(nastyPaths.size()))));
            block.number(data.size() + int(random.bounded(3)) - 1);
            block.bytes(data);
        }
        return block.data();
    };
    const QByteArray good = packageOf({{"ok/file", QByteArray(3000, 'g')}, {"two", "22"}});
    for (int round = 0; round < 400; ++round) {
        QByteArray package;
        switch (round % 4) {
        case 0: { // stream bytes damaged
            package = good;
            for (int n = 0; n < 1 + int(random.bounded(4)); ++n) {
                const int at = 157 + int(random.bounded(package.size() - 157));
                package[at] = char(random.bounded(256));
            }
            package = withDigest(package);
            break;
        }
        case 1: // cut anywhere
            package = withDigest(good.left(158 + int(random.bounded(good.size() - 158))));
            break;
        case 2: { // any declared size
            package = good;
            package.replace(153, 4, le32(quint32(random.bounded(8000))));
            package = withDigest(package);
            break;
        }
        default: // a well-encoded block of crafted entries
            package = packageOfBlock(craftedBlock());
            break;
        }
        unpack(package); // any result but a crash
        QCOMPARE(treeOf(outsideFolder()), m_outsideBefore);
    }
    // What was written lies in the update folder, and never behind the link.
    for (const QString &entry : treeOf(updateFolder()))
        QVERIFY2(!entry.startsWith(QStringLiteral("link/")), qPrintable(entry));
}

void UpdatePackageTest::digestLengthModulo32_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("plain"); // equal to plain SHA-1
    QTest::newRow("empty") << qint64(0) << true;
    QTest::newRow("one block and a bit") << qint64(65) << true;
    QTest::newRow("512 MiB - 1") << (qint64(1) << 29) - 1 << true;
    QTest::newRow("512 MiB: bit length 2^32 counts as 0") << (qint64(1) << 29) << false;
    QTest::newRow("512 MiB + 100") << (qint64(1) << 29) + 100 << false;
}

// The digest's padding carries the bit length modulo 2^32. Checked against
// plain SHA-1 (Qt's) and against SHA-1's compression run over the message
// followed by padding written here by hand.
void UpdatePackageTest::digestLengthModulo32()
{
    QFETCH(qint64, length);
    QFETCH(bool, plain);
    const QByteArray chunk(1 << 20, '\x61');
    PackageDigest digest;
    QCryptographicHash reference(QCryptographicHash::Sha1);
    SHA_CTX byHand;
    SHA1_Init(&byHand);
    for (qint64 done = 0; done < length;) {
        const int n = int(std::min<qint64>(chunk.size(), length - done));
        digest.addData(chunk.constData(), size_t(n));
        reference.addData(chunk.constData(), n);
        SHA1_Update(&byHand, chunk.constData(), size_t(n));
        done += n;
    }
    // 0x80, zeros up to 56 mod 64, then the 64-bit bit length with its upper half 0.
    QByteArray padding(1, '\x80');
    padding.append(QByteArray(int((55 - length % 64 + 64) % 64), '\0'));
    const quint64 bits = quint64(length) * 8 % (quint64(1) << 32);
    for (int i = 7; i >= 0; --i)
        padding.append(char(bits >> (8 * i)));
    SHA1_Update(&byHand, padding.constData(), size_t(padding.size()));
    QCOMPARE(byHand.num, 0u);
    QByteArray expected;
    for (SHA_LONG word : {byHand.h0, byHand.h1, byHand.h2, byHand.h3, byHand.h4})
        for (int i = 3; i >= 0; --i)
            expected.append(char(word >> (8 * i)));

    const QByteArray result = digest.result();
    QCOMPARE(result.toHex(), expected.toHex());
    QCOMPARE(result == reference.result(), plain);
}

// What a package may hold: a path of at most 4,096 bytes and 64 folders,
// at most 65,536 entries and 65,536 folders in all. A package beyond that
// fails before anything is written, also the good entries before the one
// that goes too far; each package here is a few kilobytes.
void UpdatePackageTest::limits_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("blocker"); // a file in the update folder before, where the package has a folder
    QTest::addColumn<Result>("result");
    QTest::addColumn<int>("files");   // files in the update folder afterwards
    QTest::addColumn<int>("folders"); // folders in the update folder afterwards

    QTest::newRow("path of 4,096 bytes") << packageOf({{"first", "1"}, {pathOfBytes(4096), "2"}}) << QString()
                                         << Result::Unpacked << 2 << 16;
    QTest::newRow("path of 4,097 bytes") << packageOf({{"first", "1"}, {pathOfBytes(4097), "2"}}) << QString()
                                         << Result::LimitExceeded << 0 << 0;
    const QString wide = QString(250, QChar(0xe9)) + QLatin1Char('/'); // two bytes a character
    QTest::newRow("path of 4,096 characters and more bytes")
        << packageOf({{"first", "1"}, {wide.repeated(16) + QString(80, QLatin1Char('n')), "2"}}) << QString()
        << Result::LimitExceeded << 0 << 0;
    const QString huge = QString(16 << 20, QLatin1Char('x'));
    QTest::newRow("path of 16 Mi characters") << packageOf({{"first", "1"}, {huge, "2"}}) << QString()
                                              << Result::LimitExceeded << 0 << 0;
    QTest::newRow("64 folders deep") << packageOf({{"first", "1"}, {pathOfDepth(64), "2"}}) << QString()
                                     << Result::Unpacked << 2 << 64;
    QTest::newRow("65 folders deep") << packageOf({{"first", "1"}, {pathOfDepth(65), "2"}}) << QString()
                                     << Result::LimitExceeded << 0 << 0;
    QTest::newRow("65 parts, one of them \".\", are 64 folders")
        << packageOf({{"first", "1"}, {"./" + pathOfDepth(64), "2"}}) << QString() << Result::Unpacked << 2 << 64;

    // The count alone decides: the block holds only one entry.
    const QByteArray one = Block().text("h").number(65536).text("a").number(1).bytes("1").data();
    QTest::newRow("65,536 entries: taken, the block ends early")
        << packageOfBlock(one) << QString() << Result::StreamError << 1 << 0;
    const QByteArray tooMany = Block().text("h").number(65537).text("a").number(1).bytes("1").data();
    QTest::newRow("65,537 entries") << packageOfBlock(tooMany) << QString() << Result::LimitExceeded << 0 << 0;
    UpdatePackageWriter empties;
    for (int i = 0; i < 65537; ++i)
        empties.addEntry("a", QByteArray());
    QTest::newRow("65,537 empty entries") << packageOf(empties) << QString() << Result::LimitExceeded << 0 << 0;

    // Folders in all: 4,096 entries of 64 folders each would make 262,144.
    UpdatePackageWriter distinct;
    distinct.addEntry("first", "1");
    for (int i = 0; i < 4096; ++i)
        distinct.addEntry(QString::number(i) + QLatin1Char('/') + pathOfDepth(63), "x");
    QTest::newRow("4,096 entries, each 64 folders of its own")
        << packageOf(distinct) << QString() << Result::LimitExceeded << 0 << 0;
    // 65,536 folders are taken: the file in the first one's place stops the
    // writing at once, after the look ahead passed them all.
    for (const int folders : {65536, 65537}) {
        UpdatePackageWriter writer;
        writer.addEntry("blocker/f", "1");
        int left = folders - 1;
        for (int i = 0; left > 0; ++i, left -= 64)
            writer.addEntry(QString::number(i) + QLatin1Char('/') + pathOfDepth(std::min(left, 64) - 1), "x");
        QTest::newRow(qPrintable(QStringLiteral("%L1 folders").arg(folders)))
            << packageOf(writer) << QStringLiteral("blocker")
            << (folders > UpdatePackage::kMaxFolders ? Result::LimitExceeded : Result::NotWritable) << 1 << 0;
    }
}

void UpdatePackageTest::limits()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, blocker);
    QFETCH(Result, result);
    QFETCH(int, files);
    QFETCH(int, folders);
    QVERIFY(!package.isEmpty());
    QVERIFY2(package.size() < 16 * 1024, qPrintable(QString::number(package.size())));
    if (!blocker.isEmpty()) {
        QFile file(updateFolder() + QLatin1Char('/') + blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(unpack(package), result);
    const auto count = [this](QDir::Filters filter) {
        QDirIterator it(updateFolder(), filter | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        int found = 0;
        for (; it.hasNext(); it.next())
            ++found;
        return found;
    };
    QCOMPARE(count(QDir::Files), files);
    QCOMPARE(count(QDir::Dirs), folders);
    // rm walks a tree deeper than a path can name; QDir cannot.
    QCOMPARE(QProcess::execute("rm", {"-rf", "--", updateFolder()}), 0);
    QVERIFY(QDir().mkpath(updateFolder()));
}

// The header text is never used: however long, it costs no memory beyond
// the block. With the address space cut to 16 MiB beyond the block, a
// package whose header takes 32 MiB still unpacks.
void UpdatePackageTest::headerSkipped()
{
    const int headerBytes = 32 << 20;
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out.setVersion(14);
    out << quint32(headerBytes);
    block.append(QByteArray(headerBytes, '\0'));
    block.append(Block().number(1).text("a").number(1).bytes("1").data());
    UpdatePackageWriter::Encoding encoding;
    encoding.dictSize = 4096; // the decoder's dictionary stays small
    const QByteArray package = packageOfBlock(block, quint32(block.size()), encoding);
    QVERIFY(!package.isEmpty());
    QVERIFY2(package.size() < 16 * 1024, qPrintable(QString::number(package.size())));
    QFile file(packagePath());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
    file.close();
    block = QByteArray();

    rlimit saved = {};
    QCOMPARE(::getrlimit(RLIMIT_AS, &saved), 0);
    const qint64 inUse = addressSpaceInUse();
    QVERIFY(inUse > 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(inUse + headerBytes + (16 << 20));
    QCOMPARE(::setrlimit(RLIMIT_AS, &tight), 0);
    UpdatePackage unpacker(updateFolder());
    unpacker.setFileName(packagePath());
    const Result got = unpacker.unpack();
    QCOMPARE(::setrlimit(RLIMIT_AS, &saved), 0);
    QCOMPARE(got, Result::Unpacked);
    QCOMPARE(treeOf(updateFolder()), QStringList{"a=1"});
}

// Temporary files of an earlier unpacking, anywhere below the update
// folder, are removed before the first entry; what only looks like one (a
// folder, a link, another name) stays.
void UpdatePackageTest::leftoversRemoved()
{
    const QString u = updateFolder();
    QVERIFY(QDir().mkpath(u + "/Tavro/deeper"));
    QVERIFY(QDir().mkpath(u + "/.tavro-unpack-12"));
    for (const QString &name : {"/.tavro-unpack-1f2e3d4c5b6a7980", "/Tavro/.tavro-unpack-a", "/Tavro/deeper/.tavro-unpack-0",
                                "/.tavro-unpack-xyz", "/.tavro-unpack-", "/.tavro-unpack-1f2e3d4c5b6a79801", "/keep"}) {
        QFile file(u + name);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("partial") == 7);
    }
    QVERIFY(QFile::link(outsideFolder() + "/secret", u + "/.tavro-unpack-34"));

    QCOMPARE(unpack(packageOf({{"Tavro/new", "n"}})), Result::Unpacked);
    QCOMPARE(temporaryFiles(u), (QStringList{".tavro-unpack-", ".tavro-unpack-12", ".tavro-unpack-1f2e3d4c5b6a79801",
                                             ".tavro-unpack-34", ".tavro-unpack-xyz"}));
    QVERIFY(QFile::exists(u + "/keep"));
    QVERIFY(QFile::exists(u + "/Tavro/new"));
    QVERIFY(QFile::remove(u + "/.tavro-unpack-34")); // for cleanup's check of the tree outside
}

void UpdatePackageTest::noLeftoverWhenWritingEnds_data()
{
    QTest::addColumn<bool>("dies");
    QTest::newRow("the write fails") << false;
    QTest::newRow("the process dies while writing") << true;
}

// An entry whose writing ends half-way, with a write error or with the
// process killed in the middle (here: by the file size limit's signal),
// leaves no partial file behind, and the file it would have replaced as it was.
void UpdatePackageTest::noLeftoverWhenWritingEnds()
{
    QFETCH(bool, dies);
    QFile existing(updateFolder() + "/Tavro/big");
    QVERIFY(QDir().mkpath(updateFolder() + "/Tavro"));
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("old") == 3);
    existing.close();
    const QByteArray package = packageOf({{"small", "fits"}, {"Tavro/big", QByteArray(5000, 'b')}});
    QFile file(packagePath());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
    file.close();

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) { // only what the unpacking needs, then out
        std::signal(SIGXFSZ, dies ? SIG_DFL : SIG_IGN);
        rlimit small = {1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &small);
        UpdatePackage unpacker(updateFolder());
        unpacker.setFileName(packagePath());
        ::_exit(unpacker.unpack() == Result::NotWritable ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    if (dies)
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    else
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(treeOf(updateFolder()), (QStringList{"Tavro/", "Tavro/big=old", "small=fits"}));
}

// A file read whole from the update folder, under limits of every size: a
// limit of 2 GiB and more reads the file as it is.
void UpdatePackageTest::folderRead_data()
{
    QTest::addColumn<qint64>("maxSize");
    QTest::addColumn<bool>("read");
    QTest::newRow("limit the file's size") << qint64(5) << true;
    QTest::newRow("limit one byte short") << qint64(4) << false;
    QTest::newRow("limit 2 GiB - 1") << qint64(std::numeric_limits<int>::max()) << true;
    QTest::newRow("limit 2 GiB") << (qint64(1) << 31) << true;
    QTest::newRow("limit 4 GiB + 5") << (qint64(1) << 32) + 5 << true;
    QTest::newRow("no limit") << std::numeric_limits<qint64>::max() << true;
}

void UpdatePackageTest::folderRead()
{
    QFETCH(qint64, maxSize);
    QFETCH(bool, read);
    QFile file(updateFolder() + QStringLiteral("/sub/firmware.bin"));
    QVERIFY(QDir(updateFolder()).mkpath("sub"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
    file.close();
    const UpdateFolder folder(updateFolder());
    QByteArray content("left over");
    UpdateFolder::FileId id;
    QCOMPARE(folder.read(QStringLiteral("sub/firmware.bin"), maxSize, content, id), read);
    if (read)
        QCOMPARE(content, QByteArray("hello"));
}

// The packing program takes its folder however it is named; a package of
// it unpacks into the same files.
void UpdatePackageTest::packTool_data()
{
    QTest::addColumn<QString>("folder"); // "<root>" is the temporary root, the program's working folder
    QTest::newRow("absolute") << "<root>/small";
    QTest::newRow("relative") << "small";
    QTest::newRow("relative with ./") << "./small";
    QTest::newRow("relative with a trailing /") << "small/";
    QTest::newRow("relative through ..") << "outside/../small";
}

void UpdatePackageTest::packTool()
{
    QFETCH(QString, folder);
    const QString source = m_root->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/sub")));
    for (const auto &file : {qMakePair(QStringLiteral("a.txt"), QByteArray("a")),
                             qMakePair(QStringLiteral("sub/b.txt"), QByteArray("bb"))}) {
        QFile out(source + QLatin1Char('/') + file.first);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file.second) == file.second.size());
    }
    QProcess tool;
    tool.setWorkingDirectory(m_root->path());
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(qEnvironmentVariable("TAVRO_TEST_BIN") + QStringLiteral("/updatepack"),
               {packagePath(), folder.replace(QStringLiteral("<root>"), m_root->path())});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);

    UpdatePackage unpacker(updateFolder());
    unpacker.setFileName(packagePath());
    QCOMPARE(unpacker.unpack(), Result::Unpacked);
    QCOMPARE(treeOf(updateFolder()), (QStringList{"a.txt=a", "sub/", "sub/b.txt=bb"}));
    QVERIFY(QDir(source).removeRecursively()); // nothing but the update folder in the application folder
}

namespace {

// Fills `folder` as the packing program's refusal rows name it.
bool makeLayout(const QString &layout, const QString &folder, const QString &outside)
{
    const QDir dir(folder);
    const auto touch = [&dir](const QString &path) {
        const QFileInfo info(dir.filePath(path));
        QFile file(info.filePath());
        return dir.mkpath(info.path()) && file.open(QIODevice::WriteOnly);
    };
    if (!dir.mkpath(QStringLiteral(".")) || !touch(QStringLiteral("a.txt")))
        return false;
    const QRegularExpressionMatch counted = QRegularExpression(QStringLiteral("^(\\w+) (\\d+)$")).match(layout);
    const QString kind = counted.hasMatch() ? counted.captured(1) : layout;
    const int n = counted.captured(2).toInt();
    if (kind == QLatin1String("link to a file"))
        return dir.mkpath("sub") && QFile::link(outside + QStringLiteral("/secret"), dir.filePath("sub/passwd"));
    if (kind == QLatin1String("link to a folder"))
        return dir.mkpath("sub") && QFile::link(outside + QStringLiteral("/etc"), dir.filePath("sub/etc"));
    if (kind == QLatin1String("dangling link"))
        return QFile::link(outside + QStringLiteral("/none"), dir.filePath("gone"));
    if (kind == QLatin1String("pipe"))
        return ::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600) == 0;
    if (kind == QLatin1String("depth")) // n folders on the file's way, the first "0"
        return touch(QStringLiteral("0/") + pathOfDepth(n - 1));
    if (kind == QLatin1String("files")) { // n files in all: "a.txt" and the rest in the folder "0"
        for (int i = 1; i < n; ++i) {
            if (!touch(QStringLiteral("0/f%1").arg(i)))
                return false;
        }
        return true;
    }
    if (kind == QLatin1String("folders")) { // n folders in chains of 64: "0/d/d/...", "1/d/..."
        for (int i = 0, left = n; left > 0; ++i, left -= 64) {
            if (!touch(QString::number(i) + QLatin1Char('/') + pathOfDepth(std::min(left, 64) - 1)))
                return false;
        }
        return true;
    }
    return false;
}

} // namespace

// The packing program packs files and folders only, and never a package
// that Tavro would not unpack: a folder that holds a link (which would put a
// file from outside it into the package), anything else that is no file, or
// more than the unpacking's limits is refused with one line that names what
// is wrong, and no package is written. At the limits it packs, and the
// unpacking takes the package past its look ahead (a file "0" in the update
// folder, where the package has its first folder, then stops the writing).
void UpdatePackageTest::packToolRefuses_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("refusal"); // empty: packed

    QTest::newRow("link to a file outside") << "link to a file" << "/small/sub/passwd is a symbolic link";
    QTest::newRow("link to a folder outside") << "link to a folder" << "/small/sub/etc is a symbolic link";
    QTest::newRow("dangling link") << "dangling link" << "/small/gone is a symbolic link";
    QTest::newRow("named pipe") << "pipe" << "/small/pipe is neither a file nor a folder";
    QTest::newRow("64 folders deep") << "depth 64" << QString();
    QTest::newRow("65 folders deep") << "depth 65" << "lies 65 folders deep; Tavro unpacks files at most 64";
    QTest::newRow("65,536 files") << "files 65536" << QString();
    QTest::newRow("65,537 files") << "files 65537" << "holds more than 65536 files";
}

void UpdatePackageTest::packToolRefuses()
{
    QFETCH(QString, layout);
    QFETCH(QString, refusal);
    const QString source = m_root->filePath(QStringLiteral("small"));
    QVERIFY(makeLayout(layout, source, outsideFolder()));
    QProcess tool;
    tool.start(qEnvironmentVariable("TAVRO_TEST_BIN") + QStringLiteral("/updatepack"), {packagePath(), source});
    QVERIFY(tool.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(tool.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
    if (refusal.isEmpty()) {
        QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, qPrintable(err));
        QVERIFY(QFile(updateFolder() + QStringLiteral("/0")).open(QIODevice::WriteOnly));
        UpdatePackage unpacker(updateFolder());
        unpacker.setFileName(packagePath());
        QCOMPARE(unpacker.unpack(), Result::NotWritable);
    } else {
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(err.startsWith(QStringLiteral("updatepack: ")) && err.contains(refusal), qPrintable(err));
        QCOMPARE(err.count(QLatin1Char('\n')), 1);
        QCOMPARE(out, QString());
        QVERIFY(!QFile::exists(packagePath()));
    }
    QCOMPARE(QProcess::execute("rm", {"-rf", "--", source}), 0); // deeper than QDir removes
}

// As above, for the folders the files lie in: 65,536 are packed, one more
// is refused. One tree for both, as making and removing it takes seconds.
void UpdatePackageTest::packToolFolderLimit()
{
    const QString source = m_root->filePath(QStringLiteral("small"));
    QVERIFY(makeLayout(QStringLiteral("folders 65536"), source, outsideFolder()));
    const auto pack = [&](QString *err) {
        QProcess tool;
        tool.start(qEnvironmentVariable("TAVRO_TEST_BIN") + QStringLiteral("/updatepack"), {packagePath(), source});
        const bool ended = tool.waitForFinished(60000);
        *err = QString::fromLocal8Bit(tool.readAllStandardError());
        return ended && tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    };
    QString err;
    QVERIFY2(pack(&err) == 0, qPrintable(err));
    QVERIFY(QFile(updateFolder() + QStringLiteral("/0")).open(QIODevice::WriteOnly));
    UpdatePackage unpacker(updateFolder());
    unpacker.setFileName(packagePath());
    QCOMPARE(unpacker.unpack(), Result::NotWritable);

    QVERIFY(QFile::remove(packagePath()));
    QVERIFY(QDir(source).mkpath(QStringLiteral("one more")));
    QVERIFY(QFile(source + QStringLiteral("/one more/f")).open(QIODevice::WriteOnly));
    QCOMPARE(pack(&err), 1);
    QVERIFY2(err.contains(QStringLiteral("/small holds files in more than 65536 folders")), qPrintable(err));
    QVERIFY(!QFile::exists(packagePath()));
    QCOMPARE(QProcess::execute("rm", {"-rf", "--", source}), 0);
}

QTEST_GUILESS_MAIN(UpdatePackageTest)
#include "tst_update_package.moc"
