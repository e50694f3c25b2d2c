// The music player over a test engine: the exact page texts, device
// commands and engine calls.
#include "TestAudioEngine.h"

#include "client/music/AudioData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The engine, output and sleeper are shared by all tests, and each test builds its own AudioData
// over them.
class TestAudioData : public QObject
{
    Q_OBJECT
    TestAudioEngine engine;
    RecordingMusicOutput output;
    RecordingSleeper sleeper;

    // Strips the "VisualizeMusice(" prefix and the closing ')' and parses the rest as JSON; text
    // not wrapped that way gives an empty object, so lookups yield empty values and comparisons
    // fail rather than crash.
    static QJsonObject visualisation(const QString &event)
    {
        const QString prefix = QStringLiteral("VisualizeMusice(");
        if (!event.startsWith(prefix) || !event.endsWith(QLatin1Char(')')))
            return {};
        // The length is the whole size minus the prefix minus one, which drops the closing
        // parenthesis.
        return QJsonDocument::fromJson(event.mid(prefix.size(), event.size() - prefix.size() - 1).toUtf8()).object();
    }

private slots:
    void init()
    {
        // Assigning fresh objects also puts openResult back to true and clears calls, events and
        // writes left by the last test.
        engine = TestAudioEngine();
        output = RecordingMusicOutput();
        sleeper.pauses.clear();
    }

    void currentTimeAndPosition_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("curTime");
        // 83,500 ms is 83 s, which is 1 min 23 s; the 500 ms is dropped, not rounded, as 59,999 ms
        // giving "00:59" also shows.
        QTest::newRow("83,500 ms is 01:23") << qint64(83500) << "01:23";
        QTest::newRow("start") << qint64(0) << "00:00";
        QTest::newRow("just under a minute") << qint64(59999) << "00:59";
        // 6,005 s is 100 min 5 s: minutes are not capped at two digits.
        QTest::newRow("over 99 minutes keeps all digits") << qint64(100 * 60000 + 5000) << "100:05";
    }
    void currentTimeAndPosition()
    {
        QFETCH(qint64, position);
        QFETCH(QString, curTime);
        AudioData player(engine, output, sleeper);
        engine.playing = true;
        engine.positionValue = position;
        player.refreshDatas();
        QCOMPARE(output.events.size(), 1);
        const QJsonObject json = visualisation(output.events.first());
        QCOMPARE(json.value("CurTime").toString(), curTime);
        // Position carries the raw milliseconds as a number, not the formatted time.
        QCOMPARE(json.value("Position").toDouble(), double(position));
    }

    // One refresh while playing: one event with the whole visualisation
    // text, one 40-byte write of property "7" with amplitudes 8, 16, ... 320.
    void refreshSendsOneEventAndOneWrite()
    {
        AudioData player(engine, output, sleeper);
        player.SetSource("/music/song.wav", "DEV-KEY-1");
        // 514 amplitudes cover both channels: indices 0 to 256 are left and 257 to 513 are right.
        for (int i = 0; i < 514; ++i)
            engine.spectrumValue.amplitudes[size_t(i)] = i % 256;
        engine.playing = true;
        engine.positionValue = 83500;
        player.refreshDatas();

        QCOMPARE(output.events.size(), 1);
        QCOMPARE(output.writes.size(), 1);
        QStringList levels;
        // The expected levels are the amplitudes at indices 8, 16, ... 320 in lower-case hex
        // without padding; index 256 holds 0 and so gives "0".
        for (int i = 1; i <= 40; ++i)
            levels << QString::number((8 * i) % 256, 16);
        QCOMPARE(output.writes.first(), "DEV-KEY-1|7|" + levels.join(',') + "|40");
        QCOMPARE(levels.first(), QString("8"));
        QCOMPARE(levels.last(), QString("40")); // 320 = 0x140: index 320 holds 64

        QJsonObject expected;
        QJsonArray left, right;
        // The right channel starts at index 257, so its i-th value is (257 + i) % 256, which makes
        // its first value 1.
        for (int i = 0; i < 257; ++i) {
            left.append(i % 256);
            right.append((257 + i) % 256);
        }
        expected.insert("LeftChannel", left);
        expected.insert("RightChannel", right);
        expected.insert("CurTime", "01:23");
        expected.insert("Position", 83500);
        // SeekTime is "0" while no length has been read, and Rotate is "1" on the first refresh.
        expected.insert("SeekTime", "0");
        expected.insert("Rotate", "1");
        // The whole text is compared, including indented JSON layout and QJsonObject's sorted key
        // order.
        QCOMPARE(output.events.first(),
                 "VisualizeMusice(" + QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Indented)) + ")");
        QVERIFY(engine.calls.contains("spectrum 7"));
    }

    void refreshWhileNotPlayingSendsNothing()
    {
        AudioData player(engine, output, sleeper);
        engine.playing = false;
        player.refreshDatas();
        player.refreshDatas();
        QVERIFY(output.events.isEmpty());
        QVERIFY(output.writes.isEmpty());
        // Rotate follows this count, so after two silent refreshes the first refresh that is sent
        // shows "3".
        QCOMPARE(player.refreshCount(), 2); // counted all the same
        engine.playing = true;
        player.refreshDatas();
        QCOMPARE(visualisation(output.events.first()).value("Rotate").toString(), QString("3"));
    }

    void everyRefreshWhilePlaying()
    {
        AudioData player(engine, output, sleeper);
        engine.playing = true;
        for (int i = 0; i < 5; ++i)
            player.refreshDatas();
        QCOMPARE(output.events.size(), 5);
        QCOMPARE(output.writes.size(), 5);
    }

    void musicInfoTexts()
    {
        AudioData player(engine, output, sleeper);
        player.SetSource("/music/folder/My Song.wav", "K");
        // 3 min 5 s 250 ms: Time drops the milliseconds ("03:05"), while SeekTime later carries
        // all of them: (3 * 60 + 5) * 1000 + 250 = 185,250.
        engine.lengthValue = {3, 5, 250};
        engine.left = 70;
        engine.right = 30;
        engine.tagsValue.artist = "Artist \xc3\xa4";
        engine.tagsValue.album = "Album";
        engine.tagsValue.year = "2024";
        engine.tagsValue.trackNumber = "7";
        engine.tagsValue.publisher = "Pub";
        const QJsonObject info = QJsonDocument::fromJson(player.musicInfo().toUtf8()).object();
        QCOMPARE(info.value("Time").toString(), QString("03:05"));
        // The title is the file-name part of the source path, not a tag.
        QCOMPARE(info.value("Title").toString(), QString("My Song.wav"));
        QCOMPARE(info.value("Artist").toString(), QString::fromUtf8("Artist \xc3\xa4"));
        QCOMPARE(info.value("Album").toString(), QString("Album"));
        QCOMPARE(info.value("Year").toString(), QString("2024"));
        QCOMPARE(info.value("TrackNum").toString(), QString("7"));
        QCOMPARE(info.value("Publisher").toString(), QString("Pub"));
        // Tags that were never set come back as empty strings, not missing keys.
        QCOMPARE(info.value("Genre").toString(), QString(""));
        QCOMPARE(info.value("LeftVolume").toString(), QString("70"));
        QCOMPARE(info.value("RightVolume").toString(), QString("30"));
        // The info has 17 keys, although only ten of them are checked here.
        QCOMPARE(info.keys().size(), 17);
        // musicInfo pauses once for 1000 ms through the sleeper, which records the pause instead
        // of waiting.
        QCOMPARE(sleeper.pauses, std::vector<int>{1000});

        // The song length reaches the next visualisation as "SeekTime".
        engine.playing = true;
        player.refreshDatas();
        QCOMPARE(visualisation(output.events.first()).value("SeekTime").toString(), QString("185250"));
    }

    void events_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("playing");
        // A path and key open the file before play; only rows that play leave the player playing
        // with its timer running.
        QTest::newRow("PlayMusic opens and plays") << "PlayMusic" << QStringList{"/a.wav", "K"}
                                                   << QStringList{"open /a.wav", "play"} << true;
        QTest::newRow("PauseMusic") << "PauseMusic" << QStringList{} << QStringList{"pause"} << false;
        QTest::newRow("ResumeMusic") << "ResumeMusic" << QStringList{} << QStringList{"resume"} << true;
        // The event takes no arguments: the range and the count are fixed in the player.
        QTest::newRow("PlayLoopMusic: 0 to 5,000 ms, 100 times")
            << "PlayLoopMusic" << QStringList{} << QStringList{"loop 0 5000 100"} << false;
        QTest::newRow("SeekPosition") << "SeekPosition" << QStringList{"12345"} << QStringList{"seek 12345"} << false;
        QTest::newRow("SetMute") << "SetMute" << QStringList{"20", "80"} << QStringList{"volume 20 80"} << false;
        // An argument that is not a number becomes 0.
        QTest::newRow("SetPlayerVolume") << "SetPlayerVolume" << QStringList{"5", "x"} << QStringList{"volume 5 0"} << false;
        QTest::newRow("unknown event") << "StopEverything" << QStringList{} << QStringList{} << false;
    }
    void events()
    {
        QFETCH(QString, event);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, calls);
        QFETCH(bool, playing);
        AudioData player(engine, output, sleeper);
        player.runEvent(event, arguments);
        QCOMPARE(engine.calls, calls);
        QCOMPARE(player.isPlaying(), playing);
        // In every row the refresh timer runs exactly when the player plays.
        QCOMPARE(player.refreshTimer().isActive(), playing);
    }

    void stopAndPauseStopTheTimer()
    {
        AudioData player(engine, output, sleeper);
        player.PlayMusic();
        QVERIFY(player.refreshTimer().isActive());
        player.stopMusic();
        QVERIFY(!player.refreshTimer().isActive());
        QVERIFY(!player.isPlaying());
        // PlayMusic called directly, with no source set, gives the engine no open call.
        QCOMPARE(engine.calls, (QStringList{"play", "stop"}));
    }

    // A file that cannot be opened is only logged; play still goes on to the engine.
    void openFailureIsLoggedAndPlayGoesOn()
    {
        AudioData player(engine, output, sleeper);
        engine.openResult = false;
        // The debug text must appear exactly, with the quoted path and the engine's errorText; if
        // it does not appear, the test fails.
        QTest::ignoreMessage(QtDebugMsg, "file open failed \"/missing.wav\" \"no such file\"");
        player.runEvent("PlayMusic", {"/missing.wav", "K"});
        QCOMPARE(engine.calls, (QStringList{"open /missing.wav", "play"}));
    }
};

QTEST_GUILESS_MAIN(TestAudioData)
#include "tst_audiodata.moc"
