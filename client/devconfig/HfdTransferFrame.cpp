#include "client/devconfig/HfdTransferFrame.h"

namespace HfdTransferFrame {

QStringList frames(const QStringList &area)
{
    QStringList result;
    result.reserve((area.size() + kBytes - 1) / kBytes);
    for (int start = 0; start < area.size(); start += kBytes) {
        QStringList frame = area.mid(start, kBytes);
        while (frame.size() < kBytes)
            frame << QStringLiteral("0x00");
        result << frame.join(QLatin1Char(','));
    }
    return result;
}

} // namespace HfdTransferFrame
