// The simulated Porthaven's boot loader: what a device description makes
// it do, and the faults it can play.
#include "sim/porthaven/BootLoader.h"
#include "sim/porthaven/DeviceDescription.h"

#include <QtTest>

// Checks the description parser's "bootLoader" entry and the loader's answers to enter, erase,
// write and check, with and without scripted faults.
class SimBootLoaderTest : public QObject
{
    Q_OBJECT
private slots:
    void description_data();
    void description();
    void road();
    void faults_data();
    void faults();
};

void SimBootLoaderTest::description_data()
{
    QTest::addColumn<QByteArray>("bootLoader"); // the "bootLoader" value
    // An empty error means the description was accepted.
    QTest::addColumn<QString>("error");         // empty: taken

    // "none" leaves the "bootLoader" key out of the device entirely.
    QTest::newRow("none") << QByteArray() << QString();
    QTest::newRow("empty object") << QByteArray("{}") << QString();
    QTest::newRow("all keys") << QByteArray(R"({"appears": false, "eraseFails": true, "writeFailsFrom": 4000, "checkFails": true, "eraseNeverReturns": false})")
                              << QString();
    QTest::newRow("hanging erase of the wrong type") << QByteArray(R"({"eraseNeverReturns": "yes"})")
                                                     << "devices[0].bootLoader: eraseNeverReturns: expected true or false";
    QTest::newRow("not an object") << QByteArray("true") << "devices[0].bootLoader: expected an object";
    QTest::newRow("unknown key") << QByteArray(R"({"erase": true})") << "devices[0].bootLoader: erase: unknown key";
    QTest::newRow("flag of the wrong type") << QByteArray(R"({"eraseFails": 1})")
                                            << "devices[0].bootLoader: eraseFails: expected true or false";
    QTest::newRow("offset below -1") << QByteArray(R"({"writeFailsFrom": -2})")
                                     << "devices[0].bootLoader: writeFailsFrom: expected an integer -1..16777216";
    QTest::newRow("offset not whole") << QByteArray(R"({"writeFailsFrom": 1.5})")
                                      << "devices[0].bootLoader: writeFailsFrom: expected an integer -1..16777216";
}

void SimBootLoaderTest::description()
{
    QFETCH(QByteArray, bootLoader);
    QFETCH(QString, error);
    // After JSON unescaping, the device path reads \\?\hid#vid_258a&pid_0012#7&1#{g}.
    QByteArray json = R"({"devices": [{"path": "\\\\?\\hid#vid_258a&pid_0012#7&1#{g}")";
    if (!bootLoader.isEmpty())
        json += R"(, "bootLoader": )" + bootLoader;
    json += "}]}";
    const DeviceDescription description = DeviceDescription::fromJson(json);
    QCOMPARE(description.error(), error);
    // A rejected description keeps no devices at all.
    QCOMPARE(description.devices().size(), error.isEmpty() ? 1 : 0);
    if (error.isEmpty())
        QCOMPARE(description.devices().at(0).bootLoader.path, QStringLiteral("\\\\?\\hid#vid_258a&pid_ff12#7&1#{g}"));
}

// Enter, erase, write, check, finish: the image as written, the byte sum.
void SimBootLoaderTest::road()
{
    BootLoader loader;
    // Before enter(), erase gives 1, write gives 0 and check gives -1; after it, a successful
    // erase gives 0.
    QCOMPARE(loader.erase(), 1);
    QCOMPARE(loader.write("ab", 0), 0);
    QCOMPARE(loader.check(2), -1);
    QCOMPARE(loader.enter(), 1);
    QVERIFY(loader.isActive());
    QCOMPARE(loader.write(QByteArray("\x01\x02", 2), 0), 1);
    // Writing at offset 4 leaves a gap at bytes 2 and 3, which is filled with zeros, so the image
    // is 5 bytes long.
    QCOMPARE(loader.write(QByteArray("\x03", 1), 4), 1);
    QCOMPARE(loader.image(), QByteArray("\x01\x02\x00\x00\x03", 5));
    // The check sums the bytes held: 1+2+0+0+3 = 6. Asking for 100 bytes still sums only those 5,
    // and a negative length gives -1.
    QCOMPARE(loader.check(5), 6);
    QCOMPARE(loader.check(100), 6);
    QCOMPARE(loader.check(-1), -1);
    // An offset at kMaxImageSize is refused.
    QCOMPARE(loader.write("x", BootLoader::kMaxImageSize), 0);
    // The erase succeeds, giving 0, and empties the image.
    QCOMPARE(loader.erase(), 0);
    QCOMPARE(loader.image(), QByteArray());
    loader.leave();
    QVERIFY(!loader.isActive());
}

void SimBootLoaderTest::faults_data()
{
    QTest::addColumn<QByteArray>("faults");
    // One number per call, joined by spaces in this order; write writes one byte each time, and
    // check asks for 2001 bytes.
    QTest::addColumn<QString>("results"); // enter, active, erase, write at 0, write at 2000, check

    // The bytes at 0 and 2000 are each 1, with zeros between, so the check gives 2.
    QTest::newRow("none") << QByteArray("{}") << "1 1 0 1 1 2";
    // enter() still gives 1, but the loader never becomes active, so every later call is refused.
    QTest::newRow("never appears") << QByteArray(R"({"appears": false})") << "1 0 1 0 0 -1";
    QTest::newRow("erase refused") << QByteArray(R"({"eraseFails": true})") << "1 1 1 1 1 2";
    // Only the byte at 0 is written, so the check sums to 1.
    QTest::newRow("writes refused from 2000") << QByteArray(R"({"writeFailsFrom": 2000})") << "1 1 0 1 0 1";
    // Nothing is written, so the check gives 0.
    QTest::newRow("all writes refused") << QByteArray(R"({"writeFailsFrom": 0})") << "1 1 0 0 0 0";
    QTest::newRow("check refused") << QByteArray(R"({"checkFails": true})") << "1 1 0 1 1 -1";
}

void SimBootLoaderTest::faults()
{
    QFETCH(QByteArray, faults);
    QFETCH(QString, results);
    BootLoader loader;
    // An empty answer means the fault object was accepted into loader.faults.
    QCOMPARE(BootLoader::readFaults(QJsonDocument::fromJson(faults).object(), loader.faults), QString());
    QStringList got;
    got << QString::number(loader.enter()) << QString::number(loader.isActive()) << QString::number(loader.erase())
        << QString::number(loader.write("\x01", 0)) << QString::number(loader.write("\x01", 2000))
        << QString::number(loader.check(2001));
    QCOMPARE(got.join(' '), results);
}

QTEST_GUILESS_MAIN(SimBootLoaderTest)
#include "tst_sim_bootloader.moc"
