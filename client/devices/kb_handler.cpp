/*
 * Binds the keyboard library through one shared DeviceLibrary per library name and turns key
 * assignments, colours, LED settings and macros into calls on its exports. Construction only
 * fetches the shared binding; bindLibrary loads it and checks the exports, and init then announces
 * the hardware and the window. Each later operation looks up its own export and does nothing when
 * it is missing. keyCode turns key texts into 32-bit entries before SetKey sends them.
 */
#include "client/devices/kb_handler.h"

#include "client/devices/DeviceLibrary.h"

#include <QStringList>

#include <map>
#include <memory>
#include <mutex>

using namespace keyvarn;

namespace {

// The process-wide binding of one library name: created on first use and
// kept until the process ends (the library is never unloaded).
DeviceLibrary &sharedBinding(const QString &baseName)
{
    // The mutex guards only the map; the first lookup of a name inserts an empty pointer, which is
    // filled below, so every later call with that name gets the same object.
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<DeviceLibrary>> bindings;
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<DeviceLibrary> &binding = bindings[baseName];
    if (!binding)
        binding = std::make_unique<DeviceLibrary>(kExportNames, ExportCount);
    return *binding;
}

std::uint32_t modifierBits(int virtualKey)
{
    switch (virtualKey) {
    case 16: return 0x02; // Shift
    case 17: return 0x01; // Ctrl
    case 18: return 0x04; // Alt
    case 91: return 0x08; // left Windows key
    // Other virtual keys add no modifier bit.
    default: return 0;
    }
}

} // namespace

kb_handler::kb_handler(QObject *, QObject *parent) : kb_handler(DeviceSettings(), parent) {}

kb_handler::kb_handler(const DeviceSettings &settings, QObject *parent)
    : QObject(parent), m_libraryName(settings.keyvarn), m_binding(sharedBinding(settings.keyvarn)),
      m_window(settings.windowHandle)
{
}

kb_handler::~kb_handler()
{
    if (!m_bound)
        return;
    if (auto f = m_binding.get<UnInitDevice_t>(UnInitDevice))
        f();
}

bool kb_handler::bindLibrary()
{
    if (!m_binding.bind(m_libraryName))
        return false;
    // Set before the exports are checked, so an instance whose library loaded but lacks an export
    // still calls UnInitDevice on destruction when that export exists.
    m_bound = true;
    for (int i = 0; i < ExportCount; ++i) {
        if (i != SetDebug && !m_binding.entry(i))
            return false;
    }
    return true;
}

bool kb_handler::init()
{
    if (!bindLibrary())
        return false;
    // Called without a check: bindLibrary has just confirmed every export but SetDebug.
    m_binding.get<SetHardwareInfo_t>(SetHardwareInfo)(0x05AC, 0x024F);
    const devlib::WindowHandle window = m_window ? m_window() : devlib::WindowHandle(0);
    return m_binding.get<InitDevice_t>(InitDevice)(window) != 0;
}

bool kb_handler::keyCode(const QString &typeText, const QString &value, std::uint32_t *code)
{
    const QString type = typeText.toUpper();
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    *code = 0;
    // The whole value is read as one hexadecimal number, so "1F" gives 0x1F while a text with a
    // comma in it gives 0.
    if (type == QLatin1String("MOUSE")) {
        *code = value.toUInt(nullptr, 16); // 0 when it is no number
    } else if (type == QLatin1String("HOTKEY") || type == QLatin1String("KEYBOARD")) {
        if (parts.size() < 3)
            return false;
        // For "KEYBOARD" with "x,16,65", key 65 is 0x41 and code 16 gives Shift 0x02, so the entry
        // is 0x41 << 16 | 0x02 << 8 = 0x410200.
        const std::uint32_t key = std::uint32_t(parts.at(2).toInt()) & 0xFF;
        *code = key << 16 | modifierBits(parts.at(1).toInt()) << 8;
    } else if (type == QLatin1String("MEDIA")) {
        if (parts.size() < 2)
            return false;
        *code = (std::uint32_t(parts.at(1).toInt(nullptr, 16)) & 0xFF) << 16 | 1;
    } else if (type == QLatin1String("MACRO")) {
        *code = 0x00010002;
    }
    // A type that matches no branch keeps entry 0 and is still accepted.
    return true;
}

bool kb_handler::setKey(const QString &type, int position, const QString &value)
{
    if (value.isEmpty() || position < 0 || position >= devlib::kKeyCount)
        return false;
    auto f = m_binding.get<SetKey_t>(SetKey);
    if (!f)
        return false;
    // Every other position stays 0, so each call sends the whole array with a single assignment in
    // it.
    KeyArray keys{};
    if (!keyCode(type, value, &keys[size_t(position)]))
        return false;
    f(keys.data(), devlib::kKeyArrayBytes); // Keyvarn's answer is not passed on
    return true;
}

bool kb_handler::setKeyColor(int layer, const std::uint8_t *p1, const std::uint8_t *p2,
                             const std::uint8_t *p3)
{
    auto f = m_binding.get<SetKeyColor_t>(SetKeyColor);
    if (!f)
        return false;
    f(layer, p3, p1, p2);
    return true;
}

std::uint32_t kb_handler::ledColourWord(std::uint8_t c1, std::uint8_t c2, std::uint8_t c3)
{
    // With c1 0x11, c2 0x22 and c3 0x33 the word is 0x113322.
    return std::uint32_t(c1) << 16 | std::uint32_t(c3) << 8 | c2;
}

bool kb_handler::setLed(int mode, int low, int high, int flag, std::uint8_t c1, std::uint8_t c2,
                        std::uint8_t c3)
{
    auto f = m_binding.get<SetLED_t>(SetLED);
    if (!f)
        return false;
    f(mode, low, high, flag, ledColourWord(c1, c2, c3));
    return true;
}

bool kb_handler::setMacro(const MacroBlock &block)
{
    auto f = m_binding.get<SetMacro_t>(SetMacro);
    if (!f)
        return false;
    // The export is handed a pointer to this local copy, never to the caller's block.
    MacroBlock copy = block;
    return f(copy.data(), kMacroBlockSize) != 0;
}

int kb_handler::newKeyAction(const QString &vkCode, int press, int delay, std::uint8_t *out,
                             int outSize)
{
    auto f = m_binding.get<new_key_action_t>(NewKeyAction);
    if (!f)
        return 0;
    // vkCode is read as decimal; a text that is no number passes 0.
    return f(vkCode.toInt(), press, delay, out, outSize);
}
