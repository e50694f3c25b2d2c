#include "client/devconfig/HfdTransaction.h"

#include "client/devconfig/HfdDevice.h"
#include "client/devconfig/HfdTransactionLocks.h"
#include "client/devconfig/HfdTransferFrame.h"
#include "client/devconfig/encoders/ByteText.h"
#include "platform/Sleeper.h"

namespace {

// The transfer index and reads of the end command and of the power request.
constexpr int kEndIndex = 2;
const char *const kEndIndexText = "2";
constexpr int kPowerIndex = 97;
constexpr int kPowerReadLength = 64;
constexpr int kPowerByte = 4;

} // namespace

HfdTransaction::HfdTransaction(HfdDevice &device, HfdTransactionLocks &locks, Sleeper &sleeper,
                               const QString &deviceKey)
    : m_device(device), m_locks(locks), m_sleeper(sleeper), m_key(deviceKey)
{
}

void HfdTransaction::send(const Area &area, const QByteArray &bytes)
{
    const QStringList frames = HfdTransferFrame::frames(bytes);
    HfdTransactionLocks::Guard guard(m_locks, m_key);
    m_device.writeStartTr(m_key, QLatin1String(area.startIndex), area.firstByte, QLatin1String(area.count));
    m_sleeper.pause(kStartPause);
    m_device.readHFDData(m_key, QString::fromLatin1(area.startIndex).toInt(), area.startReadLength);
    if (area.pauseAfterStartRead > 0)
        m_sleeper.pause(area.pauseAfterStartRead);
    for (const QString &frame : frames) {
        m_device.writeHFDData(m_key, QLatin1String(area.frameIndex), frame, HfdTransferFrame::lengthText());
        m_sleeper.pause(kFramePause);
    }
    m_sleeper.pause(kBeforeEndPause);
    m_device.writeStartTr(m_key, QLatin1String(kEndIndexText), QLatin1String(area.endByte), QStringLiteral("0"));
    m_sleeper.pause(kAfterEndPause);
    m_device.readHFDData(m_key, kEndIndex, area.endReadLength);
    if (area.closingIndex)
        m_device.writeStartTr(m_key, QLatin1String(area.closingIndex), QStringLiteral("0x00"), QStringLiteral("0"));
}

int HfdTransaction::requestPower()
{
    HfdTransactionLocks::Guard guard(m_locks, m_key);
    // The start command's byte text is empty: the byte 0x00, with length 64.
    m_device.writeStartTr(m_key, QString::number(kPowerIndex), QString(), QString::number(kPowerReadLength));
    const QStringList answer = m_device.readHFDData(m_key, kPowerIndex, kPowerReadLength).split(QLatin1Char(','));
    return answer.size() > kPowerByte ? ByteText::byteValue(answer.at(kPowerByte)) : -1;
}

HfdTransaction::Area HfdTransaction::perKeyColours()
{
    return {"19", QStringLiteral("0x81"), "9", 576, 0, "19", "0x81", 0, nullptr};
}

HfdTransaction::Area HfdTransaction::lightingModes(const QString &profile)
{
    return {"19", profile, "6", 384, 0, "19", "0x00", 0, "240"};
}

// The frames of the key area go with index 11 while its start command
// names 17.
HfdTransaction::Area HfdTransaction::keyFunctions(const QString &profile)
{
    return {"17", profile, "10", 10, 0, "11", "0x00", 0, "24"};
}

// The count names nine frames whatever the list's size; the device wants a
// further pause after the start read.
HfdTransaction::Area HfdTransaction::macroList()
{
    return {"21", QStringLiteral("0x00"), "9", 1, 10, "19", "0x00", 1, nullptr};
}
