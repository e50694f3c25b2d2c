#pragma once
#include "client/devconfig/HfdTransaction.h"
#include "client/devconfig/translators/DocumentTranslator.h"

#include <QString>

#include <memory>

class device_data_handler;

// The translator of the HFD device: one configuration document becomes
// transfer transactions ("D4.0" command set). It writes the lighting area
// (a table of lighting modes, or per-key colours which end the run), then
// the whole key-function area, asks for the power value, answers the page
// with the received text minus its action attributes and emits the
// handler's result signal (always false: write results are not collected).
//
// Every call names the device key in lower case, as the device map lists
// the device; each transaction holds the device's transaction lock (see
// HfdTransactionLocks). Waits go through the handler's sleeper.
class HfdTranslator : public DocumentTranslator
{
public:
    HfdTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver);

    // Translates `xml`; a document that does not parse writes, sends and
    // emits nothing.
    void run(const QString &xml);

    // The current profile as the start command's byte text (valid after load).
    const QString &profileByte() const { return m_profile; }
    // A transaction with this translation's device.
    HfdTransaction transaction();

private:
    QString m_profile;
};
