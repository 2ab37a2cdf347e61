// Memory that runs out for good on a loader thread, from some point of its render on: every allocation
// there fails, the catch's, the hand-over's and those of the thread's ending too, where a row says so
// down to the C libraries' malloc (GLib's among them). The program goes on and quits normally.
//
// This program replaces malloc and the global allocation functions so that a thread can refuse its
// allocations.
#include "cache.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imageloader.h"
#include "imagewidget.h"
#include "mallocrefusal.h"
#include "parallelslices.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
// Refused through operator new alone on the thread that sets it; MallocRefusal refuses malloc too.
thread_local bool newRefused = false;
std::atomic<int> newRefusals{0};

void* allocate(std::size_t size)
{
    if (newRefused) {
        ++newRefusals;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

int refusedSoFar()
{
    return newRefusals.load() + MallocRefusal::refused();
}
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

class TestLoaderMemory : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<TestMessageSink> sink;

    // A window on a native series of three steps of nx x 1 x nz cells at base, its first step drawn;
    // null when it could not be made.
    static std::unique_ptr<ImageWidget> openSeries(const QString& base, int nx, int nz, bool compressed)
    {
        QVector<QVector<float>> steps;
        for (int s = 0; s < 3; ++s) {
            QVector<float> values;
            for (int i = 0; i < nx * nz; ++i)
                values.append(float(i % 40 + 100 * s));
            steps.append(values);
        }
        const QByteArray bytes = nativeData(nx, 1, nz, {0, 1, 2}, steps);
        if (!writeFile(base, compressed ? gzip(bytes) : bytes)
            || !writeFile(base.left(base.lastIndexOf('.')) + ".geoF",
                          nativeGeometry(nx, 1, nz, 1e-4f, 1e-4f, 1e-4f, {})))
            return nullptr;
        std::unique_ptr<ImageWidget> w(new ImageWidget());
        w->resize(300, 200);
        if (!w->loadFile(base, 0) || !drainLoaders() || w->getPixmap().isNull())
            return nullptr;
        return w;
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        sink.reset(new TestMessageSink());
        // The render stays on the loader's thread, where the allocations fail.
        setParallelSlicesLimit(1);
    }

    void cleanupTestCase()
    {
        setParallelSlicesLimit(0);
        sink.reset();
    }

    void runsOutForGood_data()
    {
        QTest::addColumn<int>("from");
        // Also the C libraries' malloc, GLib's among them, which the thread's end reaches.
        QTest::addColumn<bool>("mallocToo");
        QTest::newRow("from the start of the render") << 0 << false;
        QTest::newRow("from the middle of the render") << 1 << false;
        // The picture, its length scale's text included, is drawn and handed over; what the thread keeps of
        // its own, such as the fonts it drew with, goes with it.
        QTest::newRow("from the hand-over on") << 2 << false;
        QTest::newRow("from the start of the render, malloc too") << 0 << true;
        // Unwinds through the render while its step's elements are held: they are let go of with nothing
        // left to allocate.
        QTest::newRow("from the middle of the render, failing at once, malloc too") << 3 << true;
        QTest::newRow("from the hand-over on, malloc too") << 2 << true;
    }

    void runsOutForGood()
    {
        QFETCH(int, from);
        QFETCH(bool, mallocToo);
        sink->messages.clear();
        const QString base = dir.filePath(QStringLiteral("run%1.phas").arg(from));
        std::unique_ptr<ImageWidget> w = openSeries(base, 40, 20, false);
        QVERIFY(w);
        const qint64 first = w->getPixmap().cacheKey();

        auto armed = std::make_shared<std::atomic<bool>>(true);
        auto handedOver = std::make_shared<std::atomic<bool>>(false);
        // The refusal lasts to the end of the loader's thread.
        const auto refuse = [mallocToo] { (mallocToo ? MallocRefusal::onThisThread : newRefused) = true; };
        ImageLoader::setRunHook([armed, handedOver, from, refuse](ImageLoader* loader) {
            if (from == 0 && armed->exchange(false))
                refuse();
            if (from == 2 && armed->exchange(false)) {
                // After the window's own connection: the picture is on its way first.
                QObject::connect(loader, &ImageLoader::loadImage, loader, [handedOver, refuse] {
                    refuse();
                    *handedOver = true;
                }, Qt::DirectConnection);
            }
        });
        ImageHandler::setRangeHook([armed, from, refuse](QSize, float*, float*) {
            if ((from == 1 || from == 3) && armed->exchange(false))
                refuse();
            // Unwinds through the render while its step's elements are held.
            if (from == 3)
                ::operator delete(::operator new(sizeof(int)));
        });
        struct Unhook
        {
            ~Unhook()
            {
                drainLoaders();
                ImageLoader::setRunHook(nullptr);
                ImageHandler::setRangeHook(nullptr);
            }
        } unhook;

        MallocRefusal::countAnew();
        newRefusals = 0;
        QVERIFY(w->getImageHandler()->getLengthScaleActive());
        QVERIFY(w->getImageHandler()->setTimestep(1));
        w->getImageSlot();
        QVERIFY(drainLoaders());
        QVERIFY(!armed->load());
        sink->deliverPosted();
        if (from == 2) {
            // Nothing is even asked for from there to the thread's end.
            QVERIFY(handedOver->load());
            QCOMPARE(refusedSoFar(), 0);
            QVERIFY(sink->messages.isEmpty());
            QVERIFY(w->getPixmap().cacheKey() != first && !w->getPixmap().isNull());
        } else {
            QVERIFY(refusedSoFar() > 0);
            QCOMPARE(sink->messages.size(), 1);
            QCOMPARE(sink->messages[0].title, QStringLiteral("Not enough memory"));
            QCOMPARE(w->getPixmap().cacheKey(), first);
        }
        QVERIFY(!w->isInvalid());
        QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
        const qint64 shown = w->getPixmap().cacheKey();

        // It goes on: the next step is drawn.
        QVERIFY(w->getImageHandler()->setTimestep(2));
        w->getImageSlot();
        QVERIFY(drainLoaders());
        QVERIFY(w->getPixmap().cacheKey() != shown && !w->getPixmap().isNull());

        // And quits as the program does.
        ImageLoader::stopAll();
        w.reset();
        QVERIFY(drainLoaders());
        Cache::reset();
        QCOMPARE(Cache::getElementCount(), 0);
    }

    // zlib running out of memory while a loader reads the step is a lack of memory, not a damaged file: the
    // window keeps the picture it showed and is not marked invalid, and draws the step once memory is back.
    void zlibRunsOutWhileReading_data()
    {
        // zlib's allocations let through before the refused one.
        QTest::addColumn<int>("refused");
        QTest::newRow("inflate state") << 0;
        QTest::newRow("inflate window") << 1;
    }

    void zlibRunsOutWhileReading()
    {
        QFETCH(int, refused);
        sink->messages.clear();
        const QString base = dir.filePath(QStringLiteral("zlib%1.phas").arg(refused));
        // Steps larger than what zlib inflates at one call: a stream inflated whole at once needs no window.
        std::unique_ptr<ImageWidget> w = openSeries(base, 200, 100, true);
        QVERIFY(w);
        const qint64 first = w->getPixmap().cacheKey();

        auto armed = std::make_shared<std::atomic<bool>>(true);
        ImageLoader::setRunHook([armed, refused](ImageLoader*) {
            if (armed->exchange(false))
                MallocRefusal::refuseOneFrom("libz.so", refused);
        });
        struct Unhook
        {
            ~Unhook()
            {
                drainLoaders();
                ImageLoader::setRunHook(nullptr);
            }
        } unhook;

        MallocRefusal::countAnew();
        QVERIFY(w->getImageHandler()->setTimestep(1));
        w->getImageSlot();
        QVERIFY(drainLoaders());
        sink->deliverPosted();
        QCOMPARE(MallocRefusal::refused(), 1);
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages[0].title, QStringLiteral("Not enough memory"));
        QCOMPARE(w->getPixmap().cacheKey(), first);
        QVERIFY(!w->isInvalid());

        w->getImageSlot();
        QVERIFY(drainLoaders());
        QVERIFY(w->getPixmap().cacheKey() != first && !w->getPixmap().isNull());
        QVERIFY(!w->isInvalid());

        ImageLoader::stopAll();
        w.reset();
        QVERIFY(drainLoaders());
        Cache::reset();
    }
};

QTEST_MAIN(TestLoaderMemory)
#include "tst_loadermemory.moc"
