/*
 * Translates one keyboard configuration document into calls on kb_handler. run parses the XML and
 * stores the lower-case device key, then writes the lighting, the key marked "set" and the key
 * marked "delete", in that order. Lighting takes one of two paths: per-key colour planes for a
 * "LightUp" mode, or setLed with the mode number and the fixed colour. Key values come from
 * KeyboardAssignment, which may write the macro block itself before setKey is called.
 * device_data_handler::writeKeyboardDevice builds the translator with the "D4.0" driver index.
 */
#include "client/devconfig/translators/KeyboardTranslator.h"

#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devices/kb_handler.h"
#include "client/devconfig/translators/KeyboardAssignment.h"

#include <array>
#include <cstdint>

using ByteText::decimal;
using DocumentText::attribute;

namespace {

// Lighting modes are written with low and high value 5 and the mode's flag.
constexpr int kLedValue = 5;
// The flag argument passed to setLed for every non-LightUp mode.
constexpr int kLedFlag = 1;
// The per-key colours go to this lighting layer.
constexpr int kKeyColourLayer = 0;

} // namespace

KeyboardTranslator::KeyboardTranslator(device_data_handler &handler, std::shared_ptr<const DriverIndex> driver,
                                       kb_handler *keyboard)
    : DocumentTranslator(handler, std::move(driver)), m_keyboard(keyboard)
{
}

void KeyboardTranslator::run(const QString &xml)
{
    // Without a keyboard binding, no step runs and the document is not used.
    if (!load(xml) || !m_keyboard)
        return;
    // Stored before any write, because both key writes pass it to the encoder.
    m_encoderKey = deviceKey().toLower();
    writeLighting();
    writeAssignedKey();
    writeDeletedKey();
}

// A mode marked "set" or a reset changes the lighting; a reset takes the
// mode number of mode 0.
void KeyboardTranslator::writeLighting()
{
    const pugi::xml_node setMode = select("/configuration/light/mode[@action='set']");
    const bool reset = select("/configuration[@action='reset']");
    if (!setMode && !reset)
        return;
    // This check comes before the reset test, so a "LightUp" set mode takes the per-key path even
    // in a reset document.
    if (attribute(setMode, "name") == QLatin1String("LightUp")) {
        writeKeyColours(setMode);
        return;
    }
    // When the document is a reset, mode 0's LightMode key is used even if a mode is also marked
    // "set".
    const pugi::xml_node modeKey =
        reset ? select("/configuration/light/mode[@index=0]/key[@name='LightMode']")
              : select("/configuration/light/mode[@action='set']/key[@name='LightMode']");
    m_keyboard->setLed(decimal(attribute(modeKey, "value")), kLedValue, kLedValue, kLedFlag, kFixedColour[0],
                       kFixedColour[1], kFixedColour[2]);
}

// Every child element lights its key ("rc") in its colour ("rgb"); all
// other keys are dark.
void KeyboardTranslator::writeKeyColours(const pugi::xml_node &mode)
{
    // The planes start zeroed, so any key not named stays dark.
    std::array<std::uint8_t, kPlaneKeys> r{}, g{}, b{};
    for (pugi::xml_node key = mode.first_child(); key; key = key.next_sibling()) {
        if (key.type() != pugi::node_element)
            continue;
        const int index = decimal(attribute(key, "rc"));
        // For example, rc="126" is outside the 126-key plane and is skipped. A later child with
        // the same rc overwrites an earlier one.
        if (index < 0 || index >= kPlaneKeys)
            continue;
        const auto rgb = ByteText::colourBytes(attribute(key, "rgb"));
        r[std::size_t(index)] = rgb[0];
        g[std::size_t(index)] = rgb[1];
        b[std::size_t(index)] = rgb[2];
    }
    m_keyboard->setKeyColor(kKeyColourLayer, r.data(), g.data(), b.data());
}

void KeyboardTranslator::writeAssignedKey()
{
    const pugi::xml_node key = rootKey(nullptr, "set");
    if (!key)
        return;
    const pugi::xml_node assignment = DocumentText::firstElement(key);
    const QString type = attribute(assignment, "type");
    // setKey is still called when the encoder returns the empty text or U+0001 after writing a
    // macro.
    const QString value =
        KeyboardAssignment::encodeKeyboardAssignment(handler(), translation(), m_encoderKey, type, attribute(assignment, "task"));
    m_keyboard->setKey(type, decimal(attribute(key, "nc")), value);
}

// A deleted key gets the mouse function its "value" names.
void KeyboardTranslator::writeDeletedKey()
{
    const pugi::xml_node key = rootKey(nullptr, "delete");
    if (!key)
        return;
    const QString value = KeyboardAssignment::encodeKeyboardAssignment(handler(), translation(), m_encoderKey,
                                                             QStringLiteral("MOUSE"), attribute(key, "value"));
    // The key's "value" is passed as the task of a fixed "MOUSE" assignment.
    m_keyboard->setKey(QStringLiteral("MOUSE"), decimal(attribute(key, "nc")), value);
}

void device_data_handler::writeKeyboardDevice(const QString &xml)
{
    KeyboardTranslator translator(*this, driverIndex(QStringLiteral("D4.0")), keyboard());
    translator.run(xml);
}
