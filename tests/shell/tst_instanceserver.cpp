// The running instance's side of the single-instance exchange over real
// local sockets: commands split on bytes, a client that never ends its
// command is dropped, the sockets of finished clients are deleted, and
// hostile clients of the same user stay within the instance's limits, the
// log lines about them too.
#include "tests/support/TestProgram.h"

#include "client/shell/Application.h"

#include <QtTest>
#include <QLocalSocket>

#include <memory>

namespace {

constexpr int kWaitMs = 20000;
constexpr int kManyConnections = 200;

// The defaults, but a window of lines about clients short enough that its
// end comes while a test waits. The test's clock decides when a window
// has passed; the line about what was left out comes from a timer.
InstanceLimits testLimits()
{
    InstanceLimits limits;
    limits.clientLogWindow = std::chrono::seconds(1);
    return limits;
}
const InstanceLimits kLimits = testLimits();
const QString kLeftOutLine = QStringLiteral(" more lines about local socket clients were not logged");

// Stands still until a test moves it on.
struct TestClock
{
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

// Keeps every log line while it exists, and passes none on.
class LogCapture
{
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::capture)) { s_current = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    // The lines that hold `text`.
    int count(const QString &text) const
    {
        return int(std::count_if(m_lines.begin(), m_lines.end(), [&](const QString &line) { return line.contains(text); }));
    }
    QStringList lines(const QString &text) const { return m_lines.filter(text); }
    // The lines about clients coming, going and being dropped, which the
    // limit per window holds (not the ones about what they sent).
    int clientLines() const
    {
        return count(QStringLiteral("Application ")) - count(kLeftOutLine)
               - count(QStringLiteral("Application Error: unknown command"))
               - count(QStringLiteral(" unknown commands from one local socket client"));
    }
    // The count that the lines about clients left out give, summed.
    qint64 leftOut() const
    {
        static const QRegularExpression count(QStringLiteral("Application Info: (\\d+)") + kLeftOutLine);
        qint64 sum = 0;
        for (const QString &line : m_lines)
            sum += count.match(line).captured(1).toLongLong();
        return sum;
    }

private:
    static void capture(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        s_current->m_lines.append(message);
    }
    static LogCapture *s_current;
    QtMessageHandler m_previous;
    QStringList m_lines;
};
LogCapture *LogCapture::s_current = nullptr;

QByteArray answerOnce() { return "RES:" + QByteArray::number(QCoreApplication::applicationPid()) + ";"; }

// A second start as the test plays it. The running instance lives on this
// same thread, so every wait spins the event loop instead of blocking.
class Peer
{
public:
    // A peer that `neverReads` takes no more than one byte of its answers
    // from the system.
    explicit Peer(const QString &path, bool neverReads = false)
    {
        if (neverReads)
            m_socket.setReadBufferSize(1);
        m_socket.connectToServer(path);
    }
    bool connected() { return QTest::qWaitFor([this] { return m_socket.state() == QLocalSocket::ConnectedState; }, kWaitMs); }
    bool isConnected() const { return m_socket.state() == QLocalSocket::ConnectedState; }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Waits until `count` bytes arrived or the peer hung up.
    QByteArray receive(int count)
    {
        (void)QTest::qWaitFor([&] {
            m_received += m_socket.readAll();
            return m_received.size() >= count || m_socket.state() != QLocalSocket::ConnectedState;
        }, kWaitMs);
        return m_received;
    }
    bool droppedByServer()
    {
        return QTest::qWaitFor([this] { return m_socket.state() == QLocalSocket::UnconnectedState; }, kWaitMs);
    }
    void close() { m_socket.disconnectFromServer(); }

private:
    QLocalSocket m_socket;
    QByteArray m_received;
};

} // namespace

class TestInstanceServer : public QObject
{
    Q_OBJECT
public:
    TestInstanceServer(Application &app, TestClock &clock) : m_app(app), m_clock(clock) {}

private:
    Application &m_app;
    TestClock &m_clock;

    // A client that connects, is taken in by the server, closes and is
    // forgotten: three lines about clients.
    void connectAndClose()
    {
        Peer peer(Application::serverName());
        QVERIFY(peer.connected());
        QTRY_COMPARE_WITH_TIMEOUT(m_app.clientSocketCount(), 1, kWaitMs);
        peer.close();
        QTRY_COMPARE_WITH_TIMEOUT(m_app.clientSocketCount(), 0, kWaitMs);
    }

private slots:
    // Every test starts in a window of log lines about clients of its own,
    // with nothing of an earlier one left to report: a client in a new
    // window brings out what the one before left out.
    void init()
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_app.clientSocketCount(), 0, kWaitMs); // the earlier tests' peers
        m_clock.now += kLimits.clientLogWindow;
        connectAndClose();
        m_clock.now += kLimits.clientLogWindow;
    }

    void undecodableByteTakesNothingOfTheNextCommand()
    {
        Peer peer(Application::serverName());
        QVERIFY(peer.connected());
        peer.send("\xff;CMD:show;");
        QCOMPARE(peer.receive(answerOnce().size()), answerOnce());
    }

    // Up to 1,024 bytes of an unfinished command wait for their end; one
    // byte more and the client is dropped without an answer.
    void endlessCommandDropsTheClient_data()
    {
        QTest::addColumn<int>("unfinished");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("at the limit") << 1024 << false;
        QTest::newRow("past the limit") << 1025 << true;
        QTest::newRow("far past the limit") << 256 * 1024 << true;
    }

    void endlessCommandDropsTheClient()
    {
        QFETCH(int, unfinished);
        QFETCH(bool, dropped);
        Peer peer(Application::serverName());
        QVERIFY(peer.connected());
        peer.send("CMD:show;" + QByteArray(unfinished, 'x'));
        if (dropped) {
            QVERIFY(peer.droppedByServer());
            QTRY_COMPARE_WITH_TIMEOUT(m_app.clientSocketCount(), 0, kWaitMs);
        } else {
            QCOMPARE(peer.receive(answerOnce().size()), answerOnce());
            peer.send(";CMD:show;"); // the long piece is an unknown command, then a show
            QCOMPARE(peer.receive(2 * answerOnce().size()), answerOnce().repeated(2));
        }
    }

    void finishedClientsAreDeleted()
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_app.clientSocketCount(), 0, kWaitMs); // the earlier tests' peers
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < 3; ++i) {
            peers.push_back(std::make_unique<Peer>(Application::serverName()));
            QVERIFY(peers.back()->connected());
            peers.back()->send("CMD:show;");
            QCOMPARE(peers.back()->receive(answerOnce().size()), answerOnce());
        }
        QCOMPARE(m_app.clientSocketCount(), 3);
        for (auto &peer : peers)
            peer->close();
        QTRY_COMPARE_WITH_TIMEOUT(m_app.clientSocketCount(), 0, kWaitMs);
    }

    // A process of the same user that connects and closes in a loop writes
    // no more lines about clients than the limit per window; one line says
    // how many more there were, and the next window is logged again.
    void connectionFloodIsLoggedAtABoundedRate()
    {
        constexpr int kConnections = 40; // three lines each
        LogCapture log;
        for (int i = 0; i < kConnections; ++i)
            connectAndClose();
        QCOMPARE(log.clientLines(), kLimits.clientLinesPerWindow);
        QCOMPARE(log.count(QStringLiteral("Application Info: new local socket connected")),
                 kLimits.clientLinesPerWindow / 3 + 1);
        // Once the window has passed (the timer's own), without a further client.
        QTRY_COMPARE_WITH_TIMEOUT(log.leftOut(), qint64(3 * kConnections - kLimits.clientLinesPerWindow), kWaitMs);

        m_clock.now += kLimits.clientLogWindow;
        connectAndClose();
        const QStringList lines = log.lines(QStringLiteral("Application "));
        QCOMPARE(lines.size(), kLimits.clientLinesPerWindow + log.count(kLeftOutLine) + 3);
        QVERIFY(lines.at(lines.size() - 3).endsWith(QStringLiteral("Application Info: new local socket connected")));
        QVERIFY(lines.at(lines.size() - 2).endsWith(QStringLiteral("Application Info: remove clients slot called, clients 1")));
        QVERIFY(lines.last().endsWith(QStringLiteral("Application Info: removing client")));
    }

    // A process of the same user may connect as it likes. Whatever it does,
    // the instance serves at most maxClients clients (a new one closes the
    // oldest), holds at most maxQueuedAnswerBytes of answers not taken,
    // logs at most maxLoggedPiecesPerClient pieces of one client that are no
    // command, and one line more, and no more lines about clients coming and
    // going than their limit per window; a second start afterwards is
    // answered.
    void hostileClientStaysWithinTheLimits_data()
    {
        QTest::addColumn<QString>("hostile");
        QTest::addColumn<QString>("limitLine");  // the line that says a limit was reached
        QTest::addColumn<int>("limitLines");     // how often; -1: as often as the lines about clients allow
        QTest::addColumn<int>("unknownLines");   // "unknown command" lines
        QTest::addColumn<int>("served");         // hostile clients still served afterwards
        QTest::newRow("many connections held")
            << "many connections" << QStringLiteral("local socket clients at their limit of %1, closing the oldest").arg(kLimits.maxClients)
            << -1 << 0 << kLimits.maxClients;
        QTest::newRow("answers never read")
            << "answers never read"
            << QStringLiteral("more than %1 bytes of answers not taken by a local socket client, dropping the client")
                   .arg(kLimits.maxQueuedAnswerBytes)
            << 1 << 0 << 0;
        QTest::newRow("a megabyte of ;")
            << "a megabyte of ;"
            << QStringLiteral("more than %1 unknown commands from one local socket client, the rest are not logged")
                   .arg(kLimits.maxLoggedPiecesPerClient)
            << 1 << kLimits.maxLoggedPiecesPerClient << 1;
    }

    void hostileClientStaysWithinTheLimits()
    {
        QFETCH(QString, hostile);
        QFETCH(QString, limitLine);
        QFETCH(int, limitLines);
        QFETCH(int, unknownLines);
        QFETCH(int, served);
        LogCapture log;
        std::vector<std::unique_ptr<Peer>> peers;
        if (hostile == "many connections") {
            for (int i = 0; i < kManyConnections; ++i)
                peers.push_back(std::make_unique<Peer>(Application::serverName()));
        } else if (hostile == "answers never read") {
            peers.push_back(std::make_unique<Peer>(Application::serverName(), true));
            QVERIFY(peers.back()->connected());
            peers.back()->send(QByteArray("CMD:x;").repeated(175000)); // a megabyte, twice that of answers
        } else {
            peers.push_back(std::make_unique<Peer>(Application::serverName()));
            QVERIFY(peers.back()->connected());
            // The show after the flood tells when the flood has been read.
            peers.back()->send(QByteArray(1024 * 1024, ';') + "CMD:show;");
            QCOMPARE(peers.back()->receive(answerOnce().size()), answerOnce());
        }

        // Every pass of the event loop finds the instance within its limits.
        const auto closedPeers = [&peers] {
            return int(std::count_if(peers.begin(), peers.end(), [](const auto &peer) { return !peer->isConnected(); }));
        };
        qint64 mostQueued = 0;
        const bool settled = QTest::qWaitFor([&] {
            mostQueued = std::max(mostQueued, m_app.queuedAnswerBytes());
            const bool limitLogged = limitLines >= 0 ? log.count(limitLine) == limitLines
                                                     : closedPeers() == kManyConnections - kLimits.maxClients;
            return limitLogged && m_app.clientSocketCount() == served;
        }, kWaitMs);
        QVERIFY2(settled, qPrintable(QStringLiteral("%1 times \"%2\"; %3 clients; %4 bytes queued at most; %5 unknown commands logged")
                                         .arg(log.count(limitLine))
                                         .arg(limitLine)
                                         .arg(m_app.clientSocketCount())
                                         .arg(mostQueued)
                                         .arg(log.count(QStringLiteral("Application Error: unknown command ")))));
        QVERIFY2(mostQueued <= kLimits.maxQueuedAnswerBytes, qPrintable(QString::number(mostQueued)));
        QCOMPARE(log.count(QStringLiteral("Application Error: unknown command ")), unknownLines);
        if (hostile == "many connections") {
            // The oldest went; the newest are served.
            QTRY_COMPARE_WITH_TIMEOUT(closedPeers(), kManyConnections - kLimits.maxClients, kWaitMs);
            QVERIFY(std::all_of(peers.end() - served, peers.end(), [](const auto &peer) { return peer->isConnected(); }));
            QVERIFY(log.count(limitLine) >= 1);
        }

        // A second start now.
        Peer start(Application::serverName());
        QVERIFY(start.connected());
        start.send("CMD:show;");
        QCOMPARE(start.receive(answerOnce().size()), answerOnce());
        QVERIFY(m_app.clientSocketCount() <= kLimits.maxClients);
        peers.clear();
        start.close();
        QTRY_COMPARE_WITH_TIMEOUT(m_app.clientSocketCount(), 0, kWaitMs);
        QVERIFY2(log.clientLines() <= kLimits.clientLinesPerWindow, qPrintable(QString::number(log.clientLines())));
    }
};

int main(int argc, char **argv)
{
    TestClock clock;
    TestProgram program(argc, argv, kLimits, [&clock] { return clock.now; });
    if (!program.startMainWindow(kWaitMs))
        return 1;
    TestInstanceServer test(program.app(), clock);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instanceserver.moc"
