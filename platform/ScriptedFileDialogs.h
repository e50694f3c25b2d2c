#pragma once
#include "platform/FileDialogs.h"

#include <QList>
#include <QQueue>

// A file dialog back end for tests: every dialog takes the next queued
// answer (an empty answer is a cancel; with nothing queued every dialog is
// cancelled) and records how it was opened. `lastVisitedFolder` returns
// what the test set with `setLastVisited`.
class ScriptedFileDialogs : public FileDialogs
{
public:
    struct Call
    {
        QString kind; // "save", "open" or "openMany"
        QString caption;
        QString path;
        QString filter;
    };

    void queueAnswer(const QStringList &files) { m_answers.enqueue(files); }
    void queueAnswer(const QString &file) { m_answers.enqueue(file.isEmpty() ? QStringList() : QStringList{file}); }
    void setLastVisited(const QString &folder) { m_lastVisited = folder; }
    const QList<Call> &calls() const { return m_calls; }

    QString saveFileName(QWidget *parent, const QString &caption, const QString &path,
                         const QString &filter) override;
    QString openFileName(QWidget *parent, const QString &caption, const QString &folder,
                         const QString &filter) override;
    QStringList openFileNames(QWidget *parent, const QString &caption, const QString &folder,
                              const QString &filter) override;
    QString lastVisitedFolder() override { return m_lastVisited; }

private:
    QStringList answer(const QString &kind, const QString &caption, const QString &path,
                       const QString &filter);

    QQueue<QStringList> m_answers;
    QList<Call> m_calls;
    QString m_lastVisited;
};
