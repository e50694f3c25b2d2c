/*
 * Checks the embedded ":/drive/" resource folder against the source tree and against the
 * expectations of the code that reads it. A first group of tests compares names and bytes with the
 * checked-in files. A second group checks the shape of the configuration, SYNC, Driver and Define
 * documents. A third encodes every default key assignment with a Translation built from D2.0. The
 * last loads Driver documents into a device_data_handler and reads back stored texts and task
 * lookups by version. Each test reads the resources independently through resource() and parse(),
 * so no state passes between tests.
 */
#include "client/devconfig/DriverIndex.h"
#include "client/devconfig/Translation.h"
#include "client/devconfig/device_data_handler.h"
#include "client/devconfig/encoders/KeyAssignmentEncoders.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <pugixml.hpp>

// The embedded ":/drive/" folder: what it holds, that it is the checked-in
// output of the tables, and that the handler loads its Driver documents.
class TestDriveDocuments : public QObject
{
    Q_OBJECT

    static QByteArray resource(const QString &name)
    {
        // Opens one embedded document by name.
        QFile file(QStringLiteral(":/drive/") + name);
        // Returns an empty array when the file cannot be opened, so a missing name surfaces as a
        // failed parse or a byte mismatch.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool parse(pugi::xml_document &document, const QByteArray &bytes)
    {
        // The pugixml parse result converts to true only when parsing succeeded.
        return bool(document.load_buffer(bytes.constData(), size_t(bytes.size()), pugi::parse_default));
    }

private slots:
    void registeredBeforeMain();
    void compiledResourcesMatchCheckedInFiles();
    void configurationDocuments();
    void namedModels_data();
    void namedModels();
    void syncDocument();
    void driverDocuments_data();
    void driverDocuments();
    void defineTable();
    void everyDefaultAssignmentEncodes_data();
    void everyDefaultAssignmentEncodes();
    void loadDriverStoresByVersion();
};

void TestDriveDocuments::registeredBeforeMain()
{
    // Nothing in this program touched the handler yet: the folder must be
    // there from the start.
    QVERIFY(QFile::exists(QStringLiteral(":/drive/D2.0")));
}

void TestDriveDocuments::compiledResourcesMatchCheckedInFiles()
{
    // The source directory macro is joined to the literal at compile time, so the test reads the
    // files the resources were built from.
    const QDir source(QStringLiteral(TAVRO_SOURCE_DIR "/resources/drive"));
    const QStringList onDisk = source.entryList(QDir::Files, QDir::Name);
    const QStringList embedded = QDir(QStringLiteral(":/drive")).entryList(QDir::Files, QDir::Name);
    // Both lists are sorted by name, so this requires the same names in the same order. The next
    // line pins the count at 70.
    QCOMPARE(embedded, onDisk);
    QCOMPARE(embedded.size(), 70);
    for (const QString &name : embedded) {
        QFile file(source.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte-for-byte equality; the file name goes into the failure message.
        QVERIFY2(file.readAll() == resource(name), qPrintable(name));
    }
}

void TestDriveDocuments::configurationDocuments()
{
    int keyboards = 0;
    int mice = 0;
    const QStringList names = QDir(QStringLiteral(":/drive")).entryList(QDir::Files);
    for (const QString &name : names) {
        pugi::xml_document document;
        QVERIFY2(parse(document, resource(name)), qPrintable(name));
        const pugi::xml_node root = document.document_element();
        // Driver, Define and any other roots are skipped here and covered by their own tests.
        if (qstrcmp(root.name(), "configuration") != 0)
            continue;
        const QString ver = QString::fromUtf8(root.attribute("Ver").value());
        // The comparison adds 1 or 0. A document with any other Ver counts toward neither total.
        keyboards += ver == QLatin1String("K2.0");
        mice += ver == QLatin1String("M1.0");
        QCOMPARE(QString::fromUtf8(root.attribute("name").value()), QStringLiteral("Tavro"));
        QVERIFY2(document.select_node("/configuration/light"), qPrintable(name));
        // The "//@action" search covers every depth, so no default document may carry an action
        // attribute anywhere.
        QVERIFY2(!document.select_node("//@action"), qPrintable(name));
        // SYNC is exempt from the checks that the UsbId equals the file name and that keys with
        // index 181 to 200 are present.
        if (name != QLatin1String("SYNC")) {
            const QString key = QString::fromUtf8(
                document.select_node("/configuration/key[@name='UsbId']/@value").attribute().value());
            QCOMPARE(key, name);
            // XPath compares the index attribute numerically, so this counts keys with index 181
            // through 200 inclusive.
            QCOMPARE(int(document.select_nodes("/configuration/key[@index>=181 and @index<=200]").size()), 20);
        }
    }
    QCOMPARE(keyboards, 48);
    QCOMPARE(mice, 18);
}

void TestDriveDocuments::namedModels_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("ver");
    QTest::newRow("QOX-WUV") << "QOX-WUV-V1.1.0" << "M1.0";
    QTest::newRow("PXW-XKB") << "PXW-XKB-V1.2.0" << "K2.0";
    QTest::newRow("VYS-TQJ") << "VYS-TQJ-V1.1.0" << "K2.0";
    QTest::newRow("DJF-HQP 1.2") << "DJF-HQP-V1.2.0" << "M1.0";
    QTest::newRow("DJF-HQP 1.1") << "DJF-HQP-V1.1.0" << "M1.0";
    QTest::newRow("DJF-FQV screen") << "DJF-FQV-V1.5.0" << "K2.0";
}

void TestDriveDocuments::namedModels()
{
    QFETCH(QString, model);
    QFETCH(QString, ver);
    pugi::xml_document document;
    QVERIFY(parse(document, resource(model)));
    QCOMPARE(QString::fromUtf8(document.child("configuration").attribute("Ver").value()), ver);
}

void TestDriveDocuments::syncDocument()
{
    pugi::xml_document document;
    QVERIFY(parse(document, resource(QStringLiteral("SYNC"))));
    QCOMPARE(QString::fromUtf8(document.select_node("/configuration/key[@name='UsbId']/@value").attribute().value()),
             QStringLiteral("sync"));
    // The sync document must list six devices, each with sync "1" and rgb "ff0000".
    const pugi::xpath_node_set devices = document.select_nodes("/configuration/devices/device");
    QCOMPARE(int(devices.size()), 6);
    for (const pugi::xpath_node &device : devices) {
        QCOMPARE(QString::fromUtf8(device.node().attribute("sync").value()), QStringLiteral("1"));
        QCOMPARE(QString::fromUtf8(device.node().attribute("rgb").value()), QStringLiteral("ff0000"));
    }
}

void TestDriveDocuments::driverDocuments_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("keyRows");
    QTest::newRow("D2.0") << "D2.0" << 208 << 113;
    QTest::newRow("D3.0") << "D3.0" << 193 << 109;
    QTest::newRow("D4.0") << "D4.0" << 193 << 109;
}

void TestDriveDocuments::driverDocuments()
{
    QFETCH(QString, version);
    QFETCH(int, rows);
    QFETCH(int, keyRows);
    pugi::xml_document document;
    QVERIFY(parse(document, resource(version)));
    QCOMPARE(QString::fromUtf8(document.child("Driver").attribute("Version").value()), version);
    QCOMPARE(int(document.select_nodes("/Driver/key").size()), rows);
    // Counts the rows that carry a ScanCode attribute, then the rows that carry an Index
    // attribute.
    QCOMPARE(int(document.select_nodes("/Driver/key[@ScanCode]").size()), keyRows);
    QCOMPARE(int(document.select_nodes("/Driver/key[@Index]").size()), 30);
}

void TestDriveDocuments::defineTable()
{
    pugi::xml_document document;
    QVERIFY(parse(document, resource(QStringLiteral("Define"))));
    QCOMPARE(int(document.select_nodes("/keyboard/key").size()), 118);
    // The Define table must map task A to hidCode 4.
    QCOMPARE(QString::fromUtf8(document.select_node("/keyboard/key[@task='A']/@hidCode").attribute().value()),
             QStringLiteral("4"));
}

void TestDriveDocuments::everyDefaultAssignmentEncodes_data()
{
    QTest::addColumn<QString>("model");
    const QStringList names = QDir(QStringLiteral(":/drive")).entryList(QDir::Files);
    for (const QString &name : names) {
        // Keeps names that do not start with D, or that contain a dash. This drops D2.0, D3.0,
        // D4.0 and Define but keeps DJF-HQP-V1.2.0.
        if (!name.startsWith(QLatin1String("D")) || name.contains(QLatin1Char('-')))
            QTest::newRow(qPrintable(name)) << name;
    }
}

// A page that sends a default assignment back must get the key's own
// function, never an empty record that disables the key: every assignment
// of every default document encodes with the "D2.0" command set that the
// Porthaven translators use, and a keyboard key encodes to its own key code
// (its "nc" attribute).
void TestDriveDocuments::everyDefaultAssignmentEncodes()
{
    QFETCH(QString, model);
    pugi::xml_document document;
    QVERIFY(parse(document, resource(model)));
    // Non-configuration documents that pass the filter are skipped rather than failed.
    if (!document.child("configuration"))
        QSKIP("not a configuration document");
    // Every model is encoded with the D2.0 command set, whatever its own Ver.
    Translation translation(resource(QStringLiteral("D2.0")));
    QStringList failures;
    int assignments = 0;
    // Only keys with a fun child count as assignments.
    for (const pugi::xpath_node &found : document.select_nodes("/configuration/key[fun]")) {
        const pugi::xml_node key = found.node();
        const QString type = QString::fromUtf8(key.child("fun").attribute("type").value());
        const QString task = QString::fromUtf8(key.child("fun").attribute("task").value());
        const QString encoded = KeyAssignmentEncoders::encodeKeyAssignment(translation, model, type, task);
        ++assignments;
        // Failures are collected so that one run reports every bad assignment at once.
        if (encoded.isEmpty()) {
            failures << type + QLatin1Char(' ') + task;
            continue;
        }
        if (type == QLatin1String("KEYBOARD")) {
            const QStringList parts = encoded.split(QLatin1Char(','));
            // nc is decimal text. Converting it to hex and parsing it back with base 16 gives the
            // same number, e.g. "30" to "1e" to 30. The third field is then compared with it as a
            // hex number.
            const QString code = QString::number(QString::fromUtf8(key.attribute("nc").value()).toInt(), 16);
            if (parts.size() != 4 || parts[0] != QLatin1String("0x02") || parts[2].toInt(nullptr, 16) != code.toInt(nullptr, 16))
                failures << type + QLatin1Char(' ') + task + QStringLiteral(" -> ") + encoded;
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
    // Every document except SYNC must hold at least one assignment, so an empty selection cannot
    // pass unnoticed.
    QVERIFY(model == QLatin1String("SYNC") || assignments > 0);
}

void TestDriveDocuments::loadDriverStoresByVersion()
{
    // A handler with no binding and no device list; only its driver store is used.
    device_data_handler handler(nullptr, nullptr);
    handler.loadDriver(QStringLiteral(":/drive/D2.0"));
    handler.loadDriver(QStringLiteral(":/drive/D3.0"));
    handler.loadDriver(QStringLiteral(":/drive/D4.0"));
    // Loading a path that does not exist must not disturb the versions already stored.
    handler.loadDriver(QStringLiteral(":/drive/missing"));
    QCOMPARE(handler.driverText(QStringLiteral("D3.0")), QString::fromUtf8(resource(QStringLiteral("D3.0"))));
    QVERIFY(handler.driverText(QStringLiteral("D4.0")).contains(QStringLiteral("Version=\"D4.0\"")));
    QVERIFY(handler.driverText(QString()).isEmpty());
    // Each stored text's task lookups, first row first; none for a version never loaded.
    QCOMPARE(handler.driverIndex(QStringLiteral("D2.0"))->code(QStringLiteral("左键")), QStringLiteral("0x01"));
    QCOMPARE(handler.driverIndex(QStringLiteral("D4.0"))->vkCode(QStringLiteral("静音")),
             QStringLiteral("0x03,0x28,0x00,0x00"));
    // In D4.0 the same task has a vkCode but no code.
    QCOMPARE(handler.driverIndex(QStringLiteral("D4.0"))->code(QStringLiteral("静音")), QString());
    // The index is dereferenced here, so driverIndex must return a usable object even for a
    // version never loaded, with empty lookups.
    QCOMPARE(handler.driverIndex(QStringLiteral("missing"))->code(QStringLiteral("A")), QString());
}

QTEST_GUILESS_MAIN(TestDriveDocuments)
#include "tst_drive_documents.moc"
