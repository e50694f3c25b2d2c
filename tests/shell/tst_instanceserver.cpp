// The running instance's side of the single-instance exchange over real
// local sockets: commands split on bytes, a client that never ends its
// command is dropped, and the sockets of finished clients are deleted.
#include "tests/support/TestProgram.h"

#include "client/shell/Application.h"

#include <QtTest>
#include <QLocalSocket>

#include <memory>

namespace {

constexpr int kWaitMs = 20000;

QByteArray answerOnce() { return "RES:" + QByteArray::number(QCoreApplication::applicationPid()) + ";"; }

// A second start as the test plays it. The running instance lives on this
// same thread, so every wait spins the event loop instead of blocking.
class Peer
{
public:
    explicit Peer(const QString &path)
    {
        m_socket.connectToServer(path);
    }
    bool connected() { return QTest::qWaitFor([this] { return m_socket.state() == QLocalSocket::ConnectedState; }, kWaitMs); }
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
    explicit TestInstanceServer(Application &app) : m_app(app) {}

private:
    Application &m_app;

private slots:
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
};

int main(int argc, char **argv)
{
    TestProgram program(argc, argv);
    if (!program.startMainWindow(kWaitMs))
        return 1;
    TestInstanceServer test(program.app());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instanceserver.moc"
