/*
 * Binds the receiver's library per instance and drives it with two kinds of call: SetKeyMatrix for
 * one key assignment at a time, and SetConfig with a whole MouseConfig record for DPI and
 * lighting. Each config operation builds its record on the stack by clearing it, filling in
 * defaultConfig's values and then overwriting only the part it changes, so every send carries a
 * complete record. The record builders are static, so records can be checked without a library.
 * SetConfig is not required by bindLibrary; each sending call checks it.
 */
#include "client/devices/ms_handler.h"

#include "platform/Sleeper.h"

#include <QStringList>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

using namespace ravelink;

namespace {

constexpr int kKeyMatrixPause = 40; // ms before every SetKeyMatrix

int attributeInt(const pugi::xml_node &node, const char *name)
{
    return QString::fromUtf8(node.attribute(name).value()).toInt(); // 0 when absent or no number
}

bool validMode(int mode)
{
    // Valid modes index c.lighting, from 0 up to kLightingEntries - 1.
    return mode >= 0 && mode < kLightingEntries;
}

} // namespace

ms_handler::ms_handler(QObject *, QObject *parent) : ms_handler(DeviceSettings(), parent) {}

ms_handler::ms_handler(const DeviceSettings &settings, QObject *parent)
    : QObject(parent), m_library(kExportNames, ExportCount), m_libraryName(settings.ravelink),
      m_window(settings.windowHandle), m_sleeper(settings.sleeper ? settings.sleeper : &Sleeper::system())
{
}

ms_handler::~ms_handler()
{
    // Runs whenever a bind found UnInitDevice, whether or not init was called or InitDevice
    // succeeded.
    if (auto f = m_library.get<UnInitDevice_t>(UnInitDevice))
        f();
}

bool ms_handler::bindLibrary()
{
    if (!m_library.bind(m_libraryName))
        return false;
    // SetConfig is not required here; each config operation checks it itself before sending.
    return m_library.entry(InitDevice) && m_library.entry(UnInitDevice)
        && m_library.entry(SetKeyMatrix) && m_library.entry(SetHardwareInfo);
}

bool ms_handler::init()
{
    if (!bindLibrary())
        return false;
    // Unchecked: bindLibrary has just confirmed that SetHardwareInfo and InitDevice are present.
    m_library.get<SetHardwareInfo_t>(SetHardwareInfo)(0x258A, 0x002E, 0x002F, kModelCode, nullptr);
    const devlib::WindowHandle window = m_window ? m_window() : devlib::WindowHandle(0);
    return m_library.get<InitDevice_t>(InitDevice)(window) != 0;
}

bool ms_handler::keyCode(const QString &typeText, const QString &value, std::uint32_t *code)
{
    const QString type = typeText.toUpper();
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Only the low byte of the number is kept, and a text that is no number in that base gives 0.
    auto byte = [](const QString &text, int base) { return std::uint32_t(text.toInt(nullptr, base)) & 0xFF; };
    *code = 0;
    if (type == QLatin1String("MOUSE") || type == QLatin1String("MEDIA")) {
        if (parts.size() < 2)
            return false;
        *code = byte(parts.at(1), 16) << 8 | (type == QLatin1String("MOUSE") ? 0x11 : 0x22);
    } else if (type == QLatin1String("HOTKEY") || type == QLatin1String("KEYBOARD")) {
        if (parts.size() < 3)
            return false;
        // The hot-key record writes the HID usage and the modifier mask in
        // hexadecimal ("0A" for G, "a" for Shift+Win), as the other rows do.
        *code = byte(parts.at(2), 16) << 16 | byte(parts.at(1), 16) << 8 | 0x21;
    } else if (type == QLatin1String("MACRO")) {
        *code = 0x00010002;
    }
    // A type that matches no branch keeps entry 0 and is accepted.
    return true;
}

bool ms_handler::setKeyMatrix(const QString &type, int position, const QString &value)
{
    if (value.isEmpty() || position < 0 || position >= devlib::kKeyCount)
        return false;
    auto f = m_library.get<SetKeyMatrix_t>(SetKeyMatrix);
    if (!f)
        return false;
    // The array and the macro buffers lie back to back, as Ravelink expects.
    struct {
        std::uint32_t keys[devlib::kKeyCount];
        std::uint8_t macros[kMacroBufferCount * kMacroBufferSize];
    } block;
    // Clearing the whole struct leaves every other key entry and all macro buffers 0, so only one
    // assignment is sent.
    std::memset(&block, 0, sizeof block);
    if (!keyCode(type, value, &block.keys[position]))
        return false;
    m_sleeper->pause(kKeyMatrixPause);
    f(block.keys, block.macros); // Ravelink's answer is not passed on
    return true;
}

int ms_handler::dpiIndex(int dpi)
{
    // 1200 gives 11 and 16000 gives 159; 50 and 16001 give -1.
    return dpi >= 100 && dpi <= 16000 ? dpi / 100 - 1 : -1;
}

int ms_handler::modeColourCount(int modeCode)
{
    // Modes 3 and 6 use seven colours, mode 7 two, mode 2 one, and every other mode code none.
    switch (modeCode) {
    case 2: return 1;
    case 3: return 7;
    case 6: return 7;
    case 7: return 2;
    default: return 0;
    }
}

void ms_handler::defaultConfig(MouseConfig &c)
{
    static const std::uint32_t colours[kColourWords] = {
        0xFF0000, 0x00FF00, 0xFF0000, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0xFFFFFF, 0x0080FF};
    c.selectedLighting = 2;
    // Every entry gets the same colour list; its mode code is its index, so entry k holds
    // modeColourCount(k) colours.
    for (int k = 0; k < kLightingEntries; ++k) {
        LightingEntry &e = c.lighting[k];
        e.modeCode = k;
        e.lowNibble = 3;
        e.highNibble = 4;
        e.flag = 0;
        std::memcpy(e.colours, colours, sizeof colours);
        e.colourCount = modeColourCount(k);
    }
    c.currentDpiStage = 1;
    static const struct { int dpi; std::uint32_t colour; } stages[] = {
        {1200, 0x0000FF}, {2000, 0xFF0000}, {4000, 0x00FF00}, {5000, 0xFF00FF}};
    // The four stages become indices 11, 19, 39 and 49, each used for both x and y.
    for (int j = 0; j < 4; ++j)
        c.dpi[j] = {dpiIndex(stages[j].dpi), dpiIndex(stages[j].dpi), stages[j].colour};
    c.dpiStageCount = 4;
    c.separateXY = 0;
    c.reportRate = 0x500;
}

bool ms_handler::sendConfig(const MouseConfig &config)
{
    auto f = m_library.get<SetConfig_t>(SetConfig);
    return f && f(&config) != 0;
}

void ms_handler::dpiConfig(const pugi::xml_node &dpi, MouseConfig &c)
{
    // Clearing first zeroes every field that defaultConfig leaves alone.
    std::memset(&c, 0, sizeof c);
    defaultConfig(c);
    // The library packs `count` stages from the record's ten: a larger count
    // would have it read past them.
    c.dpiStageCount = std::clamp(attributeInt(dpi, "count"), 0, kDpiStages);
    // The current stage is one of those written (stage 0 when none is): the
    // receiver gets it as a 4-bit number, stage + 1.
    c.currentDpiStage = std::clamp(attributeInt(dpi, "current"), 0, std::max(c.dpiStageCount - 1, 0));
    // With count 3 and current 5, the current stage above becomes 2. Only element children take a
    // stage, in order; each stage keeps its default colour, and a missing x or y gives index -1.
    int i = 0;
    for (pugi::xml_node child = dpi.first_child(); child && i < kDpiStages; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        c.dpi[i].x = dpiIndex(attributeInt(child, "x"));
        c.dpi[i].y = dpiIndex(attributeInt(child, "y"));
        ++i;
    }
}

bool ms_handler::setDpiConfig(const pugi::xml_node &dpi)
{
    MouseConfig config;
    dpiConfig(dpi, config);
    // False when SetConfig is not bound or answers 0.
    return sendConfig(config);
}

bool ms_handler::staticColourConfig(int mode, int value, std::uint8_t c1, std::uint8_t c2,
                                    std::uint8_t c3, MouseConfig &c)
{
    std::memset(&c, 0, sizeof c);
    defaultConfig(c);
    // An invalid mode still leaves the default record in `c`.
    if (!validMode(mode))
        return false;
    // A lighting entry takes the bytes (c1, c3, c2), a DPI stage (c3, c1, c2),
    // each from the low byte up.
    const std::uint32_t lighting = std::uint32_t(c1) | std::uint32_t(c3) << 8 | std::uint32_t(c2) << 16;
    // With c1 0x11, c2 0x22 and c3 0x33, the lighting word is 0x223311 and the stage word is
    // 0x221133.
    const std::uint32_t stage = std::uint32_t(c3) | std::uint32_t(c1) << 8 | std::uint32_t(c2) << 16;
    c.selectedLighting = mode;
    // Every entry takes the colour, not only the selected one; only the selected entry's high
    // nibble takes `value`, and the others get 4.
    for (int k = 0; k < kLightingEntries; ++k) {
        LightingEntry &e = c.lighting[k];
        for (auto &w : e.colours)
            w = lighting;
        e.lowNibble = 3;
        e.highNibble = k == mode ? value : 4;
    }
    c.currentDpiStage = 3;
    c.dpiStageCount = 4;
    static const int dpis[4] = {1200, 2000, 4000, 2000};
    // Stages 1200, 2000, 4000 and 2000 give indices 11, 19, 39 and 19, and current stage 3 is the
    // last of them.
    for (int j = 0; j < 4; ++j)
        c.dpi[j] = {dpiIndex(dpis[j]), dpiIndex(dpis[j]), stage};
    return true;
}

bool ms_handler::setStaticColour(int mode, int value, int, int, std::uint8_t c1, std::uint8_t c2,
                                 std::uint8_t c3)
{
    MouseConfig config;
    // SetConfig is checked here so that an unbound export reports false, since the answer of the
    // send below is dropped.
    if (!staticColourConfig(mode, value, c1, c2, c3, config) || !m_library.entry(SetConfig))
        return false;
    sendConfig(config); // reported true whatever Ravelink answers
    return true;
}

bool ms_handler::lightModeConfig(int mode, int value, MouseConfig &c)
{
    std::memset(&c, 0, sizeof c);
    defaultConfig(c);
    if (!validMode(mode))
        return false;
    // Only the selection and that entry's high nibble differ from the defaults.
    c.selectedLighting = mode;
    c.lighting[mode].highNibble = value;
    return true;
}

bool ms_handler::setLightMode(int mode, int value, int, int, int, int, int)
{
    MouseConfig config;
    if (!lightModeConfig(mode, value, config) || !m_library.entry(SetConfig))
        return false;
    // True whenever the mode is valid and SetConfig is bound; the answer is dropped.
    sendConfig(config);
    return true;
}
