#pragma once

// The hot-key monitor task as "GetMonitorStatus", "SwitchMonitor" and
// "GetDevicesList" use it. GUI thread only.
class MonitorHost
{
public:
    virtual ~MonitorHost() = default;

    // Whether the monitor task exists; without it the other calls are not
    // made.
    virtual bool hasMonitor() const = 0;
    // The task's mouse-remap flag.
    virtual bool monitorRemap() const = 0;
    // Inverts the mouse-remap flag and returns the new value.
    virtual bool toggleMonitor() = 0;
    virtual void clearMonitorRemap() = 0;
};

// An edition that runs no monitor ("Tavro"): no task exists.
class NoMonitor : public MonitorHost
{
public:
    bool hasMonitor() const override { return false; }
    bool monitorRemap() const override { return false; }
    bool toggleMonitor() override { return false; }
    void clearMonitorRemap() override {}
};
