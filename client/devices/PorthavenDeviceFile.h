#pragma once
#include <QString>

// Why the device-access library refused the file that describes its
// devices, through its optional entry point dcDeviceFileProblem
// (PorthavenApi.h). Only the simulated library has such a file: a file it
// refuses lists no devices, and its log line alone would leave the start
// page's user guessing. Empty when the library took its file, has no such
// entry point or cannot be loaded.
namespace PorthavenDeviceFile {

// `libraryName`: as devices_handler loads it ("Porthaven": the executable's
// folder first, then the system's search order).
QString problem(const QString &libraryName = QStringLiteral("Porthaven"));

} // namespace PorthavenDeviceFile
