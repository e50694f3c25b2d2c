/*
 * Turns a device table into device records keyed by interface path, trying the seven rules in
 * order. The constructor compiles each rule's expression once, folding the 232 listed collection
 * patterns into one alternation. classify walks the entries, and classifyEntry applies the rules
 * and writes into the caller's ScanState. The PXW-XKB flag that a rule 4 record sets carries into
 * later entries and later scans, so rule 5 depends on table order.
 */
#include "client/devices/DeviceScanner.h"

#include "client/devices/DeviceKeys.h"

#include <QRegExp>

#include <algorithm>

namespace {


// Collection interfaces listed with the full record: vendor id, product ids,
// collection suffix.
struct CollectionFamily
{
    const char *vendor;
    QStringList products;
    const char *suffix;
};

// Returns the decimal numbers from `from` to `to` inclusive as text, leaving out those in
// `except`. For example, decimalIds(3000, 3200, {3006}) gives 200 ids: 3000 to 3200 without 3006.
QStringList decimalIds(int from, int to, QList<int> except)
{
    QStringList ids;
    for (int id = from; id <= to; ++id) {
        if (!except.contains(id))
            ids << QString::number(id);
    }
    return ids;
}

QList<CollectionFamily> collectionFamilies()
{
    // The product ids per row add up to 5+3+1+1+1+1+1+19+200 = 232, the count of rule 4 patterns.
    return {
        {"258a", {"0012", "0013", "0014", "001a", "0090"}, "col02"},
        {"248a", {"1001", "2001", "2002"}, "col02"},
        {"248a", {"5b49"}, "col01"},
        {"4c4a", {"4255"}, "col02"},
        {"05ac", {"024f"}, "col02"},
        {"093f", {"2457"}, "col02"},
        {"1c4f", {"ee88"}, "col02"},
        {"276d", {"2238", "2239", "223a", "223b", "2242", "2243", "2244", "2245", "224b", "224c",
                  "224d", "224e", "2250", "2256", "2257", "6000", "6040", "7012", "7014"}, "col02"},
        // Decimal-digit ids only: 300a and the like are not listed.
        {"1956", decimalIds(3000, 3200, {3006}), "col02"},
    };
}

QString text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace

// This is a function-local static, built on the first call and shared by every later caller.
ScanState &ScanState::processWide()
{
    static ScanState state;
    return state;
}

QStringList DeviceScanner::collectionPatterns()
{
    QStringList patterns;
    for (const CollectionFamily &family : collectionFamilies()) {
        for (const QString &product : family.products)
            patterns << QStringLiteral("vid_%1&pid_%2.*&%3")
                            .arg(QLatin1String(family.vendor), product, QLatin1String(family.suffix));
    }
    return patterns;
}

const QStringList &DeviceScanner::exclusionList()
{
    // These are compared as substrings of the upper-cased path, so they are written in upper case.
    // Any one hit skips the entry under rule 7.
    static const QStringList list = {
        QStringLiteral("VELMORANDVD"),       QStringLiteral("VID_258A&PID_0012"),
        QStringLiteral("VID_258A&PID_0013"), QStringLiteral("VID_258A&PID_0014"),
        QStringLiteral("VID_258A&PID_0015"), QStringLiteral("VID_258A&PID_0016"),
        QStringLiteral("VID_258A&PID_0017"), QStringLiteral("VID_258A&PID_001A"),
        QStringLiteral("VID_258A&PID_0090")};
    return list;
}

const DeviceScanner &DeviceScanner::instance()
{
    static const DeviceScanner scanner;
    return scanner;
}

DeviceScanner::DeviceScanner()
    : m_keyboard(QStringLiteral("vid_05ac&pid_024f.*&mi_01")),
      m_receiver(QStringLiteral("vid_258a&pid_002e.*&mi_01")),
      m_hfd(QStringLiteral("vid_0c45&pid_8075.*&mi_00")),
      m_hidden2002(QStringLiteral("vid_248a&pid_2002&mi_00&col03")),
      m_hidden2001(QStringLiteral("vid_248a&pid_2001.*&col03"))
{
    // One alternation matches exactly when one of its patterns does; which
    // one does not matter, they all lead to the same record.
    QStringList alternatives;
    for (const QString &pattern : collectionPatterns())
        alternatives << QStringLiteral("(?:%1)").arg(pattern);
    m_collection.setPattern(alternatives.join(QLatin1Char('|')));
    // optimize compiles each expression here in the constructor rather than at its first match.
    for (QRegularExpression *re : {&m_keyboard, &m_receiver, &m_hfd, &m_collection,
                                   &m_hidden2002, &m_hidden2001})
        re->optimize();
}

QString DeviceScanner::genericKey(const QString &path, QString *collection)
{
    // Greedy ".*": group 3 is what follows the last "&col" of a match. The
    // search goes on after each match; the last match counts.
    QRegExp generic(QStringLiteral("vid_([^&#]*)&pid_([^&#]*).*&col([^&#]*)"), Qt::CaseSensitive,
                    QRegExp::RegExp);
    QString key;
    collection->clear();
    int position = 0;
    // Example: for hid#vid_1234&pid_abcd&mi_02&col01#7&x, the single match gives key 1234ABCD and
    // collection 01. A path with no "&col" after its ids never matches, which leaves both empty.
    while ((position = generic.indexIn(path, position)) != -1) {
        key = (generic.cap(1) + generic.cap(2)).toUpper();
        *collection = generic.cap(3);
        // Advancing by at least one character keeps the search moving even after an empty match.
        position += std::max(1, generic.matchedLength());
    }
    return key;
}

QJsonObject DeviceScanner::fullRecord(const DeviceTable &table, int k, const QString &path)
{
    using namespace porthaven;
    QJsonObject record;
    // A version that reads as 0 (or as no number) is left empty. The text
    // is converted up to its NUL: the padding NULs of a shorter version
    // would make every such version fail to convert.
    const QByteArray version = table.versionText(k);
    // Example: "1.2" stays "1.2", while "0.0", or text that is not a number, converts to 0 and is
    // stored empty.
    record.insert(QStringLiteral("BluetoothVersion"), version.toFloat() == 0.0f ? QString() : text(version));
    record.insert(QStringLiteral("DevicePath"), path);
    record.insert(QStringLiteral("Sn"), text(table.serialText(k)));
    // Version takes model bytes 0 to 13 and LastVersionNum takes bytes 15 and 16, so byte 14 goes
    // into neither. Each piece ends early at a NUL.
    record.insert(QStringLiteral("Version"), text(table.modelBytes(k, 0, 14)));
    record.insert(QStringLiteral("ProfileCount"), QStringLiteral("4"));
    record.insert(QStringLiteral("Battery"), QString::number(table.battery(k)));
    record.insert(QStringLiteral("ConnectStatus"), QString::number(table.connectStatus(k)));
    record.insert(QStringLiteral("LastVersionNum"), text(table.modelBytes(k, 15, 17)));
    return record;
}

void DeviceScanner::classify(const DeviceTable &table, ScanState &state,
                             const LibraryInit &keyboardInit, const LibraryInit &receiverInit) const
{
    const int n = table.count(); // at most 127 whatever the count field says
    for (int k = 0; k < n; ++k)
        classifyEntry(table, k, state, keyboardInit, receiverInit);
}

bool DeviceScanner::classifyEntry(const DeviceTable &table, int k, ScanState &state,
                                  const LibraryInit &keyboardInit,
                                  const LibraryInit &receiverInit) const
{
    const QString path = table.path(k);
    // Rules 1 to 3 record only the path, keyed by a fixed device key that also serves as the
    // Version.
    auto pathRecord = [&](const QString &key) {
        QJsonObject record;
        record.insert(QStringLiteral("DevicePath"), path);
        record.insert(QStringLiteral("Version"), key);
        state.scanMap.insert(key, record);
        return true;
    };

    // Rules 1 and 2: when the library does not come up the entry goes on.
    if (m_keyboard.match(path).hasMatch() && keyboardInit && keyboardInit())
        return pathRecord(DeviceKeys::kKeyboard);
    if (m_receiver.match(path).hasMatch() && receiverInit && receiverInit())
        return pathRecord(DeviceKeys::kReceiver);
    if (m_hfd.match(path).hasMatch())
        return pathRecord(DeviceKeys::kHfdListed);

    if (m_collection.match(path).hasMatch()) {
        // The key is the record's Version text rather than a fixed key, so two entries with the
        // same model text land on the same key.
        const QJsonObject record = fullRecord(table, k, path);
        const QString version = record.value(QStringLiteral("Version")).toString();
        state.scanMap.insert(version, record);
        // Setting the flag affects only entries after this one and later scans, since rule 5 reads
        // it.
        if (version == DeviceKeys::kPxwXkb)
            state.pxwXkbFlag = 1;
        return true;
    }

    if (state.pxwXkbFlag == 1 && m_hidden2002.match(path).hasMatch())
        return false;
    if (m_hidden2001.match(path).hasMatch())
        return false;

    const QString upper = path.toUpper();
    for (const QString &excluded : exclusionList()) {
        if (upper.contains(excluded))
            return false;
    }
    QString collection;
    const QString key = genericKey(path, &collection);
    // The entry is skipped when there is no text after "&col", or no generic match at all.
    if (collection.isEmpty())
        return false;
    // Rule 7 records carry only the Version key, without the path.
    QJsonObject record;
    record.insert(QStringLiteral("Version"), key);
    state.scanMap.insert(key, record);
    return true;
}
