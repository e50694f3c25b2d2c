#pragma once
#include <QString>

#include <functional>
#include <memory>

class DEVICE_FILTER;
class MonitorOutput;
class QThread;
class StrokeLayer;

// The main window's hot-key monitor: the monitor thread, its DEVICE_FILTER
// and the stroke layer it captures through. `start` (re)starts it; `stop`
// ends the loop and waits for the thread, so every captured device is
// released; the destructor stops it. GUI thread only, except the remap
// flag calls, which are safe anywhere.
class MonitorTask
{
public:
    using LayerFactory = std::function<std::unique_ptr<StrokeLayer>()>;

    // `output` must outlive this object.
    MonitorTask(LayerFactory makeLayer, MonitorOutput &output);
    ~MonitorTask();

    // Stops a running monitor, then creates a new thread and task and
    // starts the thread (inherited priority).
    void start();
    void stop();

    DEVICE_FILTER *task() const { return m_task.get(); }
    QThread *thread() const { return m_thread.get(); }

    bool remap() const;
    bool toggleRemap();
    void clearRemap();

private:
    LayerFactory m_makeLayer;
    MonitorOutput &m_output;
    std::unique_ptr<StrokeLayer> m_layer;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<DEVICE_FILTER> m_task;
};
