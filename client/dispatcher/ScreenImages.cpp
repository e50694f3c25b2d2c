#include "client/dispatcher/ScreenImages.h"

#include "platform/ContainedPath.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrl>

namespace {
constexpr int kMaxLogged = 128; // characters of a page's name written to the log
constexpr int kNameChoices = 1000;
// Largest image side accepted from the page; the screen itself is 320×172.
constexpr int kMaxPageImageSide = 4096;
} // namespace

ScreenImages::ScreenImages(const QString &appFolder, QObject *parent)
    : QObject(parent), m_appFolder(QDir::cleanPath(appFolder)), m_program(QStringLiteral("php")),
      m_script(m_appFolder + QStringLiteral("/img_conv_core.php"))
{
}

ScreenImages::~ScreenImages()
{
    // The running converter is killed with its QProcess; its end must not
    // call back into this half-destroyed object.
    if (m_process)
        m_process->disconnect(this);
}

void ScreenImages::setConverter(const QString &program, const QString &script)
{
    m_program = program;
    m_script = QFileInfo(script).absoluteFilePath(); // the converter runs in the application folder
}

QString ScreenImages::screenFolder() const
{
    return m_appFolder + QStringLiteral("/screen");
}

bool ScreenImages::ensureScreenFolder() const
{
    if (QDir().mkpath(screenFolder()))
        return true;
    qWarning().noquote() << "screen images: cannot create" << screenFolder();
    return false;
}

bool ScreenImages::isValidImageName(const QString &name)
{
    // One file name: no separator, no NUL (no file name holds one), not the
    // folder itself or its parent.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QChar(0));
}

bool ScreenImages::saveImageTemp(const QString &name, const QByteArray &base64)
{
    if (!isValidImageName(name)) {
        qWarning().noquote() << "screen images: refused image name" << name.left(kMaxLogged);
        return false;
    }
    QByteArray data = QByteArray::fromBase64(base64);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // A few bytes can describe a vast image; such an image is refused before decoding.
    const QSize size = reader.size();
    if (size.width() > kMaxPageImageSide || size.height() > kMaxPageImageSide)
        return false;
    const QImage image = reader.read();
    if (image.isNull() || !ensureScreenFolder())
        return false;
    const QString target = screenFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
    // A link would have the image written wherever it points.
    if (QFileInfo(target).isSymLink()) {
        qWarning().noquote() << "screen images: refused to save over a symbolic link:" << name.left(kMaxLogged);
        return false;
    }
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        qWarning().noquote() << "screen images: cannot save" << name.left(kMaxLogged) + QStringLiteral(".png") << file.errorString();
        return false;
    }
    return true;
}

QString ScreenImages::conversionParameters(const QString &imageName)
{
    // Encoded, the name is plain text: no "&", "=" or "%" of its own.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(imageName));
    return QStringList{QStringLiteral("name=temp_abc"), QStringLiteral("img=screen/") + encoded,
                       QStringLiteral("format=bin_565_swap"), QStringLiteral("cf=true_color"),
                       QStringLiteral("outdir=screen/")}
        .join(QLatin1Char('&'));
}

bool ScreenImages::convertToBin(const QString &imageName)
{
    if (!isValidImageName(imageName)) {
        qWarning().noquote() << "screen images: refused image name" << imageName.left(kMaxLogged);
        return false;
    }
    m_conversions.enqueue(imageName);
    startNextConversion();
    return true;
}

int ScreenImages::pendingConversions() const
{
    return m_conversions.size() + (m_process ? 1 : 0);
}

void ScreenImages::startNextConversion()
{
    if (m_process || m_conversions.isEmpty())
        return;
    ensureScreenFolder();
    auto *process = new QProcess(this);
    m_process = process;
    // No shell: the image name stays inside its one argument. The script's
    // relative paths ("screen/...") resolve against the application folder.
    process->setProgram(m_program);
    process->setArguments({m_script, conversionParameters(m_conversions.dequeue())});
    process->setWorkingDirectory(m_appFolder);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                conversionDone(process, status == QProcess::NormalExit && exitCode == 0);
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qWarning().noquote() << "screen images: cannot start" << m_program << process->errorString();
            conversionDone(process, false);
        }
    });
    process->start(QIODevice::ReadWrite);
}

void ScreenImages::conversionDone(QProcess *process, bool ok)
{
    if (process != m_process)
        return;
    m_process = nullptr;
    process->deleteLater();
    emit conversionFinished(ok);
    startNextConversion();
}

QString ScreenImages::importImage(const QString &file)
{
    QImageReader reader(file);
    reader.setDecideFormatFromContent(true);
    // The size comes from the header, so a huge image is refused before decoding.
    if (reader.size().isValid() && reader.size() != QSize(kWidth, kHeight))
        return QString();
    const QImage image = reader.read();
    if (image.isNull() || image.size() != QSize(kWidth, kHeight) || !ensureScreenFolder())
        return QString();

    const int first = int(QRandomGenerator::global()->bounded(kNameChoices));
    for (int i = 0; i < kNameChoices; ++i) {
        const QString name = QStringLiteral("screen_%1.png").arg((first + i) % kNameChoices);
        const QString target = screenFolder() + QLatin1Char('/') + name;
        if (QFileInfo::exists(target))
            continue;
        QFile source(file);
        if (source.copy(target))
            return name;
        qWarning().noquote() << "screen images: copying" << file << "to" << target
                             << "failed:" << source.errorString();
        return QString();
    }
    qWarning() << "screen images: every screen image name is taken";
    return QString();
}

QString ScreenImages::pageBitmapText(const QString &filePath) const
{
    // The page's path is always taken below the application folder, also
    // when it begins with "/".
    const QString real =
        ContainedPath::existingFile(m_appFolder, m_appFolder + QLatin1Char('/') + filePath);
    if (real.isEmpty())
        return QString();

    QImageReader reader(real);
    reader.setDecideFormatFromContent(true);
    const QByteArray bitmap = imageToPageBitmap(reader.read(), false);
    QString text;
    text.reserve(bitmap.size() * 6);
    for (const char byte : bitmap)
        text += QStringLiteral("0x%1, ").arg(uchar(byte), 2, 16, QLatin1Char('0'));
    return text;
}

QByteArray ScreenImages::imageToPageBitmap(const QImage &image, bool invert)
{
    const int width = image.width();
    const int height = image.height();
    const int pages = (height + 7) / 8;
    QByteArray bytes(width * pages, '\0');
    for (int page = 0; page < pages; ++page) {
        for (int x = 0; x < width; ++x) {
            uchar byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int y = page * 8 + bit;
                bool lit = true; // rows below the image count as lit
                if (y < height) {
                    const QRgb rgb = image.pixel(x, y);
                    lit = qRed(rgb) || qGreen(rgb) || qBlue(rgb);
                }
                if (lit)
                    byte |= uchar(1u << bit);
            }
            bytes[page * width + x] = char(invert ? uchar(~byte) : byte);
        }
    }
    return bytes;
}
