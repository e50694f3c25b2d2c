/*
 * Tests CommandFile, the container that macro and profile text is saved in, both directly and
 * through the dispatcher's SaveCommand, SaveProfile, LoadCommand and LoadProfile queries. Each
 * dispatcher test queues a path on the scripted file dialogs before it calls, and the fixture's
 * temporary folder holds whatever is written, so the folder listing and the file bytes can be
 * checked afterwards. Replies are compared as exact strings, capitalisation included.
 */
#include "DispatcherFixture.h"

#include "client/dispatcher/CommandFile.h"

#include <QFile>
#include <QtTest>

class TestCommandFile : public QObject
{
    Q_OBJECT
private slots:
    void goldenBytes_data();
    void goldenBytes();
    void suffix_data();
    void suffix();
    void suffixInFolderName_data();
    void suffixInFolderName();
    void loadFailures_data();
    void loadFailures();
    void loadUnreadable_data();
    void loadUnreadable();
    void saveAndLoadThroughDispatcher_data();
    void saveAndLoadThroughDispatcher();
    void kindsShareTheContainer();
    void suggestedName_data();
    void suggestedName();
    void failedSaveLeavesNoFile();
    void existingSuffixedFileIsKept();
    void hugeText();
};

static QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

static void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

void TestCommandFile::goldenBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // magic, length of the Base64 text, Base64 of the UTF-8 text
    QTest::newRow("name abc") << R"({"name":"abc"})"
                              << QByteArray::fromHex("0A0B0C0D00000014") + "eyJuYW1lIjoiYWJjIn0=";
    QTest::newRow("empty text") << "" << QByteArray::fromHex("0A0B0C0D00000000");
    QTest::newRow("non-ASCII as UTF-8") << "宏" << QByteArray::fromHex("0A0B0C0D00000004") + "5a6P";
}

void TestCommandFile::goldenBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(CommandFile::encode(text), bytes);
    // decoded starts non-empty, so the empty-text row proves that decode overwrites its output
    // instead of leaving it.
    QString decoded = QStringLiteral("unchanged");
    QVERIFY(CommandFile::decode(bytes, decoded));
    QCOMPARE(decoded, text);
}

void TestCommandFile::suffix_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    // The suffix is appended unless the name already ends with it, case-sensitively; an occurrence
    // elsewhere is removed and the suffix is appended once, so a.macro.txt becomes a.txt.macro,
    // and a.macro.macro becomes a.macro.
    QTest::newRow("no suffix") << int(CommandFile::Command) << "keys" << "keys.macro";
    QTest::newRow("other suffix") << int(CommandFile::Command) << "keys.txt" << "keys.txt.macro";
    QTest::newRow("already suffixed") << int(CommandFile::Command) << "keys.macro" << "keys.macro";
    QTest::newRow("suffix in the middle") << int(CommandFile::Command) << "a.macro.txt" << "a.txt.macro";
    QTest::newRow("suffix twice") << int(CommandFile::Command) << "a.macro.macro" << "a.macro";
    QTest::newRow("suffix case-sensitive") << int(CommandFile::Command) << "a.MACRO" << "a.MACRO.macro";
    QTest::newRow("profile") << int(CommandFile::Profile) << "p" << "p.profile";
    // A profile's suffix is .profile, so a .macro in its name is ordinary text.
    QTest::newRow("profile keeps .macro") << int(CommandFile::Profile) << "p.macro" << "p.macro.profile";
}

void TestCommandFile::suffix()
{
    QFETCH(int, kind);
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    DispatcherFixture f;
    const CommandFile file{CommandFile::Kind(kind)};
    QVERIFY(file.save(f.path(chosen), QStringLiteral("{}")));
    QCOMPARE(readAll(f.path(written)), CommandFile::encode(QStringLiteral("{}")));
    // Only the suffixed file exists afterwards, so the save does not also write the name as
    // chosen.
    const QStringList present = QDir(f.dir.path()).entryList(QDir::Files);
    QCOMPARE(present, QStringList{written});
}

void TestCommandFile::suffixInFolderName_data()
{
    QTest::addColumn<QStringList>("folders"); // made before the save
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    // The suffix leaves the whole path; the file is renamed only where that path can exist.
    QTest::newRow("renamed folder missing: stays as chosen")
        << QStringList{"keys.macro.d"} << "keys.macro.d/k" << "keys.macro.d/k";
    QTest::newRow("renamed folder exists: moves there")
        << QStringList{"keys.macro.d", "keys.d"} << "keys.macro.d/k" << "keys.d/k.macro";
}

void TestCommandFile::suffixInFolderName()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    DispatcherFixture f;
    for (const QString &folder : folders)
        QVERIFY(QDir(f.dir.path()).mkpath(folder));
    f.dialogs.queueAnswer(f.path(chosen));
    QCOMPARE(f.call(R"({"FuncName":"SaveCommand","CommandString":"{}"})"), QStringLiteral("S:SaveCommand Success!"));
    QCOMPARE(readAll(f.path(written)), CommandFile::encode(QStringLiteral("{}")));
    // When the file moved, nothing is left at the chosen path.
    if (chosen != written)
        QVERIFY(!QFileInfo::exists(f.path(chosen)));
}

void TestCommandFile::loadFailures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Each row breaks the header or the payload: too short for the magic, a different magic, a
    // stop after the magic or inside the length, fewer Base64 characters than the length says, or
    // a length larger than any file holds.
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("short magic") << QByteArray::fromHex("0A0B0C");
    QTest::newRow("wrong magic") << QByteArray::fromHex("0D0C0B0A00000000");
    QTest::newRow("ends after the magic") << QByteArray::fromHex("0A0B0C0D");
    QTest::newRow("ends inside the length") << QByteArray::fromHex("0A0B0C0D0000");
    QTest::newRow("ends inside the text") << QByteArray::fromHex("0A0B0C0D00000014") + "eyJu";
    QTest::newRow("length beyond any file") << QByteArray::fromHex("0A0B0C0DFFFFFFF0") + "eyJu";
}

void TestCommandFile::loadFailures()
{
    QFETCH(QByteArray, bytes);
    DispatcherFixture f;
    writeFile(f.path(QStringLiteral("bad.macro")), bytes);
    f.dialogs.queueAnswer(f.path(QStringLiteral("bad.macro")));
    // Every bad file gets the same failure reply with code 0, whatever went wrong.
    QCOMPARE(f.call(R"({"FuncName":"LoadCommand"})"), QStringLiteral("F0:LoadCommand file failed!"));
}

void TestCommandFile::loadUnreadable_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("request");
    QTest::newRow("missing file") << "gone.macro" << R"({"FuncName":"LoadCommand"})";
    // A missing file and a folder both fail to read; the LoadProfile row shows that both load
    // queries answer with the same failure text.
    QTest::newRow("folder") << "Desktop" << R"({"FuncName":"LoadProfile"})";
}

void TestCommandFile::loadUnreadable()
{
    QFETCH(QString, chosen);
    QFETCH(QString, request);
    DispatcherFixture f;
    f.dialogs.queueAnswer(f.path(chosen));
    QCOMPARE(f.call(request), QStringLiteral("F0:LoadCommand file failed!"));
}

void TestCommandFile::saveAndLoadThroughDispatcher_data()
{
    QTest::addColumn<QString>("save");
    QTest::addColumn<QString>("load");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("saveCaption");
    QTest::addColumn<QString>("loadCaption");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("saved");
    // Command and profile differ in suffix, dialog captions and filter; the scripted dialogs
    // record captions and filter, and they are checked below.
    QTest::newRow("command") << "SaveCommand" << "LoadCommand" << ".macro" << "导出" << "OpenFileDialog"
                             << "macro(*.macro)" << "S:SaveCommand Success!";
    QTest::newRow("profile") << "SaveProfile" << "LoadProfile" << ".profile" << "SaveProfile" << "LoadProfile"
                             << "profile(*.profile)" << "S:Saveprofile Success!";
}

void TestCommandFile::saveAndLoadThroughDispatcher()
{
    QFETCH(QString, save);
    QFETCH(QString, load);
    QFETCH(QString, suffix);
    QFETCH(QString, saveCaption);
    QFETCH(QString, loadCaption);
    QFETCH(QString, filter);
    QFETCH(QString, saved);
    DispatcherFixture f;
    const QString text = QStringLiteral(R"({"name":"Mine 1","keys":[1,2,"é"]})");
    QJsonObject call{{"FuncName", save}, {"CommandString", text}};
    f.dialogs.queueAnswer(f.path(QStringLiteral("out")));
    // The text travels as a JSON string value, so its quotes are escaped in the request, and it
    // must come back unchanged, é included.
    QCOMPARE(f.call(QString::fromUtf8(QJsonDocument(call).toJson())), saved);
    QCOMPARE(readAll(f.path("out" + suffix)), CommandFile::encode(text));

    f.dialogs.queueAnswer(f.path("out" + suffix));
    QCOMPARE(f.call(QStringLiteral(R"({"FuncName":"%1"})").arg(load)), QStringLiteral("S:") + text);

    const ScriptedFileDialogs::Call saveCall = f.dialogs.calls().at(0);
    QCOMPARE(saveCall.kind, QStringLiteral("save"));
    QCOMPARE(saveCall.caption, saveCaption);
    // The save dialog starts on the desktop, with the text's name member as the suggested file
    // name.
    QCOMPARE(saveCall.path, f.desktop() + QStringLiteral("/Mine 1"));
    QCOMPARE(saveCall.filter, filter);
    const ScriptedFileDialogs::Call loadCall = f.dialogs.calls().at(1);
    QCOMPARE(loadCall.kind, QStringLiteral("open"));
    QCOMPARE(loadCall.caption, loadCaption);
    QCOMPARE(loadCall.filter, filter);
}

void TestCommandFile::kindsShareTheContainer()
{
    DispatcherFixture f;
    f.dialogs.queueAnswer(f.path(QStringLiteral("p")));
    // Text that is not JSON has no name, so the dialog is offered the desktop folder with a
    // trailing slash and nothing after it.
    QCOMPARE(f.call(R"({"FuncName":"SaveProfile","CommandString":"not json"})"), QStringLiteral("S:Saveprofile Success!"));
    QCOMPARE(f.dialogs.calls().at(0).path, f.desktop() + QLatin1Char('/'));
    f.dialogs.queueAnswer(f.path(QStringLiteral("p.profile")));
    // A file saved as a profile loads through LoadCommand, because both kinds share one container.
    QCOMPARE(f.call(R"({"FuncName":"LoadCommand"})"), QStringLiteral("S:not json"));
}

void TestCommandFile::suggestedName_data()
{
    QTest::addColumn<QString>("commandString");
    QTest::addColumn<QString>("name");
    // Only a string or number name is used; path parts split on either slash are dropped and the
    // last one is kept, so ../../etc/passwd gives passwd, and a name that leaves nothing, or
    // leaves .., gives an empty string.
    QTest::newRow("plain") << R"({"name":"abc"})" << "abc";
    QTest::newRow("number") << R"({"name":7})" << "7";
    QTest::newRow("not an object") << R"(["abc"])" << "";
    QTest::newRow("not JSON") << "abc" << "";
    QTest::newRow("object name") << R"({"name":{"a":1}})" << "";
    QTest::newRow("path") << R"({"name":"../../etc/passwd"})" << "passwd";
    QTest::newRow("backslash path") << R"({"name":"..\\..\\x"})" << "x";
    QTest::newRow("absolute") << R"({"name":"/tmp/"})" << "";
    QTest::newRow("dot dot") << R"({"name":".."})" << "";
}

void TestCommandFile::suggestedName()
{
    QFETCH(QString, commandString);
    QFETCH(QString, name);
    QCOMPARE(CommandFile::suggestedName(commandString), name);
}

void TestCommandFile::failedSaveLeavesNoFile()
{
    DispatcherFixture f;
    f.dialogs.queueAnswer(f.path(QStringLiteral("missing/folder/x")));
    // A chosen folder that does not exist makes the save fail, and none of the missing folders is
    // created.
    QCOMPARE(f.call(R"({"FuncName":"SaveCommand","CommandString":"{}"})"),
             QStringLiteral("F0:SaveCommand is failed!"));
    QVERIFY(!QFileInfo::exists(f.path(QStringLiteral("missing"))));

    // A folder where the file should go: nothing is written, nothing removed.
    QDir(f.dir.path()).mkpath(QStringLiteral("taken.macro"));
    // The chosen name already ends in .macro and names a folder, so the save fails and the folder
    // is left as it was.
    f.dialogs.queueAnswer(f.path(QStringLiteral("taken.macro")));
    QCOMPARE(f.call(R"({"FuncName":"SaveCommand","CommandString":"{}"})"),
             QStringLiteral("F0:SaveCommand is failed!"));
    QVERIFY(QFileInfo(f.path(QStringLiteral("taken.macro"))).isDir());
}

void TestCommandFile::existingSuffixedFileIsKept()
{
    DispatcherFixture f;
    // The suffixed name is used only if no file holds it yet; here keys.macro exists, so the text
    // goes to keys as chosen and the earlier file keeps its bytes.
    writeFile(f.path(QStringLiteral("keys.macro")), "earlier");
    f.dialogs.queueAnswer(f.path(QStringLiteral("keys")));
    QCOMPARE(f.call(R"({"FuncName":"SaveCommand","CommandString":"{}"})"), QStringLiteral("S:SaveCommand Success!"));
    QCOMPARE(readAll(f.path(QStringLiteral("keys.macro"))), QByteArray("earlier"));
    QCOMPARE(readAll(f.path(QStringLiteral("keys"))), CommandFile::encode(QStringLiteral("{}")));

    // Saving over the suffixed file itself replaces it whole.
    f.dialogs.queueAnswer(f.path(QStringLiteral("keys.macro")));
    QCOMPARE(f.call(R"({"FuncName":"SaveCommand","CommandString":"{}"})"), QStringLiteral("S:SaveCommand Success!"));
    QCOMPARE(readAll(f.path(QStringLiteral("keys.macro"))), CommandFile::encode(QStringLiteral("{}")));
}

void TestCommandFile::hugeText()
{
    DispatcherFixture f;
    // 4,194,304 characters become 5,592,408 Base64 characters, which still fit the four-byte
    // length field; save, load and the query path all carry text of this size.
    const QString text = QString(4 * 1024 * 1024, QLatin1Char('m'));
    QJsonObject call{{"FuncName", "SaveCommand"}, {"CommandString", text}};
    f.dialogs.queueAnswer(f.path(QStringLiteral("big")));
    QCOMPARE(f.call(QString::fromUtf8(QJsonDocument(call).toJson())), QStringLiteral("S:SaveCommand Success!"));
    f.dialogs.queueAnswer(f.path(QStringLiteral("big.macro")));
    QCOMPARE(f.call(R"({"FuncName":"LoadCommand"})"), QStringLiteral("S:") + text);
}

QTEST_MAIN(TestCommandFile)
#include "tst_commandfile.moc"
