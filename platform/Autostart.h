#pragma once
#include <QString>

// Starting Tavro at log-on: the XDG autostart entry "KVRSetup.desktop" in
// the user's autostart folder.
//
// On, the entry starts the given executable; off, the entry stays but has
// an empty Exec line and Hidden=true, so the desktop skips it. The entry is
// written whole through QSaveFile: a failed write leaves the previous entry
// as it was.
class Autostart
{
public:
    // `folder` empty: the user's autostart folder (config location + "/autostart").
    explicit Autostart(const QString &folder = QString());

    QString entryPath() const;

    // Writes the entry, creating the folder when needed; false (with a
    // warning on the log) when the entry could not be written.
    bool set(bool on, const QString &executable) const;

    // The entry text for `on` and `executable`.
    static QByteArray entryText(bool on, const QString &executable);
    // `path` as one Exec argument: as it is when it holds no character that
    // the desktop entry format reserves, else quoted and escaped.
    static QString execArgument(const QString &path);

private:
    QString m_folder;
};
