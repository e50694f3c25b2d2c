#include "client/devices/PorthavenDeviceFile.h"

#include "client/devices/PorthavenApi.h"
#include "platform/NamedLibrary.h"

#include <QByteArray>
#include <QLibrary>

namespace PorthavenDeviceFile {

QString problem(const QString &libraryName)
{
    // The library stays loaded (the device scan holds it); this only finds it.
    QLibrary library;
    if (!NamedLibrary::load(library, libraryName))
        return QString();
    auto read = reinterpret_cast<porthaven::dcDeviceFileProblem_t>(library.resolve(porthaven::kDeviceFileProblemName));
    if (!read)
        return QString();
    QByteArray text(1024, '\0');
    const std::int32_t length = read(text.data(), std::int32_t(text.size()));
    if (length <= 0)
        return QString();
    if (length >= text.size()) { // longer than guessed: once more with room for all of it
        text.resize(length + 1);
        read(text.data(), std::int32_t(text.size()));
    }
    return QString::fromUtf8(text.constData());
}

} // namespace PorthavenDeviceFile
