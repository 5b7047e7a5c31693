// A hostile fiscal server against the real window: markup, an image of a file, a direction
// override and control characters in every text of its own (error descriptions, item, user and
// place names, the status's words), through the registers page, a status request and the journal
// with a document it withholds. Every label, tooltip, status tip and model cell the window shows
// afterwards holds that text as plain text, and no file named in it is ever opened: the image is
// a FIFO, which a read would block on; a thread on its other end counts each open (and so lets
// the read end, a failure rather than a hang).

#include "auxkitcore.h"
#include "fleetrecords.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "qttranslation.h"
#include "registerpoller.h"
#include "registerspage.h"
#include "registerstore.h"
#include "simulatorfixture.h"
#include "windowdriver.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// In every hostile text: what the checks look for.
const QString Marker = QStringLiteral("Hx9Q");

QString hostileText(const QString& fifo)
{
    return QStringLiteral(
        "<b>%1</b><img src=\"file://%2\">&amp;\u202E\t\u0007\r\n<a href=\"file://%2\">x</a>")
        .arg(Marker, fifo);
}

// The other end of a FIFO: counts the times anyone opens it for reading, and lets each reader go
// at once (it reads an end of file).
class FifoWatch {
public:
    explicit FifoWatch(const QString& path)
        : path_(QFile::encodeName(path))
    {
        made_ = ::mkfifo(path_.constData(), 0600) == 0;
        if (made_)
            thread_ = std::thread([this] { watch(); });
    }
    ~FifoWatch() { finish(); }

    bool made() const { return made_; }

    // Ends the watch; the times the FIFO was opened by anyone but the watch's own end.
    int finish()
    {
        if (thread_.joinable()) {
            done_ = true;
            // Releases the writer blocked on its open.
            const int fd = ::open(path_.constData(), O_RDONLY | O_NONBLOCK);
            thread_.join();
            if (fd >= 0)
                ::close(fd);
        }
        return opened_;
    }

private:
    void watch()
    {
        for (;;) {
            const int fd = ::open(path_.constData(), O_WRONLY);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            const bool last = done_;
            if (!last)
                ++opened_;
            ::close(fd);
            if (last)
                return;
        }
    }

    QByteArray path_;
    bool made_ = false;
    std::atomic<bool> done_ { false };
    std::atomic<int> opened_ { 0 };
    std::thread thread_;
};

QString whereIs(const QWidget* w)
{
    QStringList names;
    for (const QObject* o = w; o; o = o->parent())
        names.prepend(
            o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName());
    return names.join(QLatin1Char('/'));
}

// A tooltip that Qt would render from a server's raw markup: rich text holding the markup as
// it came (not escaped), or a direction control left as it came.
bool rendersOutsideMarkup(const QString& tip)
{
    if (!tip.contains(Marker) || !Qt::mightBeRichText(tip))
        return false;
    return tip.contains(QLatin1String("<img"), Qt::CaseInsensitive)
        || tip.contains(QLatin1String("<b>") + Marker) || tip.contains(QChar(0x202E));
}

} // namespace

class tst_HostileText : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void everythingShownIsPlainText();

private:
    // Every label, tooltip, status tip and model cell of the application's widgets; what is
    // wrong with them goes to |problems|, the tooltips to |tips|.
    void walk(QStringList* problems, QSet<QString>* tips, int* hostileSeen);
    SimulatorFixture sim;
};

void tst_HostileText::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    auxkit::AppVersionManager::addVersion(QStringLiteral("parvelin"),
        auxkit::AppVersion(QStringLiteral("0.0.1"), QStringLiteral("2019-07-08T11:01:07")));
    QVERIFY(installQtTranslation(QCoreApplication::instance()));
}

void tst_HostileText::cleanup()
{
    sim.stop();
}

void tst_HostileText::walk(QStringList* problems, QSet<QString>* tips, int* hostileSeen)
{
    const auto tip = [&](const QString& where, const QString& text) {
        if (text.isEmpty())
            return;
        if (text.contains(Marker))
            ++*hostileSeen;
        if (rendersOutsideMarkup(text))
            *problems
                << QStringLiteral("%1: tooltip renders the server's markup: %2").arg(where, text.left(200));
        tips->insert(text);
    };
    for (QWidget* w : QApplication::allWidgets()) {
        const QString where = whereIs(w);
        tip(where + QStringLiteral(" toolTip"), w->toolTip());
        tip(where + QStringLiteral(" statusTip"), w->statusTip());
        tip(where + QStringLiteral(" whatsThis"), w->whatsThis());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().contains(Marker)) {
                ++*hostileSeen;
                if (label->textFormat() != Qt::PlainText)
                    *problems << QStringLiteral("%1: label shows the server's text as markup").arg(where);
            }
            label->grab(); // rendered as the user would see it
        }
        if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                tip(where + QStringLiteral(" tab"), tabs->tabToolTip(i));
        }
        auto* view = qobject_cast<QAbstractItemView*>(w);
        if (!view || !view->model())
            continue;
        QAbstractItemModel* model = view->model();
        QList<QModelIndex> parents { QModelIndex() };
        while (!parents.isEmpty()) {
            const QModelIndex parent = parents.takeFirst();
            for (int r = 0; r < model->rowCount(parent) && r < 500; ++r) {
                for (int c = 0; c < model->columnCount(parent); ++c) {
                    const QModelIndex index = model->index(r, c, parent);
                    const QString cell = QStringLiteral("%1 cell %2,%3").arg(where).arg(r).arg(c);
                    tip(cell + QStringLiteral(" toolTip"), index.data(Qt::ToolTipRole).toString());
                    tip(cell + QStringLiteral(" statusTip"), index.data(Qt::StatusTipRole).toString());
                    tip(cell + QStringLiteral(" whatsThis"), index.data(Qt::WhatsThisRole).toString());
                    if (index.data().toString().contains(Marker))
                        ++*hostileSeen;
                    if (c == 0 && model->hasChildren(index))
                        parents << index;
                }
            }
        }
        view->viewport()->grab();
    }
}

void tst_HostileText::everythingShownIsPlainText()
{
    QTemporaryDir fifoDir;
    QVERIFY(fifoDir.isValid());
    const QString fifo = fifoDir.filePath(QStringLiteral("image.png"));
    FifoWatch watch(fifo);
    QVERIFY(watch.made());
    const QString hostile = hostileText(fifo);

    QVERIFY(sim.start({ QStringLiteral("--registers"), QStringLiteral("3"),
        QStringLiteral("--slow-register-ms"), QStringLiteral("0"), QStringLiteral("--hostile"), hostile }));
    // The fleet remembered, with one register the server does not know: its poll fails in the
    // server's words.
    const QList<RegisterRecord> fleet = fleetOf(*sim);
    QCOMPARE(fleet.size(), 3);
    RegisterStore store;
    for (const RegisterRecord& r : fleet)
        store.remember(r);
    RegisterRecord unknown = fleet.first();
    unknown.serial = QStringLiteral("0491999999999999");
    store.remember(unknown);
    PvConfig().setPasswordKeeping(PvConfig::PasswordKeeping::InStoreOrFile);

    MainWidget window;
    WindowDriver driver(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(driver.fillForm(*sim));
    auto* registers = window.findChild<RegistersPage*>(QStringLiteral("pageRegisters"));
    QVERIFY(registers);

    // A status through the form: the status page, its warnings, the register remembered.
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    QVERIFY(driver.waitForResults(1, HangGuard));

    // The registers page, a round of polls done.
    QVERIFY(driver.click(QStringLiteral("pbRegisters")));
    QSignalSpy round(registers->poller(), &RegisterPoller::roundFinished);
    QVERIFY(driver.click(QStringLiteral("pageRegisters/pbRefreshAll")));
    QVERIFY(round.wait(HangGuard));

    // The journal: a download of the form's register, whose documents name their items in the
    // server's words; then one of a register the server does not know, refused in its words.
    QVERIFY(driver.click(QStringLiteral("pbJournal")));
    QTRY_COMPARE_WITH_TIMEOUT(driver.currentPage(), QStringLiteral("pageJournal"), HangGuard);
    auto* download = driver.find<QPushButton>(QStringLiteral("pageJournal/pbJournalDownload"));
    QVERIFY(download);
    auto* message = driver.find<QLabel>(QStringLiteral("pageJournal/lJournalMessage"));
    QVERIFY(message);
    QVERIFY(driver.click(QStringLiteral("pageJournal/pbJournalDownload")));
    QTRY_VERIFY_WITH_TIMEOUT(download->isEnabled(), HangGuard);
    QVERIFY2(message->text().startsWith(QStringLiteral("Журнал загружен")), qPrintable(message->text()));
    QVERIFY(driver.type(QStringLiteral("leSerial"), unknown.serial));
    QVERIFY(driver.click(QStringLiteral("pageJournal/pbJournalDownload")));
    QTRY_VERIFY_WITH_TIMEOUT(download->isEnabled(), HangGuard);
    QVERIFY2(message->text().contains(Marker), qPrintable(message->text()));

    // Each page in turn, as the user looks at it.
    QStringList problems;
    QSet<QString> tips;
    int hostileSeen = 0;
    for (const char* page : { "pbJournal", "pbRegisters" }) {
        QVERIFY(driver.click(QString::fromLatin1(page)));
        QCoreApplication::processEvents();
        walk(&problems, &tips, &hostileSeen);
    }
    // The server's texts were there to be seen: the message, the items, the failed poll, the status.
    QVERIFY2(hostileSeen >= 4, qPrintable(QString::number(hostileSeen)));
    const auto tipSaying = [&tips](const QString& words) {
        for (const QString& text : qAsConst(tips)) {
            if (text.contains(Marker) && text.contains(words))
                return true;
        }
        return false;
    };
    QVERIFY(tipSaying(QStringLiteral("Опрос: ")));
    QVERIFY(tipSaying(QStringLiteral("Сыр российский")));
    // Every tooltip shown as Qt shows one, rendered.
    for (const QString& text : qAsConst(tips)) {
        QToolTip::showText(window.mapToGlobal(QPoint(20, 20)), text, &window);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel"))
                w->grab();
        }
        QToolTip::hideText();
    }
    window.grab();
    const int opened = watch.finish();
    QCOMPARE(opened, 0);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QVERIFY(driver.boxes().isEmpty());
}

QTEST_MAIN(tst_HostileText)
#include "tst_hostiletext.moc"
