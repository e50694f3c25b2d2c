/*
 * Every dialog method funnels through answer, which records the call and pops the next queued
 * list; the single-file dialogs keep only its first entry, so an empty list reads as an empty
 * name.
 */
#include "platform/ScriptedFileDialogs.h"

QStringList ScriptedFileDialogs::answer(const QString &kind, const QString &caption,
                                        const QString &path, const QString &filter)
{
    m_calls.append(Call{kind, caption, path, filter});
    // An empty queue yields an empty list, the same as a queued cancel.
    return m_answers.isEmpty() ? QStringList() : m_answers.dequeue();
}

QString ScriptedFileDialogs::saveFileName(QWidget *, const QString &caption, const QString &path,
                                          const QString &filter)
{
    const QStringList files = answer(QStringLiteral("save"), caption, path, filter);
    // value(0) stays valid on an empty list.
    return files.value(0);
}

QString ScriptedFileDialogs::openFileName(QWidget *, const QString &caption, const QString &folder,
                                          const QString &filter)
{
    const QStringList files = answer(QStringLiteral("open"), caption, folder, filter);
    return files.value(0);
}

QStringList ScriptedFileDialogs::openFileNames(QWidget *, const QString &caption,
                                               const QString &folder, const QString &filter)
{
    return answer(QStringLiteral("openMany"), caption, folder, filter);
}
