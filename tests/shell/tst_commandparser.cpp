// The running instance's side of the single-instance exchange: how the
// bytes a second start sends are split into commands and answered.
#include "client/shell/Application.h"

#include <QtTest>

class TestCommandParser : public QObject
{
    Q_OBJECT
private slots:
    void splitsAndAnswers_data()
    {
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<int>("answers");   // "RES:<pid>;" answers in all
        QTest::addColumn<QByteArray>("left"); // bytes kept for the next read

        QTest::newRow("one show") << QByteArrayList{"CMD:show;"} << 1 << QByteArray();
        QTest::newRow("two shows in one read") << QByteArrayList{"CMD:show;CMD:show;"} << 2 << QByteArray();
        QTest::newRow("show split over two reads") << QByteArrayList{"CMD:sh", "ow;"} << 1 << QByteArray();
        QTest::newRow("unfinished command waits") << QByteArrayList{"CMD:show;CMD:sh"} << 1 << QByteArray("CMD:sh");
        QTest::newRow("unknown name is still answered") << QByteArrayList{"CMD:fly;"} << 1 << QByteArray();
        QTest::newRow("no prefix is not answered") << QByteArrayList{"show;"} << 0 << QByteArray();
        QTest::newRow("prefix is case-sensitive") << QByteArrayList{"cmd:show;"} << 0 << QByteArray();
        QTest::newRow("empty piece") << QByteArrayList{";CMD:show;"} << 1 << QByteArray();
        QTest::newRow("no terminator yet") << QByteArrayList{"CMD:show"} << 0 << QByteArray("CMD:show");
        // Pieces end at the byte ";": a byte that does not decode stays in
        // its own piece and takes nothing of the next command.
        QTest::newRow("undecodable byte, then a split show")
            << QByteArrayList{"\xff;CMD:sh", "ow;"} << 1 << QByteArray();
        QTest::newRow("undecodable bytes before and after")
            << QByteArrayList{"\xfe\xff;CMD:show;\xc3;CMD:show;"} << 2 << QByteArray();
        QTest::newRow("undecodable byte inside a command") << QByteArrayList{"CMD:\xffshow;"} << 1 << QByteArray();
        QTest::newRow("half a character waits") << QByteArrayList{"CMD:show;\xc3"} << 1 << QByteArray("\xc3");
        QTest::newRow("character split over reads")
            << QByteArrayList{"CMD:\xc3", "\xa4;CMD:show;"} << 2 << QByteArray();
    }

    void splitsAndAnswers()
    {
        QFETCH(QByteArrayList, reads);
        QFETCH(int, answers);
        QFETCH(QByteArray, left);

        auto *app = static_cast<Application *>(QCoreApplication::instance());
        QByteArray buffer;
        QByteArray sent;
        for (const QByteArray &read : reads) {
            buffer += read;
            sent += app->handleClientBytes(buffer);
        }
        const QByteArray one = "RES:" + QByteArray::number(QCoreApplication::applicationPid()) + ";";
        QCOMPARE(sent, one.repeated(answers));
        QCOMPARE(buffer, left);
    }

    // What "show" does to the main window, from each state it may be in.
    void showRestoresTheWindow_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("minimised") << int(Qt::WindowMinimized) << false;
        QTest::newRow("minimised and maximised") << int(Qt::WindowMinimized | Qt::WindowMaximized) << false;
        QTest::newRow("hidden to the tray") << int(Qt::WindowNoState) << true;
    }

    void showRestoresTheWindow()
    {
        QFETCH(int, state);
        QFETCH(bool, hidden);
        QWidget window;
        window.setWindowState(Qt::WindowStates(state));
        window.show();
        if (hidden)
            window.hide();

        Application::restoreWindow(&window);
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
        QCOMPARE(window.windowState() & Qt::WindowMaximized, Qt::WindowStates(state) & Qt::WindowMaximized);
    }

    void unknownCommandIsLogged()
    {
        auto *app = static_cast<Application *>(QCoreApplication::instance());
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(
            "client/application\\(\\d+\\)\\] Application Error: unknown command hello passed in local socket$"));
        QByteArray buffer = "hello;";
        QVERIFY(app->handleClientBytes(buffer).isEmpty());
    }

    // The undecodable byte is reported as its own piece; the command after
    // it arrives whole.
    void undecodablePieceIsLoggedAlone()
    {
        auto *app = static_cast<Application *>(QCoreApplication::instance());
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(
            QString::fromUtf8("Application Error: unknown command \xef\xbf\xbd passed in local socket$")));
        QByteArray buffer = "\xff;CMD:sh";
        QVERIFY(app->handleClientBytes(buffer).isEmpty());
        QCOMPARE(buffer, QByteArray("CMD:sh"));
    }
};

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    // As on a desktop of today; the byte tests need a multi-byte encoding.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    TestCommandParser test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_commandparser.moc"
