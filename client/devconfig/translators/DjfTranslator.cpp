#include "client/devconfig/translators/DjfTranslator.h"

#include "client/devconfig/TranslationDevice.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/encoders/KeyAssignmentEncoders.h"

#include <QDebug>

using namespace ByteText;
using DocumentText::attribute;

namespace {

// Device property numbers are one byte; the I/O layer would cut a larger
// (or negative) number to another property.
constexpr qint64 kLastProperty = 255;
// The MACRO record counts the macro's bytes in one byte, MACROS in two.
constexpr int kMaxMacroBytes = 255;
constexpr int kMaxLongMacroBytes = 65535;

const QString kMacro = QStringLiteral("MACRO");
const QString kLongMacro = QStringLiteral("MACROS");
const QString kMouseFunction = QStringLiteral("0x01"); // D2.0 mouse functions: no play values

bool isProperty(qint64 index)
{
    return index >= 0 && index <= kLastProperty;
}

QString clearedKey()
{
    return QStringLiteral("0x00") + QStringLiteral(",0x00").repeated(DjfTranslator::kClearedKeyBytes - 1);
}

// The profile the document names; missing or below 1 is profile 1.
int currentProfile(const DocumentTranslator &t)
{
    const int profile = decimal(attribute(t.rootKey("CurProfile", nullptr), "value"));
    return profile < 1 ? 1 : profile;
}

// Writes `command` when its parts (empty ones included) are as many as its
// non-empty byte texts, which is the length it is sent with.
bool writeCommand(DocumentTranslator &t, const QString &deviceKey, const QString &index, const QString &command)
{
    const int length = nonEmptyParts(command, QLatin1Char(',')).size();
    if (command.count(QLatin1Char(',')) + 1 != length) {
        qDebug() << "DJF command for property" << index << "has an empty part; not written";
        return false;
    }
    return t.handler().device().writeProperty(deviceKey, index, command, QString::number(length));
}

} // namespace

DjfTranslator::DjfTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver)
    : DocumentTranslator(handler, std::move(driver))
{
}

void DjfTranslator::run(const QString &xml)
{
    if (!load(xml))
        return;
    if (select("/configuration[@action='reset']")) {
        resetDevice();
        return;
    }
    if (const pugi::xml_node cleared = rootKey(nullptr, "delete")) {
        // The cleared key's own index, not moved by the profile.
        const int property = decimal(attribute(cleared, "index"));
        if (!isProperty(property)) {
            qDebug() << "DJF cleared key index" << property << "is no device property; nothing written";
            return;
        }
        write(QString::number(property), clearedKey(), QString::number(kClearedKeyBytes));
        return;
    }
    const pugi::xml_node key = rootKey(nullptr, "set");
    if (!key)
        return;
    const int index = decimal(attribute(key, "index"));
    if (index == kProfileProperty || index > kLastKeyProperty)
        return;
    const int profile = currentProfile(*this);
    const qint64 property = qint64(index) + qint64(kKeysPerProfile) * (profile - 1);
    if (!isProperty(property)) {
        qDebug() << "DJF key" << index << "in profile" << profile << "is no device property; not written";
        return;
    }
    const pugi::xml_node function = DocumentText::firstElement(key);
    writeD20Macro(deviceKey(), QString::number(property), QString::number(profile), attribute(function, "task"),
                  attribute(function, "type"), attribute(key, "playcount"), attribute(key, "playtype"));
}

bool DjfTranslator::writeD20Macro(const QString &deviceKey, const QString &propertyIndex, const QString &profile,
                                  const QString &task, const QString &type, const QString &playCount,
                                  const QString &playType)
{
    translation().setCurrentDeviceKey(deviceKey);
    if (handler().driverText(QStringLiteral("D2.0")).isEmpty())
        return false;
    const QString kind = type.toUpper();
    // The key assignment encoder knows no MACROS: its steps are a MACRO's.
    QString fragment = KeyAssignmentEncoders::encodeKeyAssignment(translation(), deviceKey,
                                                                kind == kLongMacro ? kMacro : type, task);
    if (kind == kMacro || kind == kLongMacro) {
        const QStringList steps = nonEmptyParts(fragment, QLatin1Char(','));
        const int n = steps.size();
        const qint64 slot = qint64(decimal(propertyIndex)) + decimal(profile) + kMacroSlotOffset;
        if (!isProperty(slot) || n > (kind == kMacro ? kMaxMacroBytes : kMaxLongMacroBytes)) {
            qDebug() << "DJF macro of" << n << "bytes in slot" << slot << "does not fit its record; not written";
            return false;
        }
        fragment = kind == kMacro ? QStringLiteral("0x04,%1,%2,0x00").arg(hex(slot), hex(n))
                                  : QStringLiteral("0x04,%1,%2,%3").arg(hex(slot), hex(n % 256), hex(n / 256));
        // A macro without steps is its record alone (n = 0).
        if (n > 0)
            fragment += QLatin1Char(',') + joined(steps);
    }
    if (fragment.isEmpty())
        return handler().device().writeProperty(deviceKey, propertyIndex, clearedKey(),
                                                QString::number(kClearedKeyBytes));
    const QString lead = fragment.left(4);
    qDebug() << "DJF assignment begins" << lead;
    const QString header = lead == kMouseFunction
                               ? QStringLiteral("0x01,0,0,0,0,0x00,0x00,0x00,0x00,0x00,0x00")
                               : QStringLiteral("0x01,%1,%2,0,0,0x00,0x00,0x00,0x00,0x00,0x00")
                                     .arg(playType, hexOfDecimal(playCount));
    return writeCommand(*this, deviceKey, propertyIndex, header + QLatin1Char(',') + fragment);
}
