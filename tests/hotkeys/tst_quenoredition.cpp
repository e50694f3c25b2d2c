// The "Quenor" edition's start page comes from the built theme.pak through
// the content mapping, with the shared style sheet and script.
#include "client/shell/Window.h"
#include "client/browser/content/ContentMapping.h"
#include "client/browser/content/ResourcePack.h"

#include <QtTest>

// Checks that the "Quenor" edition's start page, style sheet and script are each served by a
// ContentMapping backed by the built theme.pak, with the expected MIME type and a known fragment
// of content. Each data row loads the pack again and maps one address.
class TestQuenorEdition : public QObject
{
    Q_OBJECT
private slots:
    void startPageAndItsFilesAreInThePack_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("mimeType");
        QTest::addColumn<QByteArray>("holds");
        // An empty path stands for the start page, whose address comes from the window rather than
        // from the mapping's base address.
        QTest::newRow("start page") << QString() << QByteArray("text/html") << QByteArray("<title>Quenor</title>");
        QTest::newRow("style sheet") << "local/Tavro/css/client.css" << QByteArray("text/css") << QByteArray("{");
        QTest::newRow("script") << "local/Tavro/js/client.js" << QByteArray("application/javascript")
                                << QByteArray("GetDevicesList");
    }
    void startPageAndItsFilesAreInThePack()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, mimeType);
        QFETCH(QByteArray, holds);
        ResourcePack pack;
        // The pack must already be built under TAVRO_TEST_BIN, or every row fails here.
        QVERIFY(pack.load(qEnvironmentVariable("TAVRO_TEST_BIN") + "/theme.pak"));
        ContentMapping::Settings settings;
        settings.host = QStringLiteral(TAVRO_CONTENT_HOST);
        settings.editionName = QStringLiteral("Quenor");
        settings.appFolder = QDir::tempPath();
        settings.themeRoot = settings.appFolder + "/theme";
        ContentMapping mapping(settings, &pack);
        const QString url = path.isEmpty() ? Window::startUrl("Quenor").toString() : mapping.baseAddress() + path;
        // This checks both ways: only the start address may end in the edition's client.html.
        QCOMPARE(url.endsWith("/local/Quenor/client.html"), path.isEmpty());
        const ContentReply reply = mapping.map(url);
        QVERIFY(reply.handled);
        QCOMPARE(reply.mimeType, mimeType);
        // This is a substring test only; "{" just shows the sheet holds at least one brace.
        QVERIFY(reply.body.contains(holds));
    }
};

QTEST_GUILESS_MAIN(TestQuenorEdition)
#include "tst_quenoredition.moc"
