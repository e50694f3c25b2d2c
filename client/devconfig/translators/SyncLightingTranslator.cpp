#include "client/devconfig/translators/SyncLightingTranslator.h"

#include "client/devconfig/DriverIndex.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/ByteText.h"
#include "client/devices/DeviceKeys.h"
#include "client/devices/kb_handler.h"
#include "client/devices/ms_handler.h"

using DocumentText::attribute;

namespace {

// The sync value that asks for a static colour; larger ones name effects.
constexpr int kStaticSync = 1;

// Receiver: a static colour is lighting mode 2, sync 2 is mode 3 and any
// larger sync value is that mode. Every mode gets the value 4.
constexpr int kReceiverStaticMode = 2;
constexpr int kReceiverSync2Mode = 3;
constexpr int kReceiverValue = 4;

// Keyboard: a static colour is mode 1 without the mode's flag; sync 4 is
// mode 17 and any other sync value that mode, both with the flag. Low and
// high values are 5.
constexpr int kKeyboardStaticMode = 1;
constexpr int kKeyboardSync4Mode = 17;
constexpr int kKeyboardValue = 5;

} // namespace

SyncLightingTranslator::SyncLightingTranslator(device_data_handler &handler, kb_handler *keyboard,
                                               ms_handler *receiver)
    : DocumentTranslator(handler, DriverIndex::empty()), m_keyboard(keyboard), m_receiver(receiver)
{
}

void SyncLightingTranslator::run(const QString &xml)
{
    if (!load(xml))
        return;
    // Every child element counts, whatever its name.
    const pugi::xml_node devices = select("/configuration/devices");
    for (pugi::xml_node device = devices.first_child(); device; device = device.next_sibling()) {
        if (device.type() != pugi::node_element)
            continue;
        const QString version = attribute(device, "version");
        const int sync = ByteText::decimal(attribute(device, "sync"));
        if (sync <= 0)
            continue;
        const Colour rgb = ByteText::colourBytes(attribute(device, "rgb"));
        if (version == DeviceKeys::kReceiver)
            lightReceiver(sync, rgb);
        else if (version == DeviceKeys::kKeyboard)
            lightKeyboard(sync, rgb);
    }
}

// A static colour goes with its second and third byte swapped (RR, BB, GG);
// effects take RR, GG, BB.
void SyncLightingTranslator::lightReceiver(int sync, const Colour &rgb)
{
    if (!m_receiver)
        return;
    if (sync == kStaticSync) {
        m_receiver->setStaticColour(kReceiverStaticMode, kReceiverValue, kReceiverValue, kReceiverValue, rgb[0],
                                    rgb[2], rgb[1]);
        return;
    }
    const int mode = sync == 2 ? kReceiverSync2Mode : sync;
    m_receiver->setLightMode(mode, kReceiverValue, kReceiverValue, kReceiverValue, rgb[0], rgb[1], rgb[2]);
}

void SyncLightingTranslator::lightKeyboard(int sync, const Colour &rgb)
{
    if (!m_keyboard)
        return;
    if (sync == kStaticSync) {
        m_keyboard->setLed(kKeyboardStaticMode, kKeyboardValue, kKeyboardValue, 0, rgb[0], rgb[2], rgb[1]);
        return;
    }
    const int mode = sync == 4 ? kKeyboardSync4Mode : sync;
    m_keyboard->setLed(mode, kKeyboardValue, kKeyboardValue, 1, rgb[0], rgb[1], rgb[2]);
}

void device_data_handler::writeSyncLighting(const QString &xml)
{
    SyncLightingTranslator translator(*this, keyboard(), receiver());
    translator.run(xml);
}
