#pragma once
#include "client/devconfig/translators/DocumentTranslator.h"

#include <QString>

#include <array>
#include <cstdint>

class kb_handler;
class ms_handler;

// The translator of the SYNC document: one lighting colour or effect for
// several devices at once. Every child element of "/configuration/devices"
// names a device by its device key ("version") with a sync value and an
// RRGGBB colour; the receiver and the keyboard are lit through their
// library bindings (see the table in the source), every other device and
// every sync value of 0 or below is left alone. Nothing is read back and
// nothing is sent to the page.
class SyncLightingTranslator : public DocumentTranslator
{
public:
    // Either binding may be null: its devices are then left alone.
    SyncLightingTranslator(device_data_handler &handler, kb_handler *keyboard, ms_handler *receiver);

    // Translates `xml`; a document that does not parse writes nothing.
    void run(const QString &xml);

private:
    using Colour = std::array<std::uint8_t, 3>;
    void lightReceiver(int sync, const Colour &rgb);
    void lightKeyboard(int sync, const Colour &rgb);

    kb_handler *m_keyboard;
    ms_handler *m_receiver;
};
