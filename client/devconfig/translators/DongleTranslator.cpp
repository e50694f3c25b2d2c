/*
 * Translates a configuration document into calls on a receiver object rather than property writes.
 * run parses the document, then tries lighting, an assigned key, a deleted key and DPI in that
 * order. Each step acts only when its marked node exists, so one document can trigger several
 * receiver calls. Key assignments are encoded with the lowercased device key. writeDongleDevice
 * builds a fresh translator over the "D3.0" driver index for each document.
 */
#include "client/devconfig/translators/DongleTranslator.h"

#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devices/ms_handler.h"
#include "client/devconfig/encoders/KeyAssignmentEncoders.h"

using ByteText::colourBytes;
using ByteText::decimal;
using DocumentText::attribute;

DongleTranslator::DongleTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver,
                                   ms_handler *receiver)
    : DocumentTranslator(handler, std::move(driver)), m_receiver(receiver)
{
}

void DongleTranslator::run(const QString &xml)
{
    // A null receiver stops the run after parsing, so the writers below never check it.
    if (!load(xml) || !m_receiver)
        return;
    // Must be set before the key writers, which hand it to the encoder.
    m_encoderKey = deviceKey().toLower();
    writeLighting();
    writeAssignedKey();
    writeDeletedKey();
    writeDpi();
}

// Only a mode marked "set" changes the lighting; a reset takes the values
// of mode 0 instead.
void DongleTranslator::writeLighting()
{
    if (!select("/configuration/light/mode[@action='set']"))
        return;
    // A reset still needs a mode marked "set" (checked above); it then takes the keys of mode
    // index 0 instead of the marked mode.
    const bool reset = select("/configuration[@action='reset']");
    const pugi::xml_node modeKey =
        reset ? select("/configuration/light/mode[@index=0]/key[@name='LightMode']")
              : select("/configuration/light/mode[@action='set']/key[@name='LightMode']");
    const pugi::xml_node rgbKey =
        reset ? select("/configuration/light/mode[@index=0]/key[@name='LightRGB']")
              : select("/configuration/light/mode[@action='set']/key[@name='LightRGB']");
    const int mode = decimal(attribute(modeKey, "value"));
    const auto rgb = colourBytes(attribute(rgbKey, "value"));
    // The static colour mode uses setStaticColour; every other mode uses setLightMode. Both pass
    // kLightValue three times before the colour bytes.
    if (mode == kStaticColourMode)
        m_receiver->setStaticColour(kStaticColourMode, kLightValue, kLightValue, kLightValue, rgb[0], rgb[1],
                                    rgb[2]);
    else
        m_receiver->setLightMode(mode, kLightValue, kLightValue, kLightValue, rgb[0], rgb[1], rgb[2]);
}

void DongleTranslator::writeAssignedKey()
{
    // Only the first root key with action "set" is written; any others are ignored.
    const pugi::xml_node key = rootKey(nullptr, "set");
    if (!key)
        return;
    // The key's first element child holds the assignment; its "type" selects the encoding and is
    // also passed to setKeyMatrix unchanged.
    const pugi::xml_node assignment = DocumentText::firstElement(key);
    const QString type = attribute(assignment, "type");
    const QString command = KeyAssignmentEncoders::encodeKeyAssignment(translation(), m_encoderKey, type,
                                                                      attribute(assignment, "task"));
    m_receiver->setKeyMatrix(type, decimal(attribute(key, "nc")), command);
}

// A deleted key gets the assignment its "value" names as a keyboard key,
// written as a mouse function.
void DongleTranslator::writeDeletedKey()
{
    const pugi::xml_node key = rootKey(nullptr, "delete");
    if (!key)
        return;
    const QString command = KeyAssignmentEncoders::encodeKeyAssignment(
        translation(), m_encoderKey, QStringLiteral("Keyboard"), attribute(key, "value"));
    // The record is encoded as a keyboard assignment but sent under the "MOUSE" type.
    m_receiver->setKeyMatrix(QStringLiteral("MOUSE"), decimal(attribute(key, "nc")), command);
}

void DongleTranslator::writeDpi()
{
    // The whole dpi element goes to the receiver, not only the changed key.
    if (select("/configuration/dpi/key[@action='set']"))
        m_receiver->setDpiConfig(select("/configuration/dpi"));
}

void device_data_handler::writeDongleDevice(const QString &xml)
{
    // The translator lives only for this call, so nothing carries over to the next document.
    DongleTranslator translator(*this, driverIndex(QStringLiteral("D3.0")), receiver());
    translator.run(xml);
}
