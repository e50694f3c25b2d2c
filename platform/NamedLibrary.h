#pragma once
#include <QLibrary>
#include <QString>

// Loads a shared library by its base name the way Tavro finds its device
// libraries: the executable's folder first, then the system's search order.
//
// Contract: `load` never throws and never aborts. It returns true when the
// library is loaded; on failure `library` stays unloaded and `errorText`
// names every place that was tried. A base name that holds a '/' is taken
// as a path and loaded from there alone.
class NamedLibrary
{
public:
    static bool load(QLibrary &library, const QString &baseName, QString *errorText = nullptr);
};
