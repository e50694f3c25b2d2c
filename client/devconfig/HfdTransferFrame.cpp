/*
 * Cuts an area into 64-byte frames, each written as hex text separated by commas.
 */
#include "client/devconfig/HfdTransferFrame.h"

namespace HfdTransferFrame {

QStringList frames(const QByteArray &area)
{
    static const char digits[] = "0123456789abcdef";
    QStringList result;
    result.reserve((area.size() + kBytes - 1) / kBytes);
    for (int start = 0; start < area.size(); start += kBytes) {
        // The frame starts as 191 commas. Byte i then overwrites positions 3i and 3i+1, so 0xa5 at
        // i=0 gives "a5,".
        QString frame(kBytes * 3 - 1, QLatin1Char(','));
        QChar *out = frame.data();
        for (int i = 0; i < kBytes; ++i) {
            const int at = start + i;
            // Positions past the area's end pad with 0. A 70-byte area gives two frames, the
            // second holding 6 bytes and then 58 zeros.
            const auto byte = at < area.size() ? quint8(area.at(at)) : quint8(0);
            out[3 * i] = QLatin1Char(digits[byte >> 4]);
            out[3 * i + 1] = QLatin1Char(digits[byte & 0xf]);
        }
        result << frame;
    }
    return result;
}

} // namespace HfdTransferFrame
