#pragma once
// Records the debug messages of every thread while an instance lives (one
// at a time), so that a test can compare the debug stream a rule asks for;
// made with EveryKind it records the messages of every kind (the program's
// log lines), so a test can compare what the log says; made with a
// category it records that category's messages of every kind (the pages'
// console lines are "js"). The handler that
// was installed before comes back when it goes, and messages that are not
// recorded still reach it.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <utility>

class DebugMessages
{
public:
    enum Kinds { DebugOnly, EveryKind };
    explicit DebugMessages(Kinds kinds = DebugOnly) : m_kinds(kinds) { install(); }
    explicit DebugMessages(const char *category) : m_kinds(EveryKind), m_category(category) { install(); }
    ~DebugMessages()
    {
        qInstallMessageHandler(m_previous);
        std::lock_guard<std::mutex> lock(mutex());
        active() = nullptr;
    }
    DebugMessages(const DebugMessages &) = delete;
    DebugMessages &operator=(const DebugMessages &) = delete;

    // The debug messages recorded since the last call, oldest first.
    QStringList take()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return std::exchange(m_messages, QStringList());
    }
    // The messages recorded so far, kept for later calls.
    QStringList messages() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return m_messages;
    }

private:
    void install()
    {
        std::lock_guard<std::mutex> lock(mutex());
        active() = this;
        m_previous = qInstallMessageHandler(&DebugMessages::handle);
    }
    bool records(QtMsgType type, const QMessageLogContext &context) const
    {
        if (m_category)
            return context.category && qstrcmp(context.category, m_category) == 0;
        return type == QtDebugMsg || m_kinds == EveryKind;
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static DebugMessages *&active()
    {
        static DebugMessages *instance = nullptr;
        return instance;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex());
            DebugMessages *self = active();
            if (self && self->records(type, context)) {
                self->m_messages << text;
                return;
            }
            previous = self ? self->m_previous : nullptr;
        }
        if (previous)
            previous(type, context, text);
    }

    Kinds m_kinds;
    const char *m_category = nullptr; // null: by kind
    QtMessageHandler m_previous = nullptr;
    QStringList m_messages;
};
