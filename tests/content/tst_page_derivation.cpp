// A page made at pack time from another page plus its differences: each
// text replaced exactly once, everything else kept byte for byte, and every
// difference that no longer fits its source refused.
#include "tools/packbuilder/PageDerivation.h"

#include <QtTest>

// Before each test, init writes a fresh source page into the temporary folder. derive then applies
// one differences document per row against that folder and checks both the page made and the error
// text.
class TestPageDerivation : public QObject
{
    Q_OBJECT
private slots:
    // The page has a CRLF, a LF and a two-byte UTF-8 é, so rows can see that these pass through
    // unchanged. Tavro occurs exactly twice, in the title and in the link text, which the row for
    // a repeated text relies on. WriteOnly truncates, so the page is rewritten whole each time.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath("Tavro"));
        QFile page(m_dir.filePath("Tavro/client.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<title>Tavro</title>\r\n<a href=\"css/x.css\">Tavro \xc3\xa9</a>\n");
    }

    // An empty expected page marks a refusal. The error column only needs to be a part of the
    // error text, and an empty error matches any text, so success rows ignore it.
    void derive_data()
    {
        QTest::addColumn<QByteArray>("differences");
        QTest::addColumn<QByteArray>("page");  // empty: refused
        QTest::addColumn<QString>("error");    // a part of the error text

        // The title pair matches once and href=\"css/ matches once, giving
        // href=\"../Tavro/css/x.css\"; the CRLF and é are left as they were.
        QTest::newRow("each text replaced once, the rest kept")
            << QByteArray("{\"from\": \"Tavro/client.html\", \"replace\": [[\"<title>Tavro</title>\", \"<title>Quenor</title>\"], "
                          "[\"href=\\\"css/\", \"href=\\\"../Tavro/css/\"]]}")
            << QByteArray("<title>Quenor</title>\r\n<a href=\"../Tavro/css/x.css\">Tavro \xc3\xa9</a>\n") << QString();
        // The path with ./ and .. still resolves to Tavro/client.html. The first pair turns Tavro
        // é into Quenor ü, and the second finds ü< only because the first pair has already been
        // applied, giving Quenor u.
        QTest::newRow("pairs apply in order, texts beyond ASCII")
            << QByteArray("{\"from\": \"./Tavro/../Tavro/client.html\", \"replace\": [[\"Tavro é\", \"Quenor ü\"], [\"ü<\", \"u<\"]]}")
            << QByteArray("<title>Tavro</title>\r\n<a href=\"css/x.css\">Quenor u</a>\n") << QString();
        QTest::newRow("no replacements: a copy")
            << QByteArray("{\"from\": \"Tavro/client.html\", \"replace\": []}")
            << QByteArray("<title>Tavro</title>\r\n<a href=\"css/x.css\">Tavro \xc3\xa9</a>\n") << QString();
        QTest::newRow("text no longer in the source")
            << QByteArray("{\"from\": \"Tavro/client.html\", \"replace\": [[\"<title>Old</title>\", \"x\"]]}") << QByteArray()
            << "occurs nowhere";
        // Tavro matches both in the title and in the link text, so the pair is refused rather than
        // applied twice.
        QTest::newRow("text twice in the source")
            << QByteArray("{\"from\": \"Tavro/client.html\", \"replace\": [[\"Tavro\", \"Quenor\"]]}") << QByteArray()
            << "more than once";
        // Both an empty search text and a list of one element are reported as not a pair of texts.
        QTest::newRow("empty text") << QByteArray("{\"from\": \"Tavro/client.html\", \"replace\": [[\"\", \"x\"]]}")
                                    << QByteArray() << "pair of texts";
        QTest::newRow("not a pair") << QByteArray("{\"from\": \"Tavro/client.html\", \"replace\": [[\"Tavro é\"]]}")
                                    << QByteArray() << "pair of texts";
        QTest::newRow("no list") << QByteArray("{\"from\": \"Tavro/client.html\"}") << QByteArray() << "\"replace\"";
        QTest::newRow("source missing") << QByteArray("{\"from\": \"Tavro/none.html\", \"replace\": []}")
                                        << QByteArray() << "cannot read";
        // Tavro/../../client.html climbs one level above the folder; the absolute path in the next
        // row is refused with the same message.
        QTest::newRow("source outside the folder")
            << QByteArray("{\"from\": \"Tavro/../../client.html\", \"replace\": []}") << QByteArray() << "inside the folder";
        QTest::newRow("absolute source") << QByteArray("{\"from\": \"/etc/hostname\", \"replace\": []}") << QByteArray()
                                         << "inside the folder";
        // This file does not exist, yet the error names it as a differences file rather than as
        // unreadable, so that check comes before any read.
        QTest::newRow("another differences file")
            << QByteArray("{\"from\": \"Quenor/client.html.derive.json\", \"replace\": []}") << QByteArray()
            << "another differences file";
        QTest::newRow("not JSON") << QByteArray("from: Tavro/client.html") << QByteArray() << "not a JSON object";
    }

    // QCOMPARE treats null and empty arrays as equal, so the isNull check is what tells a refusal
    // from an empty page.
    void derive()
    {
        QFETCH(QByteArray, differences);
        QFETCH(QByteArray, page);
        QFETCH(QString, error);
        PageDerivation derivation;
        const QByteArray made = derivation.derive(QDir(m_dir.path()), differences);
        QCOMPARE(made, page);
        QCOMPARE(made.isNull(), !error.isEmpty());
        QVERIFY2(derivation.errorText().contains(error), qPrintable(derivation.errorText()));
    }

    // The target is the path without .derive.json; a bare suffix leaves no name, so it is not a
    // differences file.
    void differencesFileNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("target"); // empty: not a differences file
        QTest::newRow("edition page") << "Quenor/client.html.derive.json" << "Quenor/client.html";
        QTest::newRow("plain JSON") << "Quenor/data.json" << QString();
        QTest::newRow("suffix alone") << ".derive.json" << QString();
    }

    void differencesFileNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, target);
        QCOMPARE(PageDerivation::isDifferences(path), !target.isEmpty());
        if (!target.isEmpty())
            QCOMPARE(PageDerivation::targetOf(path), target);
    }

private:
    // One folder for the whole test object; init rewrites the page inside it before each test.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestPageDerivation)
#include "tst_page_derivation.moc"
