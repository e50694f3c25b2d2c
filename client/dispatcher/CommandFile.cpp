#include "client/dispatcher/CommandFile.h"

#include "client/dispatcher/ScriptArguments.h"

#include <QBuffer>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {
constexpr int kStreamVersion = 14; // QDataStream::Qt_5_3; fixes the byte layout
}

CommandFile::CommandFile(Kind kind) : m_kind(kind) {}

QString CommandFile::saveCaption() const
{
    return m_kind == Command ? QStringLiteral("导出") : QStringLiteral("SaveProfile");
}

QString CommandFile::loadCaption() const
{
    return m_kind == Command ? QStringLiteral("OpenFileDialog") : QStringLiteral("LoadProfile");
}

QString CommandFile::filter() const
{
    return m_kind == Command ? QStringLiteral("macro(*.macro)") : QStringLiteral("profile(*.profile)");
}

QString CommandFile::suffix() const
{
    return m_kind == Command ? QStringLiteral(".macro") : QStringLiteral(".profile");
}

QString CommandFile::savedReply() const
{
    return m_kind == Command ? QStringLiteral("SaveCommand Success!")
                             : QStringLiteral("Saveprofile Success!");
}

QString CommandFile::saveFailedReply() { return QStringLiteral("SaveCommand is failed!"); }
QString CommandFile::loadFailedReply() { return QStringLiteral("LoadCommand file failed!"); }

QByteArray CommandFile::encode(const QString &text)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << kMagic << text.toUtf8().toBase64();
    return bytes;
}

bool CommandFile::decode(const QByteArray &bytes, QString &text)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return read(buffer, text);
}

bool CommandFile::read(QIODevice &device, QString &text)
{
    QDataStream in(&device);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    in >> magic;
    if (magic != kMagic || in.status() != QDataStream::Ok)
        return false;
    QByteArray payload;
    // Read in steps by the stream, so a length beyond the end of the data
    // fails without allocating that length first.
    in >> payload;
    if (in.status() != QDataStream::Ok)
        return false;
    // Characters outside the Base64 alphabet are skipped.
    text = QString::fromUtf8(QByteArray::fromBase64(payload));
    return true;
}

QString CommandFile::withSuffix(const QString &path) const
{
    QString name = path;
    name.remove(suffix(), Qt::CaseSensitive);
    return name + suffix();
}

QString CommandFile::saveTarget(const QString &path) const
{
    const QString target = withSuffix(path);
    // The file keeps the chosen name wherever a rename to the suffixed name
    // would fail: that name is taken, or the suffix was removed from a
    // folder part and the folder named so does not exist.
    const QFileInfo info(target);
    if (target != path && (info.exists() || info.isSymLink() || !info.dir().exists()))
        return path;
    return target;
}

bool CommandFile::save(const QString &path, const QString &text) const
{
    QSaveFile file(saveTarget(path));
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "command file: cannot write" << file.fileName() << file.errorString();
        return false;
    }
    const QByteArray bytes = encode(text);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qWarning().noquote() << "command file: writing" << file.fileName()
                             << "failed:" << file.errorString();
        return false;
    }
    return true;
}

bool CommandFile::load(const QString &path, QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return read(file, text);
}

QString CommandFile::suggestedName(const QString &commandString)
{
    const QJsonDocument doc = QJsonDocument::fromJson(commandString.toUtf8());
    QString name = ScriptArguments::text(doc.object().toVariantMap(), QStringLiteral("name"));
    // Only the last name component: the suggestion never leaves the start folder.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}
