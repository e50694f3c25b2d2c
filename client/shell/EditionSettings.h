#pragma once
#include "client/hotkeys/MonitorTask.h"

#include <QString>

// What the main window is handed about the edition it shows: its name
// selects the web theme of the start page and whether the hot-key monitor
// runs ("Quenor" runs it, "Tavro" does not). The defaults are the build's
// edition and the system's own input devices; tests hand in stand-ins.
struct EditionSettings
{
    QString name = QStringLiteral(TAVRO_EDITION);
    // Makes the stroke layer the hot-key monitor captures through, each
    // time the monitor starts; unset: the evdev layer.
    MonitorTask::LayerFactory strokeLayer;
};
