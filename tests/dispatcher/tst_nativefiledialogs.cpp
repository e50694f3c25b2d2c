/*
 * Drives NativeFileDialogs through Qt's widget file dialog as a user would, then checks the folder
 * it reports as last visited. A zero-delay timer fires once the dialog's modal loop runs, and it
 * either rejects the dialog or walks it to another folder, types a name and accepts. The expected
 * folder is where an accepted dialog ended, or the start folder after a cancel.
 */
#include "platform/NativeFileDialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// The desktop's own dialogs (Qt's widget dialog on this display), driven
// the way a user would: type a name and accept, or cancel.
class TestNativeFileDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lastVisitedFolder_data();
    void lastVisitedFolder();

private:
    QTemporaryDir m_dir;
};

// Runs `act` on the file dialog as soon as its modal loop runs.
static void whenDialogOpens(const std::function<void(QFileDialog *)> &act)
{
    // A zero timer runs only when control is back in an event loop, here the dialog's own modal
    // loop, so by then activeModalWidget is the dialog; a failing QVERIFY returns from this lambda
    // only.
    QTimer::singleShot(0, qApp, [act] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        act(dialog);
    });
}

void TestNativeFileDialogs::initTestCase()
{
    // Qt keeps the last visited folder in its own settings file.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("start")));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("other")));
    QFile file(m_dir.path() + QStringLiteral("/other/keys.macro"));
    // The open dialog is given an existing file to choose in the other folder.
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void TestNativeFileDialogs::lastVisitedFolder_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("choose");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("visited");
    QTest::newRow("open: file chosen in another folder") << false << true << "other/keys.macro" << "other";
    // A cancel leaves the last visited folder at start for both dialogs; the save dialog starts in
    // start because its path names a suggested file inside it.
    QTest::newRow("open: cancelled") << false << false << "" << "start";
    QTest::newRow("save: name in another folder") << true << true << "other/new.macro" << "other";
    QTest::newRow("save: cancelled") << true << false << "" << "start";
}

void TestNativeFileDialogs::lastVisitedFolder()
{
    QFETCH(bool, save);
    QFETCH(bool, choose);
    QFETCH(QString, answer);
    QFETCH(QString, visited);
    const QString start = m_dir.path() + QStringLiteral("/start");
    const QString chosen = m_dir.path() + QLatin1Char('/') + answer;
    whenDialogOpens([&](QFileDialog *dialog) {
        if (!choose) {
            QMetaObject::invokeMethod(dialog, "reject");
            return;
        }
        dialog->setDirectory(QFileInfo(chosen).path()); // the user walks there
        // fileNameEdit is the object name of the name field in Qt's widget file dialog, so setting
        // its text is what typing a name does.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QFileInfo(chosen).fileName());
        QMetaObject::invokeMethod(dialog, "accept");
    });
    NativeFileDialogs dialogs;
    const QString result = save
        ? dialogs.saveFileName(nullptr, QStringLiteral("SaveProfile"), start + QStringLiteral("/suggested"),
                               QStringLiteral("macro(*.macro)"))
        : dialogs.openFileName(nullptr, QStringLiteral("OpenFileDialog"), start, QStringLiteral("macro(*.macro)"));
    QCOMPARE(result, choose ? chosen : QString());
    QCOMPARE(dialogs.lastVisitedFolder(), m_dir.path() + QLatin1Char('/') + visited);
}

QTEST_MAIN(TestNativeFileDialogs)
#include "tst_nativefiledialogs.moc"
