// A window whose own memory cannot be had: the file it was for does not open, a layout it was
// for leaves the window as it was, and the program goes on in both.
//
// This program replaces the global allocation functions so that the GUI thread can refuse one
// large allocation.
#include "commandline.h"
#include "customqwtscalewidget.h"
#include "fixtures.h"
#include "groupwidget.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <qwt_scale_div.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {
const std::thread::id guiThread = std::this_thread::get_id();
// Armed with a size, the next allocation of at least that many bytes on the GUI thread fails.
std::atomic<std::size_t> refuseFrom{0};
std::atomic<int> refused{0};

void* allocate(std::size_t size)
{
    std::size_t armed = refuseFrom.load();
    if (armed && size >= armed && std::this_thread::get_id() == guiThread
        && refuseFrom.compare_exchange_strong(armed, 0)) {
        ++refused;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void refuseNext(std::size_t from)
{
    refused = 0;
    refuseFrom = from;
}

// What the program writes to standard error while it lives.
class StandardErrorCapture
{
public:
    explicit StandardErrorCapture(const QString& path)
        : path(path)
    {
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (saved >= 0 && file >= 0)
            ::dup2(file, STDERR_FILENO);
        if (file >= 0)
            ::close(file);
    }
    ~StandardErrorCapture() { restore(); }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    QByteArray text()
    {
        restore();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        saved = -1;
    }

    QString path;
    int saved = -1;
};
} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

using namespace Fixtures;

class TstWindowMemory : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    std::unique_ptr<TestMessageSink> sink;
    int files = 0;

    QString vtk(const QString& name)
    {
        const QString path = dir.filePath(QStringLiteral("%1%2.vtk").arg(name).arg(++files));
        writeFile(path, vtkFile(4, 1, 3, 0, false, true,
                                {{QStringLiteral("f"), QStringLiteral("float"), stepValues(12, files)}}));
        return path;
    }

    QString script(const QString& name, const QStringList& lines)
    {
        const QString path = dir.filePath(name);
        writeFile(path, lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        return path;
    }

    CommandLine parsed(const QStringList& arguments)
    {
        CommandLine commandLine(dir.path());
        QBuffer out;
        QBuffer err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        commandLine.parse(QStringList{QStringLiteral("KV_KESTRAN")} + arguments, out, err);
        return commandLine;
    }

    QStringList memoryBoxes()
    {
        sink->deliverPosted();
        QStringList texts;
        for (const TestMessageSink::Message& m : qAsConst(sink->messages))
            if (m.title == QLatin1String("Not enough memory"))
                texts << m.text;
        return texts;
    }

    // The file of a window that opened has its window, drawn.
    void opensAndDraws(const QString& path)
    {
        QVERIFY(drainLoaders());
        ImageWidget* opened = nullptr;
        for (ImageWidget* member : main->getAllMembers())
            if (member->getFilePath() == path)
                opened = member;
        QVERIFY2(opened, qPrintable(path));
        QVERIFY(!opened->getPixmap().isNull());
    }

    // A window of its own, not in a group, showing a picture of range 0 to 1 above a bar whose labels
    // lie across it, so that long labels want a thicker bar.
    std::unique_ptr<ImageWidget> shownWindow(QSize size)
    {
        const QString base = dir.filePath(QStringLiteral("run%1.phas").arg(++files));
        QVector<QVector<float>> steps;
        for (int s = 0; s < 3; ++s) {
            QVector<float> values;
            for (int i = 0; i < 40 * 20; ++i)
                values.append(float(i % 40 + 100 * s));
            steps.append(values);
        }
        writeFile(base, nativeData(40, 1, 20, {0, 1, 2}, steps));
        writeFile(base.left(base.lastIndexOf('.')) + ".geoF", nativeGeometry(40, 1, 20, 1e-4f, 1e-4f, 1e-4f));
        std::unique_ptr<ImageWidget> w(new ImageWidget());
        w->resize(size);
        if (!w->loadFile(base, 0))
            return nullptr;
        w->getImageHandler()->setColorScalePosition(3);
        w->getImageHandler()->setColorScaleLabelAlignement(false);
        w->getImageHandler()->setColorScaleDist(0);
        w->resizeImageSlot();
        if (!drainLoaders())
            return nullptr;
        return w;
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        sink.reset(new TestMessageSink());
        main = MainWindow::getInstance();
    }

    void cleanupTestCase()
    {
        main->reset();
        QVERIFY(drainLoaders());
        delete main;
        sink.reset();
    }

    void init()
    {
        sink->messages.clear();
    }

    void cleanup()
    {
        refuseFrom = 0;
        QVERIFY(drainLoaders());
        main->reset();
        QVERIFY(drainLoaders());
        MainWindow::setShowGui(true);
    }

    void openedFileFindsNoMemory_data()
    {
        QTest::addColumn<bool>("withAnother");
        QTest::newRow("alone") << false;
        QTest::newRow("before a file that opens") << true;
    }

    // As "Open solution", a drop and a script's window add open files.
    void openedFileFindsNoMemory()
    {
        QFETCH(bool, withAnother);
        const QString big = vtk(QStringLiteral("big"));
        const QString other = vtk(QStringLiteral("other"));
        QStringList paths{big};
        if (withAnother)
            paths << other;

        // The window's value cache, of its size when it is made, is the first large allocation.
        refuseNext(512 << 10);
        QCOMPARE(main->loadMdiFiles(paths), withAnother);
        QCOMPARE(refused.load(), 1);
        const QStringList boxes = memoryBoxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().contains(big), qPrintable(boxes.first()));
        QCOMPARE(main->getAllMembers().size(), withAnother ? 1 : 0);
        QCOMPARE(main->getAllGroups(QString()).size(), withAnother ? 1 : 0);
        for (ImageWidget* member : main->getAllMembers())
            QVERIFY(member->getFilePath() != big);
        if (withAnother)
            opensAndDraws(other);

        // It goes on: the same file opens once there is memory.
        QVERIFY(main->loadMdiFiles({big}));
        opensAndDraws(big);
        QCOMPARE(memoryBoxes().size(), 1);
    }

    // The data file of a console run: the run goes on with its scripts, the next of which opens a file.
    void consoleRunFileFindsNoMemory()
    {
        const QString big = vtk(QStringLiteral("big"));
        const QString other = vtk(QStringLiteral("other"));
        const QString needsWindow = script(QStringLiteral("needs.kvksc"), {QStringLiteral("window remove 1")});
        const QString next = script(QStringLiteral("next.kvksc"), {QStringLiteral("window add ") + other});
        StandardErrorCapture err(dir.filePath(QStringLiteral("err.txt")));

        refuseNext(512 << 10);
        main->handleArguments(parsed({big, QStringLiteral("--console"), needsWindow, QStringLiteral("--console"), next}));
        QCOMPARE(refused.load(), 1);
        const QStringList boxes = memoryBoxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().contains(big), qPrintable(boxes.first()));
        QVERIFY(main->getAllMembers().isEmpty());
        QVERIFY(main->getAllGroups(QString()).isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(main->getAllMembers().size(), 1, hangLimitMs);
        opensAndDraws(other);
        const QByteArray written = err.text();
        QVERIFY2(written.contains("needs.kvksc:1: window remove 1"), written.constData());
    }

    void layoutFindsNoMemory_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("relayout for a loader's picture") << "picture";
        QTest::newRow("resize of a script line or the frame") << "slot";
        QTest::newRow("resize to a size given by a dialog") << "size";
    }

    // The window keeps its layout and picture and says so once; the next step draws.
    void layoutFindsNoMemory()
    {
        QFETCH(QString, how);
        auto longLabels = std::make_shared<std::atomic<bool>>(false);
        const ScopedRangeHook hook([longLabels](QSize, float* min, float* max) {
            *min = *longLabels ? 123456.0f : 0.0f;
            *max = *longLabels ? 987654.0f : 1.0f;
        });
        std::unique_ptr<ImageWidget> w = shownWindow(QSize(700, 300));
        QVERIFY(w);
        ImageHandler* handler = w->getImageHandler();
        const qint64 shown = w->getPixmap().cacheKey();
        QVERIFY(!w->getPixmap().isNull());
        const QSize viewport = handler->getViewportSize();
        const QSize bar = w->getColorBarSize();
        QVERIFY(w->getColorBar()->scaleDiv().upperBound() <= 1.0);

        refuseNext(200 << 10);
        if (how == QLatin1String("picture")) {
            // Its labels want a thicker bar than the layout the picture was drawn in.
            *longLabels = true;
            QVERIFY(handler->setTimestep(1));
            w->getImageSlot();
            QVERIFY(drainLoaders());
        } else {
            w->resize(800, 350);
            if (how == QLatin1String("slot"))
                w->resizeImageSlot();
            else
                QVERIFY(!w->resizeImage(QSize(800, 350)));
            QCOMPARE(ImageWidget::pendingLoaders(), 0);
        }
        QCOMPARE(refused.load(), 1);
        QCOMPARE(memoryBoxes().size(), 1);
        QCOMPARE(w->getPixmap().cacheKey(), shown);
        QCOMPARE(handler->getViewportSize(), viewport);
        QCOMPARE(w->getColorBarSize(), bar);
        QVERIFY(!w->isInvalid());
        QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
        // A second failure of the same window is no news.
        refuseNext(200 << 10);
        QVERIFY(!w->resizeImage(QSize(800, 350)));
        QCOMPARE(memoryBoxes().size(), 1);

        // It goes on: the next step draws, laid out for its labels and the window's size.
        refuseFrom = 0;
        *longLabels = true;
        QVERIFY(handler->setTimestep(2));
        w->getImageSlot();
        QVERIFY(drainLoaders());
        QVERIFY(w->getPixmap().cacheKey() != shown && !w->getPixmap().isNull());
        QVERIFY(handler->getViewportSize() != viewport);
        QVERIFY(w->getColorBar()->scaleDiv().upperBound() >= 123456.0);
        QCOMPARE(memoryBoxes().size(), 1);
    }
};

QTEST_MAIN(TstWindowMemory)
#include "tst_windowmemory.moc"
