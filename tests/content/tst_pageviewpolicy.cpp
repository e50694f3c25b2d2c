/*
 * Checks what PageViewPolicy::apply does to a widget. Drags that offer a link action are kept from
 * the widget's own handler, and other drags reach it. The policy also turns the context menu off.
 * DropTarget counts the drag-enter events it receives, so each row can see whether its drag got
 * through.
 */
#include "client/browser/content/PageViewPolicy.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QWidget>
#include <QtTest>

namespace {
// Stands in for the browser view: records the drags that reach it.
class DropTarget : public QWidget
{
public:
    // Counts dragEnterEvent calls; it stays 0 when the policy stops the event first.
    int entered = 0;

protected:
    // Accepts every drag it sees, so the event's accepted state shows whether the drag arrived
    // here.
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        ++entered;
        event->acceptProposedAction();
    }
};
} // namespace

class TestPageViewPolicy : public QObject
{
    Q_OBJECT
private slots:
    void drag_data();
    void drag();
    void noContextMenu();
};

void TestPageViewPolicy::drag_data()
{
    QTest::addColumn<int>("actions");
    QTest::addColumn<bool>("reachesPage");
    // Each row that includes LinkAction is expected to be stopped, whatever other actions it also
    // offers.
    QTest::newRow("file from the desktop offers link") << int(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction)
                                                       << false;
    QTest::newRow("link alone") << int(Qt::LinkAction) << false;
    QTest::newRow("copy inside the page") << int(Qt::CopyAction) << true;
    QTest::newRow("copy or move") << int(Qt::CopyAction | Qt::MoveAction) << true;
}

void TestPageViewPolicy::drag()
{
    QFETCH(int, actions);
    QFETCH(bool, reachesPage);
    DropTarget view;
    view.setAcceptDrops(true);
    PageViewPolicy::apply(&view);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/profile.profile")});
    QDragEnterEvent event(QPoint(5, 5), Qt::DropActions(actions), &data, Qt::LeftButton, Qt::NoModifier);
    // Sent synchronously, so the count and the acceptance can be checked straight after.
    QApplication::sendEvent(&view, &event);
    QCOMPARE(view.entered, reachesPage ? 1 : 0);
    QCOMPARE(event.isAccepted(), reachesPage);
}

void TestPageViewPolicy::noContextMenu()
{
    // A plain widget is enough, since only the policy flag is read back.
    QWidget view;
    PageViewPolicy::apply(&view);
    QCOMPARE(view.contextMenuPolicy(), Qt::NoContextMenu);
}

QTEST_MAIN(TestPageViewPolicy)
#include "tst_pageviewpolicy.moc"
