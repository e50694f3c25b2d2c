#pragma once
#include <QString>

// The folder that holds the single-instance socket, chosen for this user
// alone: another user who could plant a socket there could answer for the
// running instance, and one who could create the folder first could keep
// Tavro from ever starting.
//
// The choice: the runtime folder ($XDG_RUNTIME_DIR) when it names a folder;
// else "run" inside the user's own folder of Tavro in the cache folder
// (~/.cache/tavro, made 0700 when missing, as is "run"). The temporary
// folder is never used: any user may create a name there first.
//
// The folder is refused, with a one-line reason, when
// - it is not a folder (a symbolic link in the fallback's place included),
// - it belongs to another user, or its group or others may write to it;
//   for the fallback the same holds for its parent, which could otherwise
//   have it replaced,
// - the socket path (folder + "/" + socket name) does not fit a local
//   socket's address (107 bytes and the closing zero). No shorter place is
//   tried: every place outside the user's home that is short enough is one
//   that other users can create first. The reason names the way out, a
//   shorter $XDG_RUNTIME_DIR of the user's own.
class SocketFolder
{
public:
    // `runtimeFolder`: $XDG_RUNTIME_DIR, empty when unset. `userFolder`: the
    // user's own folder of Tavro in the cache folder, parent of the fallback.
    SocketFolder(const QString &runtimeFolder, const QString &userFolder, const QString &socketName);

    bool usable() const { return m_refusal.isEmpty(); }
    // The chosen folder, also when refused (for the reason's sake).
    QString folder() const { return m_folder; }
    // folder() + "/" + the socket name; empty when refused.
    QString socketPath() const;
    // Why the folder cannot hold the socket; empty when it can.
    QString refusal() const { return m_refusal; }

    // The longest socket path, in bytes of the file name encoding.
    static constexpr int kMaxSocketPathBytes = 107;

private:
    QString m_folder;
    QString m_socketName;
    QString m_refusal;
};
