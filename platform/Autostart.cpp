/*
 * Builds and writes a desktop autostart entry. The constructor fixes the folder, entryText
 * composes the entry text using execArgument for the Exec value, and set writes that text
 * atomically at entryPath inside the folder.
 */
#include "platform/Autostart.h"

#include <QDebug>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

Autostart::Autostart(const QString &folder) : m_folder(folder)
{
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                   + QStringLiteral("/autostart");
}

QString Autostart::entryPath() const
{
    return m_folder + QStringLiteral("/KVRSetup.desktop");
}

QString Autostart::execArgument(const QString &path)
{
    // Characters the Exec key reserves; an argument holding any of them is quoted.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty path is quoted too, so it stays one argument and is written as "".
    bool needsQuotes = path.isEmpty();
    for (const QChar c : path)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString arg = path;
    // A % in Exec introduces a field code, so a literal % is doubled whether or not quoting
    // follows.
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!needsQuotes)
        return arg;
    QString quoted;
    // Inside the quotes, a ", a `, a $ or a backslash gets a backslash in front of it.
    for (const QChar c : qAsConst(arg)) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // The value itself is a string value: its backslashes and line breaks are escaped again.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // Line breaks become \n. Together with the doubling above, the path /a b$ becomes /a b\$ in
    // the loop and is written as "/a b\\$" with two backslashes.
    quoted.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray Autostart::entryText(bool on, const QString &executable)
{
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Tavro\n");
    // Off, the Exec line is kept but given an empty value rather than removed.
    text += QStringLiteral("Exec=") + (on ? execArgument(executable) : QString()) + QLatin1Char('\n');
    text += on ? QStringLiteral("Hidden=false\n") : QStringLiteral("Hidden=true\n");
    // Hidden and the GNOME-specific key both carry the state, for desktops that read either one.
    text += QStringLiteral("X-GNOME-Autostart-enabled=") + (on ? "true" : "false") + QLatin1Char('\n');
    return text.toUtf8();
}

bool Autostart::set(bool on, const QString &executable) const
{
    // mkpath also returns true when the folder already exists.
    if (!QDir().mkpath(m_folder)) {
        qWarning().noquote() << "autostart: cannot create folder" << m_folder;
        return false;
    }
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "autostart: cannot write" << file.fileName() << file.errorString();
        return false;
    }
    const QByteArray text = entryText(on, executable);
    // On a short write or a failed commit, QSaveFile discards its temporary file, so the previous
    // entry stays as it was.
    if (file.write(text) != text.size() || !file.commit()) {
        qWarning().noquote() << "autostart: writing" << file.fileName() << "failed:" << file.errorString();
        return false;
    }
    return true;
}
