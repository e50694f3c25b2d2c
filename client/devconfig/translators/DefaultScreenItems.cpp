// Screen image items of the default translator (the keyboard with the
// screen): the image's digest, then the converted image in chunks.
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/DefaultItems.h"
#include "client/devconfig/encoders/ValueEncoders.h"

#include <QFile>

using namespace ByteText;
using DocumentText::attribute;

namespace DefaultItems {

namespace {

// Screen images are 320x172 RGB565 (110,080 bytes); refuse absurd files.
constexpr qint64 kMaxScreenImageBytes = 16 * 1024 * 1024;

// Where the screen image conversion leaves its output.
const QString kConvertedImage = QStringLiteral("/screen/temp_abc.bin");

// The 16 digit pairs of a digest, last pair first.
QStringList reversedPairs(const QString &digest)
{
    QStringList pairs;
    for (int i = 15; i >= 0; --i)
        pairs << digest.mid(2 * i, 2);
    return pairs;
}

QString digestOfImage(DocumentTranslator &t, const pugi::xml_node &key)
{
    const device_data_handler &handler = t.handler();
    const QString folder = handler.applicationFolder();
    return ValueEncoders::fileMd5Hex(folder, folder + QLatin1Char('/') + attribute(key, "value"));
}

// Chunks of 250 bytes, each led by 0x00, the last (shorter, possibly empty)
// one by 0x01; a pause after each. The image file is removed once read.
void uploadImage(DocumentTranslator &t, const QString &index)
{
    QFile image(t.handler().applicationFolder() + kConvertedImage);
    if (!image.exists() || image.size() > kMaxScreenImageBytes || !image.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = image.readAll();
    image.close();
    image.remove();

    const int chunks = bytes.size() / kScreenChunkBytes + 1;
    for (int j = 0; j < chunks; ++j) {
        const QByteArray chunk = bytes.mid(j * kScreenChunkBytes, kScreenChunkBytes);
        QStringList entries;
        entries.reserve(chunk.size() + 1);
        entries << (chunk.size() == kScreenChunkBytes ? QStringLiteral("0x00") : QStringLiteral("0x01"));
        for (char byte : chunk)
            entries << QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
        t.write(index, joined(entries), QString::number(entries.size()));
        t.pause(kScreenChunkPauseMs);
    }
}

} // namespace

Next screenUpload(DocumentTranslator &t)
{
    const pugi::xml_node key = t.rootKey("GlobalScreen", "set");
    if (!key)
        return Next::GoOn;
    const QString index = attribute(key, "index");
    t.write(index, joined(reversedPairs(digestOfImage(t, key))), attribute(key, "length"));
    t.read(decimal(index), 1); // the answer is not used
    uploadImage(t, index);
    return Next::End;
}

Next screenRemoval(DocumentTranslator &t)
{
    const pugi::xml_node key = t.rootKey("GlobalScreen", "del");
    if (!key)
        return Next::GoOn;
    t.write(attribute(key, "index"), joined(reversedPairs(digestOfImage(t, key))) + QStringLiteral(",00"),
            QString::number(kDigestRemovalBytes));
    return Next::GoOn;
}

} // namespace DefaultItems
