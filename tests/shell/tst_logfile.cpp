// The log file behind standard error stays below its limit while the
// program runs: after the program's own log lines, and after raw writes to
// standard error by other threads and by child processes, as the browser
// engine makes them.
#include "platform/BoundedLogFile.h"

#include <QtTest>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr qint64 kLimit = 4096;

// Qt's own handler writes to standard error; QtTest's handler does not, so
// the tests put a plain one in its place.
void writeToStandardError(QtMsgType, const QMessageLogContext &, const QString &text)
{
    const QByteArray line = text.toLocal8Bit() + '\n';
    const ssize_t written = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
    Q_UNUSED(written)
}

qint64 sizeOf(const QString &path) { return QFileInfo(path).size(); }

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeRaw(const QByteArray &bytes)
{
    const ssize_t written = ::write(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
    Q_UNUSED(written)
}

} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    int m_savedError = -1;
    QtMessageHandler m_testHandler = nullptr;

    QString logPath() const { return m_dir.path() + "/krv.log"; }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(logPath());
        QFile::remove(logPath() + ".old");
        m_savedError = ::dup(STDERR_FILENO);
        m_testHandler = qInstallMessageHandler(writeToStandardError);
    }

    void cleanup()
    {
        qInstallMessageHandler(m_testHandler);
        ::dup2(m_savedError, STDERR_FILENO);
        ::close(m_savedError);
    }

    void tooLargeAtStartIsSetAside()
    {
        {
            QFile big(logPath());
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.write(QByteArray(kLimit + 1, 'o')) == kLimit + 1);
        }
        BoundedLogFile log(logPath(), kLimit);
        QVERIFY(log.redirectStandardError());
        QCOMPARE(contentsOf(logPath() + ".old"), QByteArray(kLimit + 1, 'o'));
        QCOMPARE(sizeOf(logPath()), qint64(0));
        QCOMPARE(QFileInfo(logPath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        writeRaw("next\n");
        QCOMPARE(contentsOf(logPath()), QByteArray("next\n"));
    }

    // Each of the program's own lines is followed by a check: the file is
    // never more than one line past its limit, and the newest lines are kept.
    void ownLinesNeverOutgrowIt()
    {
        BoundedLogFile log(logPath(), kLimit);
        QVERIFY(log.redirectStandardError());
        log.checkEveryMessage();
        const QString line = QString(99, QLatin1Char('a'));
        for (int i = 0; i < 200; ++i) {
            qInfo().noquote() << line.left(95) + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
            QVERIFY2(sizeOf(logPath()) <= kLimit + 100, qPrintable(QString::number(sizeOf(logPath()))));
        }
        QVERIFY(contentsOf(logPath()).endsWith(line.left(95).toLatin1() + "0199\n"));
        QVERIFY(sizeOf(logPath() + ".old") > kLimit);
        QVERIFY(sizeOf(logPath() + ".old") <= kLimit + 100);
    }

    // Writes that bypass the program's log handler, straight to descriptor
    // 2: from another thread, and from a child process that inherited it.
    void rawWritesAreCaughtToo_data()
    {
        QTest::addColumn<bool>("child");
        QTest::newRow("another thread") << false;
        QTest::newRow("child process") << true;
    }

    void rawWritesAreCaughtToo()
    {
        QFETCH(bool, child);
        BoundedLogFile log(logPath(), kLimit);
        QVERIFY(log.redirectStandardError());
        QVERIFY(log.startWatching(this));

        const QByteArray line = QByteArray(63, 'e') + '\n';
        if (child) {
            QProcess writer;
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start("sh", {"-c", "i=0; while [ $i -lt 400 ]; do echo " + QString::fromLatin1(line.left(63))
                                          + " >&2; i=$((i+1)); done; echo last >&2"});
            QVERIFY(writer.waitForFinished(30000));
            QCOMPARE(writer.exitCode(), 0);
        } else {
            QThread *writer = QThread::create([line] {
                for (int i = 0; i < 400; ++i)
                    writeRaw(line);
                writeRaw("last\n");
            });
            writer->start();
            QVERIFY(writer->wait(30000));
            delete writer;
        }
        // 25 KiB written: the watch has cut the file down.
        QTRY_VERIFY2(sizeOf(logPath()) <= kLimit, qPrintable(QString::number(sizeOf(logPath()))));
        QVERIFY(QFileInfo::exists(logPath() + ".old"));
        const QByteArray kept = contentsOf(logPath() + ".old") + contentsOf(logPath());
        QVERIFY(kept.endsWith(line + "last\n"));
        // Every writer appends: a cut leaves no hole for a writer to fill.
        QVERIFY(!contentsOf(logPath()).contains('\0'));
    }
};

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
