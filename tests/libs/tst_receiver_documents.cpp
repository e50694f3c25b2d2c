// Receiver documents through Tavro's translator and receiver binding and
// the built libRavelink.so, loaded by file name as the program loads it, to
// the simulated receiver (TAVRO_HID_SIM): golden rows of the general data
// bytes the receiver is sent.
#include "client/devconfig/device_data_handler.h"
#include "client/devices/DeviceMap.h"
#include "client/devices/ms_handler.h"
#include "tests/support/FinishedLines.h"
#include "tests/support/HidSimSupport.h"
#include "tests/support/Sleepers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QString dpiDocument(const QString &count, const QString &current)
{
    return QStringLiteral("<configuration Ver=\"M1.0\" name=\"Tavro\">"
                          "<key name=\"UsbId\" index=\"1\" length=\"4\" value=\"258A002E\"/>"
                          "<dpi index=\"4\" count=\"%1\" current=\"%2\">"
                          "<key name=\"Dpi0\" x=\"1200\" y=\"1200\" action=\"set\"/><key name=\"Dpi1\" x=\"2000\" y=\"2000\"/>"
                          "<key name=\"Dpi2\" x=\"4000\" y=\"4000\"/><key name=\"Dpi3\" x=\"5000\" y=\"5000\"/>"
                          "</dpi></configuration>")
        .arg(count, current);
}

// The host's default general data (its stage colours and lighting) with
// the DPI bytes from byte 3 given: the stage byte, the mask of the stages
// beyond the count and the stage values.
QString generalData(const QString &fromByte3)
{
    return QStringLiteral("0: 64 00 03 ") + fromByte3 +
           QStringLiteral("; 45: ff 00 00 00 00 ff 00 ff 00 ff 00 ff; ") + kHostDefaultLighting;
}

} // namespace

class ReceiverDocumentsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void currentDpiStage_data();
    void currentDpiStage();

private:
    QStringList takeJournal();

    QTemporaryDir m_dir;
    NoPause m_noPause;
    std::unique_ptr<ms_handler> m_receiver;
    std::unique_ptr<device_data_handler> m_handler;
    qint64 m_journalRead = 0;
};

void ReceiverDocumentsTest::initTestCase()
{
    qputenv("TAVRO_HID_SIM", "receiver");
    qputenv("TAVRO_HID_SIM_JOURNAL", QFile::encodeName(m_dir.filePath("hid-journal")));
    DeviceSettings devices;
    devices.ravelink = QCoreApplication::applicationDirPath() + QStringLiteral("/libRavelink.so");
    devices.sleeper = &m_noPause;
    m_receiver = std::make_unique<ms_handler>(devices);
    QVERIFY(m_receiver->init());
    device_data_handler::Settings settings;
    settings.sleeper = &m_noPause;
    settings.receiver = m_receiver.get();
    m_handler = std::make_unique<device_data_handler>(nullptr, std::make_shared<DeviceMap>(), std::move(settings));
    m_handler->loadDriver(QStringLiteral(":/drive/D3.0"));
}

QStringList ReceiverDocumentsTest::takeJournal()
{
    // The receiver's service thread may be writing a line: that one is
    // taken whole next time.
    const QByteArray bytes = FinishedLines::bytesFrom(m_dir.filePath("hid-journal"), m_journalRead);
    m_journalRead += bytes.size();
    return shortSimJournal(FinishedLines::split(bytes), false, true).filter(QRegularExpression("^(set|get)-feature"));
}

void ReceiverDocumentsTest::currentDpiStage_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("fromByte3"); // general data bytes 3 on

    // Byte 3: (current stage + 1) << 4 | stage count; the current stage is
    // one of the stages written.
    const QString fourStages = QStringLiteral(" f0 0b 13 27 31");
    QTest::newRow("stage 1 of 4") << "4" << "1" << "24" + fourStages;
    QTest::newRow("stage 0 of 4") << "4" << "0" << "14" + fourStages;
    QTest::newRow("stage 3 of 4, the last") << "4" << "3" << "44" + fourStages;
    QTest::newRow("stage 4 of 4: the last") << "4" << "4" << "44" + fourStages;
    QTest::newRow("stage 2147483647 of 4: the last") << "4" << "2147483647" << "44" + fourStages;
    QTest::newRow("stage -2 of 4: the first") << "4" << "-2" << "14" + fourStages;
    QTest::newRow("stage 2147483648 is no int: the first") << "4" << "2147483648" << "14" + fourStages;
    QTest::newRow("stage 9 of 10") << "10" << "9" << "aa 00 0b 13 27 31";
    QTest::newRow("stage 3 of 2: the last") << "2" << "3" << "22 fc 0b 13";
    QTest::newRow("no stages: stage 0") << "0" << "5" << "10 ff";
}

void ReceiverDocumentsTest::currentDpiStage()
{
    QFETCH(QString, count);
    QFETCH(QString, current);
    QFETCH(QString, fromByte3);
    takeJournal();
    m_handler->writeDongleDevice(dpiDocument(count, current));
    // Profile 1's general data is read, then written back changed.
    const QStringList journal = takeJournal();
    QCOMPARE(journal.size(), 3);
    QCOMPARE(journal.at(0), QStringLiteral("set-feature rx-cmd 05 11 00 00 00 00 00 00"));
    QCOMPARE(journal.at(2), "set-feature rx-data " + report(520, "08 11 00 92", 8, generalData(fromByte3)));
}

QTEST_GUILESS_MAIN(ReceiverDocumentsTest)
#include "tst_receiver_documents.moc"
