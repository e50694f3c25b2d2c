// The resource pack reader. The first byte chooses what the rest is:
//  - even: a pack file as it comes. A rejected pack is empty; an accepted
//    one keeps no content longer than its entry says and no more keys than
//    entries.
//  - odd: files (names and contents cut from the input) written by the pack
//    writer; the reader then gives back every file's bytes under its key.
#include "client/browser/content/ResourcePack.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tools/packbuilder/PackWriter.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

namespace {

const QString &packPath()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("theme.pak"));
    return path;
}

void writeFile(const QByteArray &bytes)
{
    QFile file(packPath());
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

void readAsItComes(const QByteArray &bytes)
{
    writeFile(bytes);
    ResourcePack pack;
    if (!pack.load(packPath())) {
        FUZZ_CHECK(pack.entries().isEmpty());
        FUZZ_CHECK(pack.keyCount() == 0);
        return;
    }
    FUZZ_CHECK(pack.keyCount() <= pack.entries().size());
    FUZZ_CHECK(pack.entries().size() <= (bytes.size() - ResourcePack::kHeaderSize) / ResourcePack::kEntrySize);
    // Later entries of the same key win.
    QMap<QString, quint32> sizes;
    for (const ResourcePack::Entry &entry : pack.entries())
        sizes.insert(ResourcePack::keyForName(entry.name, QStringLiteral("theme")), entry.size);
    FUZZ_CHECK(sizes.size() == pack.keyCount());
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        FUZZ_CHECK(quint32(pack.content(it.key()).size()) <= it.value());
}

// Names from a small alphabet (so the writer takes them and none holds the
// base name), made unique by their position.
void writeAndReadBack(const QByteArray &input)
{
    const bool subtract = !input.isEmpty() && (quint8(input.at(0)) & 1);
    const quint8 shift = input.size() > 1 ? quint8(input.at(1)) : 0;
    PackWriter writer(subtract, shift);
    QMap<QString, QByteArray> files;
    int at = 2;
    while (at < input.size() && files.size() < 64) {
        const int nameLength = quint8(input.at(at++)) % 40;
        QString name = QStringLiteral("theme/%1_").arg(files.size());
        for (int i = 0; i < nameLength && at < input.size(); ++i, ++at)
            name += QLatin1Char("abcdefgh/._-xyz0123456789ABCDEF"[quint8(input.at(at)) % 31]);
        int contentLength = 0;
        if (at + 1 < input.size()) {
            contentLength = (quint8(input.at(at)) | quint8(input.at(at + 1)) << 8) % 4096;
            at += 2;
        }
        const QByteArray content = input.mid(at, contentLength);
        at += content.size();
        FUZZ_CHECK(writer.add(name, content));
        files.insert(name, content);
    }
    if (files.isEmpty())
        return;
    const QByteArray pack = writer.build();
    FUZZ_CHECK(!pack.isEmpty());
    writeFile(pack);

    ResourcePack reader;
    FUZZ_CHECK(reader.load(packPath()));
    FUZZ_CHECK(reader.entries().size() == files.size());
    FUZZ_CHECK(reader.keyCount() == files.size());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString key = ResourcePack::keyForName(it.key(), QStringLiteral("theme"));
        FUZZ_CHECK(key == it.key().mid(6));
        FUZZ_CHECK(reader.content(key) == it.value());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    if (data[0] & 1)
        writeAndReadBack(rest);
    else
        readAsItComes(rest);
    return 0;
}
