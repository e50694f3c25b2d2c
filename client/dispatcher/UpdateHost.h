#pragma once
#include <QString>
#include <QtGlobal>

// The update functions: work started by "ExecuteUpdateFirmware",
// "ExecuteUpdateClient", "OpenUpdateDirectory" and "OpenUpdateExe", none of which replies
// (progress reaches the page as page events). GUI thread only.
class UpdateHost
{
public:
    virtual ~UpdateHost() = default;

    // Starts a firmware update of the device `deviceKey` from `filePath`.
    virtual void executeUpdateFirmware(const QString &deviceKey, const QString &filePath) = 0;
    // Unpacks the package; on success starts the updater and quits.
    virtual void executeUpdateClient(const QString &filePath) = 0;
    // Unpacks the package, opens the update folder and quits.
    virtual void openUpdateDirectory(const QString &filePath) = 0;
    // Starts the application folder's "iap" program.
    virtual void openUpdateExe() = 0;
};

// A program without update packages and firmware updates: each call only
// notes in the log that the function is not available, so the page hears
// nothing back.
class NoUpdates : public UpdateHost
{
public:
    void executeUpdateFirmware(const QString &, const QString &) override
    {
        qInfo("ExecuteUpdateFirmware: firmware updates are not available");
    }
    void executeUpdateClient(const QString &) override
    {
        qInfo("ExecuteUpdateClient: update packages are not available");
    }
    void openUpdateDirectory(const QString &) override
    {
        qInfo("OpenUpdateDirectory: update packages are not available");
    }
    void openUpdateExe() override { qInfo("OpenUpdateExe: the update program is not available"); }
};
