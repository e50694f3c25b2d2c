#pragma once
#include "client/devconfig/translators/DocumentTranslator.h"

#include <QString>

#include <memory>

class ms_handler;

// The translator of the 2.4 GHz receiver and its mouse ("258A002E", the
// "D3.0" command set). It writes through the receiver's library binding
// instead of Porthaven, in this order, each only when the document asks for
// it: the lighting mode with its colour, the first key marked "set", the
// first key marked "delete", the DPI stages. Nothing is read back and
// nothing is sent to the page.
//
// Numbers are decimal texts and colours RRGGBB; a missing or unreadable one
// counts as 0. Values the binding cannot take (a mode outside its ten
// lighting entries, a key position outside its array) are refused there.
class DongleTranslator : public DocumentTranslator
{
public:
    // `receiver`: the binding written through; null writes nothing.
    DongleTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver,
                     ms_handler *receiver);

    // Translates `xml`; a document that does not parse writes nothing.
    void run(const QString &xml);

    // The lighting mode with a static colour.
    static constexpr int kStaticColourMode = 2;
    // The value the receiver's lighting entry is given with every mode (also
    // passed in the two places the binding ignores).
    static constexpr int kLightValue = 4;

private:
    void writeLighting();
    void writeAssignedKey();
    void writeDeletedKey();
    void writeDpi();

    ms_handler *m_receiver;
    QString m_encoderKey; // the device key as the encoder takes it (lower case)
};
