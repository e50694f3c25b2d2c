#include "client/devconfig/translators/HfdItems.h"

#include "client/devconfig/encoders/ByteText.h"
#include "client/devconfig/translators/HfdTranslator.h"

#include <QDebug>

#include <algorithm>
#include <iterator>

namespace {

// The last two bytes of the key area.
constexpr char kAreaEndLow = char(0xaa);
constexpr char kAreaEndHigh = 0x55;

// An entry number: a decimal text, a fraction dropped.
qint64 entryNumber(const char *text)
{
    // Plain digits, as documents write them, need no number parser.
    qint64 value = 0;
    int digits = 0;
    for (const char *at = text; *at; ++at, ++digits) {
        if (*at < '0' || *at > '9' || digits == 9)
            return ByteText::wholeDecimal(QString::fromUtf8(text));
        value = value * 10 + (*at - '0');
    }
    return digits ? value : 0;
}

} // namespace

namespace HfdItems {

QByteArray keyFunctionArea(Translation &translation, const pugi::xml_node &root)
{
    QByteArray area(kKeyAreaBytes, '\0');
    int skipped = 0;
    for (pugi::xml_node key = root.first_child(); key; key = key.next_sibling()) {
        const pugi::xml_node assignment = DocumentText::firstElement(key);
        if (key.type() != pugi::node_element || !*key.attribute("rc").value() || !assignment)
            continue;
        const char *rc = key.attribute("rc").value();
        const qint64 entry = entryNumber(rc);
        if (entry < 0 || entry >= kKeyEntries) {
            if (skipped++ == 0)
                qDebug() << "HFD key entry" << rc << "outside the key area; skipped";
            continue;
        }
        char record[kKeyEntryBytes] = {};
        // An incomplete record (unknown type, missing code) leaves the key
        // without a function rather than with a partial one.
        if (!keyRecord(translation, assignment, record))
            std::fill(std::begin(record), std::end(record), '\0');
        area.replace(int(entry) * kKeyEntryBytes, kKeyEntryBytes, record, kKeyEntryBytes);
    }
    if (skipped > 1)
        qDebug() << skipped << "HFD key entries outside the key area skipped";
    area[kKeyAreaBytes - 2] = kAreaEndLow;
    area[kKeyAreaBytes - 1] = kAreaEndHigh;
    return area;
}

Next keyFunctions(HfdTranslator &t)
{
    if (!t.select("/configuration/key[@action='set']") && !t.select("/configuration/key[@action='delete']")
        && !t.select("/configuration[@action='reset']"))
        return Next::GoOn;
    t.transaction().send(HfdTransaction::keyFunctions(t.profileByte()),
                         keyFunctionArea(t.translation(), t.select("/configuration")));
    return Next::GoOn;
}

Next power(HfdTranslator &t)
{
    if (!t.select("/configuration/key[@name='Power' and @action='set']"))
        return Next::GoOn;
    // Nobody is told the value; the debug log keeps it.
    qDebug() << "HFD power value" << t.transaction().requestPower();
    return Next::GoOn;
}

} // namespace HfdItems
