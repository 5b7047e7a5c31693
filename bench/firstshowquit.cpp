// Linked into the start-up probes: the moment the first top-level window has been painted, the
// process says so on stdout (the benchmark's clock stops when it reads the line) and quits, so
// the probe runs the program's own main() unchanged up to what the user first sees.
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>

#include <cstdio>

namespace {

class FirstShowQuit final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!done && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->isWindow()) {
            done = true;
            // Queued: the paint in hand completes first, then the event loop ends.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [] {
                    std::fputs("first-paint\n", stdout);
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool done = false;
};

void installFirstShowQuit()
{
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new FirstShowQuit(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installFirstShowQuit)
