// Where the single-instance socket may live: the runtime folder when there
// is one, else a folder inside the user's own cache folder; never a folder
// another user owns, may write to or could have replaced, never a link in
// the fallback's place, and never a path too long for a local socket.
#include "platform/SocketFolder.h"

#include <QtTest>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSocketName = QStringLiteral("Global\\{5a283c02-b5de-44b3-977a-7043851a99b8}");
constexpr uid_t kNobody = 65534;

bool makeFolder(const QString &path, mode_t mode, uid_t owner)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), mode) == 0
        && (owner == ::geteuid() || ::chown(name.constData(), owner, owner) == 0);
}

bool ownerOnlyFolder(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

} // namespace

class TestSocketFolder : public QObject
{
    Q_OBJECT
private slots:
    // runtime: "unset", "folder" (made 0700 for this user), "no folder" (a
    // path where nothing is), or the layout of a foreign runtime folder.
    // user: how the user's folder in the cache stands ("missing", "made" for
    // this user 0700, or a foreign layout); fallback: how "run" inside it
    // stands. pathBytes: the socket path's length, the user's folder (or the
    // runtime folder) padded to it; 0 leaves the test's short paths.
    // chosen: "runtime", "fallback" or "" (refused); refusal: the reason,
    // with %R, %U and %F for the runtime, user and fallback folders.
    void choosesAFolderOfTheUsersOwn_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<int>("pathBytes");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("refusal");

        QTest::newRow("runtime folder set") << "folder" << "made" << "missing" << 0 << "runtime" << "";
        QTest::newRow("runtime folder unset: the cache") << "unset" << "made" << "missing" << 0 << "fallback" << "";
        QTest::newRow("runtime names no folder: the cache") << "no folder" << "made" << "missing" << 0 << "fallback" << "";
        QTest::newRow("the user's cache folder is made too") << "unset" << "missing" << "missing" << 0 << "fallback" << "";
        QTest::newRow("fallback already there") << "unset" << "made" << "made" << 0 << "fallback" << "";
        QTest::newRow("runtime folder of another user")
            << "owned by nobody" << "made" << "missing" << 0 << "" << "socket folder %R belongs to user 65534, not to this user";
        QTest::newRow("runtime folder others may write")
            << "0777" << "made" << "missing" << 0 << "" << "socket folder %R can be written by other users (mode 0777)";
        QTest::newRow("fallback pre-created by another user")
            << "unset" << "made" << "owned by nobody" << 0 << "" << "socket folder %F belongs to user 65534, not to this user";
        QTest::newRow("fallback others may write")
            << "unset" << "made" << "0777" << 0 << "" << "socket folder %F can be written by other users (mode 0777)";
        QTest::newRow("fallback the group may write")
            << "unset" << "made" << "0770" << 0 << "" << "socket folder %F can be written by other users (mode 0770)";
        QTest::newRow("link in the fallback's place") << "unset" << "made" << "link" << 0 << "" << "socket folder %F is not a folder";
        QTest::newRow("user's folder of another user")
            << "unset" << "owned by nobody" << "missing" << 0 << ""
            << "the socket folder's parent %U belongs to user 65534, not to this user";
        QTest::newRow("user's folder others may write")
            << "unset" << "0777" << "missing" << 0 << "" << "the socket folder's parent %U can be written by other users (mode 0777)";
        QTest::newRow("home as long as fits") << "unset" << "made" << "missing" << 107 << "fallback" << "";
        QTest::newRow("home path too long")
            << "unset" << "made" << "missing" << 108 << ""
            << "socket folder %F is too long for a local socket (108 bytes with the socket name, at most 107); "
               "set XDG_RUNTIME_DIR to a shorter folder of this user's own";
        QTest::newRow("runtime folder too long")
            << "folder" << "made" << "missing" << 200 << ""
            << "socket folder %R is too long for a local socket (200 bytes with the socket name, at most 107); "
               "set XDG_RUNTIME_DIR to a shorter folder of this user's own";
    }

    void choosesAFolderOfTheUsersOwn()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, user);
        QFETCH(QString, fallback);
        QFETCH(int, pathBytes);
        QFETCH(QString, chosen);
        QFETCH(QString, refusal);
        const bool foreign = runtime.contains("nobody") || user.contains("nobody") || fallback.contains("nobody");
        if (foreign && ::geteuid() != 0)
            QSKIP("needs root to give folders to another user");

        QTemporaryDir top;
        QVERIFY(top.isValid());
        // The padded folder's name fills the socket path to `pathBytes`.
        auto padded = [&](const QString &base, int tail) {
            return pathBytes == 0 ? base : top.path() + "/" + QString(pathBytes - tail - top.path().size() - 1, 'h');
        };
        const bool runtimeLong = runtime == "folder" && pathBytes > 0;
        QString runtimeFolder = runtimeLong ? padded(QString(), 1 + kSocketName.size()) : top.path() + "/run-time";
        const QString userFolder = runtimeLong ? top.path() + "/cache/tavro"
                                               : padded(top.path() + "/cache/tavro", 5 + kSocketName.size());
        const QString fallbackFolder = userFolder + "/run";

        if (runtime == "folder")
            QVERIFY(makeFolder(runtimeFolder, 0700, ::geteuid()));
        else if (runtime == "owned by nobody")
            QVERIFY(makeFolder(runtimeFolder, 0700, kNobody));
        else if (runtime == "0777")
            QVERIFY(makeFolder(runtimeFolder, 0777, ::geteuid()));
        else if (runtime == "unset")
            runtimeFolder.clear();

        QVERIFY(QDir().mkpath(QFileInfo(userFolder).path()));
        if (user == "made")
            QVERIFY(makeFolder(userFolder, 0700, ::geteuid()));
        else if (user == "owned by nobody")
            QVERIFY(makeFolder(userFolder, 0700, kNobody));
        else if (user == "0777")
            QVERIFY(makeFolder(userFolder, 0777, ::geteuid()));

        if (fallback == "made")
            QVERIFY(makeFolder(fallbackFolder, 0700, ::geteuid()));
        else if (fallback == "owned by nobody")
            QVERIFY(makeFolder(fallbackFolder, 0700, kNobody));
        else if (fallback == "0777" || fallback == "0770")
            QVERIFY(makeFolder(fallbackFolder, fallback == "0777" ? 0777 : 0770, ::geteuid()));
        else if (fallback == "link") {
            QVERIFY(makeFolder(top.path() + "/elsewhere", 0700, ::geteuid()));
            QCOMPARE(::symlink(QFile::encodeName(top.path() + "/elsewhere").constData(),
                               QFile::encodeName(fallbackFolder).constData()), 0);
        }

        const SocketFolder folder(runtimeFolder, userFolder, kSocketName);
        const QString expected = chosen == "runtime" ? runtimeFolder : chosen == "fallback" ? fallbackFolder : QString();
        QString reason = refusal;
        reason.replace("%R", runtimeFolder).replace("%U", userFolder).replace("%F", fallbackFolder);
        QCOMPARE(folder.refusal(), reason);
        QCOMPARE(folder.usable(), !expected.isEmpty());
        if (expected.isEmpty()) {
            QCOMPARE(folder.socketPath(), QString());
            return;
        }
        QCOMPARE(folder.folder(), expected);
        QCOMPARE(folder.socketPath(), expected + "/" + kSocketName);
        QVERIFY(ownerOnlyFolder(expected));
        if (pathBytes > 0)
            QCOMPARE(QFile::encodeName(folder.socketPath()).size(), pathBytes);
    }
};

QTEST_GUILESS_MAIN(TestSocketFolder)
#include "tst_socketfolder.moc"
