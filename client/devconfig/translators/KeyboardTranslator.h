#pragma once
#include "client/devconfig/translators/DocumentTranslator.h"

#include <QString>

#include <memory>

class kb_handler;

// The translator of the keyboard "05AC024F" (the "D4.0" command set). It
// writes through the keyboard's library binding instead of Porthaven, in
// this order, each only when the document asks for it: the lighting (the
// per-key colours of a "LightUp" mode, else the mode with a fixed colour),
// the first key marked "set", the first key marked "delete". Nothing is
// read back and nothing is sent to the page.
//
// Numbers are decimal texts and colours RRGGBB; a missing or unreadable one
// counts as 0. Per-key colours name keys 0..125; others are skipped.
class KeyboardTranslator : public DocumentTranslator
{
public:
    // `keyboard`: the binding written through; null writes nothing.
    KeyboardTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver,
                       kb_handler *keyboard);

    // Translates `xml`; a document that does not parse writes nothing.
    void run(const QString &xml);

    // Keys of one per-key colour plane.
    static constexpr int kPlaneKeys = 126;
    // Every lighting mode but "LightUp" is written with this colour.
    static constexpr unsigned char kFixedColour[3] = {0xFF, 0xEA, 0x7B};

private:
    void writeLighting();
    void writeKeyColours(const pugi::xml_node &mode);
    void writeAssignedKey();
    void writeDeletedKey();

    kb_handler *m_keyboard;
    QString m_encoderKey; // the device key as the encoder takes it (lower case)
};
