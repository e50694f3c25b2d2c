#pragma once
#include <QByteArray>
#include <QString>

class HfdDevice;
class HfdTransactionLocks;
class Sleeper;

// One transfer transaction with one device: a start command and its read,
// the area as 64-byte frames, an end command and its read, and where the
// area names one a closing command. Every call carries the device key given
// to the constructor; results and read answers are not examined (the device
// gives no answer worth acting on, and a failed frame does not stop the
// rest). The pauses between the calls go through `sleeper`.
//
// Each send holds the device's transaction lock from the start command to
// the last call, so transactions for one device never interleave.
class HfdTransaction
{
public:
    // How an area is opened, written and closed.
    struct Area
    {
        const char *startIndex;
        QString firstByte;   // the start command's byte text
        const char *count;   // the start command's length text
        int startReadLength; // bytes read after the start command
        int pauseAfterStartRead; // 0: none
        const char *frameIndex;
        const char *endByte;
        int endReadLength;
        const char *closingIndex; // null: no closing command
    };

    static constexpr int kStartPause = 10;
    static constexpr int kFramePause = 10;
    static constexpr int kBeforeEndPause = 10;
    static constexpr int kAfterEndPause = 30;

    HfdTransaction(HfdDevice &device, HfdTransactionLocks &locks, Sleeper &sleeper, const QString &deviceKey);

    // Sends `bytes` as `area` in one transaction.
    void send(const Area &area, const QByteArray &bytes);
    // The power request: start command 97 with length 64 and at once its
    // 64-byte read; returns byte 4 of the answer, -1 when none came.
    int requestPower();

    // The areas of the translator and the upload. `profile` is the start
    // command's byte text of the areas that name the current profile.
    static Area perKeyColours();
    static Area lightingModes(const QString &profile);
    static Area keyFunctions(const QString &profile);
    static Area macroList();

private:
    HfdDevice &m_device;
    HfdTransactionLocks &m_locks;
    Sleeper &m_sleeper;
    QString m_key;
};
