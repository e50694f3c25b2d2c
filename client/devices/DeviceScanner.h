#pragma once
#include "client/devices/DeviceMap.h"
#include "client/devices/DeviceTable.h"

#include <QRegularExpression>
#include <QStringList>

#include <functional>

// What the scan keeps between runs: the scan map (emptied at the start of
// every scan) and the PXW-XKB flag (0 at start, once 1 it stays 1).
struct ScanState
{
    DeviceRecords scanMap;
    int pxwXkbFlag = 0;

    // The state the program's scans share.
    static ScanState &processWide();
};

// Classifies the entries of a device table into device records by their
// interface paths. Seven rules, first match decides:
//   1 keyboard  "vid_05ac&pid_024f.*&mi_01" and the keyboard library comes up
//   2 receiver  "vid_258a&pid_002e.*&mi_01" and the receiver library comes up
//   3 HFD       "vid_0c45&pid_8075.*&mi_00"
//   4 a listed collection interface (collectionPatterns): the full record
//   5 "vid_248a&pid_2002&mi_00&col03" while the PXW-XKB flag is 1: skipped
//   6 "vid_248a&pid_2001.*&col03": skipped
//   7 any other collection interface, by vendor and product id, unless the
//     upper-cased path holds a text of the exclusion list.
// Patterns are case-sensitive and unanchored. The scanner holds only its
// compiled patterns; it is safe to share between threads.
class DeviceScanner
{
public:
    using LibraryInit = std::function<bool()>;

    // The scanner the program uses; patterns are compiled once.
    static const DeviceScanner &instance();
    DeviceScanner();

    // Adds the records of `table`'s entries (at most 127) to state.scanMap,
    // in table order; `keyboardInit` / `receiverInit` run once for every
    // entry whose path matches rule 1's / rule 2's pattern.
    void classify(const DeviceTable &table, ScanState &state, const LibraryInit &keyboardInit,
                  const LibraryInit &receiverInit) const;

    // The 232 rule 4 patterns, made from the vendor/product table.
    static QStringList collectionPatterns();
    static const QStringList &exclusionList();
    // Rule 7's key of `path` (upper-cased vendor and product id of the last
    // match of the generic expression); `collection` gets the text after
    // "&col", empty when the path has none (then the entry is skipped).
    static QString genericKey(const QString &path, QString *collection);
    // Rule 4's record of entry k.
    static QJsonObject fullRecord(const DeviceTable &table, int k, const QString &path);

private:
    bool classifyEntry(const DeviceTable &table, int k, ScanState &state,
                       const LibraryInit &keyboardInit, const LibraryInit &receiverInit) const;

    QRegularExpression m_keyboard;
    QRegularExpression m_receiver;
    QRegularExpression m_hfd;
    QRegularExpression m_collection; // the 232 patterns as one alternation
    QRegularExpression m_hidden2002;
    QRegularExpression m_hidden2001;
};
