// Renders on loader threads while the GUI thread changes the window: no thread waits for a
// step it holds, no setting is freed or torn under a render, and the GUI never waits for one.
#include "cache.h"
#include "cacheelement.h"
#include "customqwtlinearcolormap.h"
#include "dataset.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imageloader.h"
#include "testsupport.h"

#include <QDir>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Fixtures;

namespace {
constexpr int nx = 12, nz = 10, steps = 4;
constexpr qint64 stepBytes = qint64(nx) * nz * 4;

// Runs work on its own thread; false when it has not ended within the deadline. The thread
// is then left behind (with what it uses), so the failure shows instead of a stuck run.
bool finishesWithin(const std::function<void()>& work, int seconds)
{
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    std::thread thread([state, work] {
        work();
        std::lock_guard<std::mutex> guard(state->mutex);
        state->done = true;
        state->changed.notify_all();
    });
    std::unique_lock<std::mutex> guard(state->mutex);
    if (!state->changed.wait_for(guard, std::chrono::seconds(seconds), [&] { return state->done; })) {
        guard.unlock();
        thread.detach();
        return false;
    }
    guard.unlock();
    thread.join();
    return true;
}

// Ends the run with a message when the test's own thread is stuck (waiting for a render
// that never ends) past the deadline, instead of leaving a stuck run.
class Watchdog
{
public:
    Watchdog(int seconds, const char* what)
        : thread([this, seconds, what] {
            std::unique_lock<std::mutex> guard(mutex);
            if (!changed.wait_for(guard, std::chrono::seconds(seconds), [this] { return done; }))
                qFatal("%s: still running after %d s", what, seconds);
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            done = true;
            changed.notify_all();
        }
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread thread;
};

// Collects what other threads find wrong; QVERIFY works on the test's own thread only.
class Faults
{
public:
    void add(const QString& what)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (list.size() < 10)
            list << what;
    }
    QString text()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return list.join('\n');
    }
    bool none()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return list.isEmpty();
    }

private:
    std::mutex mutex;
    QStringList list;
};
} // namespace

class TestRenderThreads : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int files = 0;
    QList<Dataset*> opened;
    qint64 savedAvailable = 0;
    double savedBarrier = 0;

    // Step s of dataset k holds 100 s + 10 k + the cell index.
    Dataset* dataset(int k)
    {
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(
            folder, nx, 1, nz, [k](int x, int, int z, int s) { return float(100 * s + 10 * k + x + nx * z); }, steps);
        auto* ds = new Dataset(path, 0);
        if (!ds->isValid()) {
            delete ds;
            return nullptr;
        }
        ds->reserve();
        opened.append(ds);
        return ds;
    }

    static void onDemand(bool on)
    {
        // Smaller than one step: every step is read from its file, one user at a time.
        Cache::setAvailable(on ? stepBytes / 2 : 1 << 24);
        Cache::setCacheBarrier(1.0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        savedAvailable = Cache::available();
        savedBarrier = Cache::cacheBarrier();
    }

    void cleanup()
    {
        for (Dataset* ds : qAsConst(opened))
            ds->unreserve();
        opened.clear();
        Cache::reset();
        Cache::setAvailable(savedAvailable);
        Cache::setCacheBarrier(savedBarrier);
    }

    void renderAsksForEachStepOnce_data()
    {
        QTest::addColumn<int>("formula");
        QTest::addColumn<int>("vectors");
        QTest::addColumn<int>("rangeMode");
        // formula 0: the window's dataset; 1: a - b over the same dataset, b one step later.
        // vectors 0: none; 1: the window's own dataset as both components; 2: another
        // dataset and the window's own.
        QTest::newRow("own dataset as vector components") << 0 << 1 << 1;
        QTest::newRow("own dataset as one vector component") << 0 << 2 << 1;
        QTest::newRow("compare with itself, range over all steps") << 1 << 0 << 2;
        QTest::newRow("compare with itself, range of the step") << 1 << 0 << 0;
        QTest::newRow("compare with itself, vectors, range over all steps") << 1 << 2 << 2;
    }

    // A step read on demand admits one user at a time: a render that asked for one it
    // already holds waited for itself, and kept the window's lock for good.
    void renderAsksForEachStepOnce()
    {
        QFETCH(int, formula);
        QFETCH(int, vectors);
        QFETCH(int, rangeMode);
        TestMessageSink sink;
        onDemand(true);
        Dataset* a = dataset(0);
        Dataset* other = dataset(1);
        QVERIFY(a && other);
        auto* h = new ImageHandler(a, QSize(nx, nz));
        h->setLengthScale(false, false);
        if (formula == 1) {
            h->setDatasets({a, a}, false);
            h->setTimestepMod({0, 1});
            h->setCommand("a-b", 2, nullptr, nullptr);
        }
        if (vectors == 1) {
            h->setVectorX(a);
            h->setVectorZ(a);
        } else if (vectors == 2) {
            h->setVectorX(other);
            h->setVectorZ(a);
        }
        h->setFixedColorRange(false, 0, false, 0, rangeMode);

        std::unique_ptr<QImage> image;
        if (!finishesWithin([h, &image] { image.reset(h->getImage()); }, hangLimitMs / 1000)) {
            opened.clear(); // the stuck render still uses them
            QFAIL("the render waits for a step it holds");
        }
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(nx, nz));
        if (formula == 1) {
            // Every step minus the next is -100; the last step has no next one.
            QCOMPARE(h->getCachedValue(3, 4, nullptr, nullptr, nullptr), -100.0f);
            QVERIFY(h->getColorRange().contains(-100.0));
            QVERIFY(h->getColorRange().width() < 1.0);
        } else {
            // Top row: z = nz - 1.
            QCOMPARE(h->getCachedValue(3, 0, nullptr, nullptr, nullptr), float(3 + nx * (nz - 1)));
        }
        if (vectors != 0)
            QVERIFY(h->getVectorValuesX() && h->getVectorValuesZ());
        delete h;
        // Nothing is left locked: a reset frees every step.
        Cache::reset();
        QCOMPARE(Cache::getElementCount(), 0);
        sink.deliverPosted();
        QVERIFY2(sink.messages.isEmpty(), qPrintable(sink.messages.value(0).text));
    }

    // Memory running out while a loader fetches its step: the program goes on, and every loader answers
    // once, with a failure marked as lack of memory instead of a picture. The loader shows no box itself:
    // from its thread that box would need the memory that just ran out.
    void loaderOutOfMemoryKeepsThePicture()
    {
        TestMessageSink sink;
        onDemand(false);
        Dataset* a = dataset(0);
        QVERIFY(a);
        std::unique_ptr<ImageHandler> h(new ImageHandler(a, QSize(nx, nz)));
        h->setLengthScale(false, false);
        std::atomic<int> images{0};
        QList<bool> failures;
        int ended = 0;
        auto render = [&] {
            auto* loader = new ImageLoader(h.get());
            connect(loader, &ImageLoader::loadImage, this, [&images](QImage) { ++images; });
            connect(loader, &ImageLoader::renderFailed, this, [&failures] { failures << false; });
            connect(loader, &ImageLoader::renderOutOfMemory, this, [&failures] { failures << true; });
            connect(loader, &QObject::destroyed, this, [&ended] { ++ended; });
            const int before = ended;
            loader->start();
            QTRY_COMPARE_WITH_TIMEOUT(ended, before + 1, hangLimitMs);
        };
        Cache::readCheck = [] { return false; };
        auto restore = qScopeGuard([] { Cache::readCheck = nullptr; });
        render();
        render();
        QCOMPARE(images.load(), 0);
        QCOMPARE(failures, (QList<bool>{true, true}));

        Cache::readCheck = nullptr;
        render();
        QCOMPARE(images.load(), 1);
        QCOMPARE(failures.size(), 2);
        {
            Watchdog watchdog(hangLimitMs / 1000, "ImageLoader::stopAll");
            ImageLoader::stopAll();
        }
        // Another step, which the window has not drawn yet.
        QVERIFY(h->setTimestep(1));
        Cache::readCheck = [] { return false; };
        render();
        QCOMPARE(failures, (QList<bool>{true, true, true}));
        QCOMPARE(images.load(), 1);
        sink.deliverPosted();
        QVERIFY2(sink.messages.isEmpty(), qPrintable(sink.messages.value(0).title));
        QVERIFY(h->release());
    }

    // A loader that cannot make a picture for any other reason answers once all the same, and frees its
    // hold of the model; only lack of memory is marked as such.
    void loaderWithoutPictureAnswersOnce_data()
    {
        QTest::addColumn<int>("cause");
        QTest::addColumn<bool>("outOfMemory");
        QTest::newRow("render throws something else") << 0 << false;
        QTest::newRow("thread refused by the system") << 1 << true;
    }

    void loaderWithoutPictureAnswersOnce()
    {
        QFETCH(int, cause);
        QFETCH(bool, outOfMemory);
        TestMessageSink sink;
        onDemand(false);
        Dataset* a = dataset(0);
        QVERIFY(a);
        auto* h = new ImageHandler(a, QSize(nx, nz));
        h->setLengthScale(false, false);
        auto* loader = new ImageLoader(h);
        QList<bool> failures;
        int images = 0;
        bool gone = false;
        connect(loader, &ImageLoader::loadImage, this, [&images](QImage) { ++images; });
        connect(loader, &ImageLoader::renderFailed, this, [&failures] { failures << false; });
        connect(loader, &ImageLoader::renderOutOfMemory, this, [&failures] { failures << true; });
        connect(loader, &QObject::destroyed, this, [&gone] { gone = true; });
        if (cause == 0) {
            ImageLoader::setRunHook([](ImageLoader*) { throw std::runtime_error("no picture"); });
            auto unhook = qScopeGuard([] { ImageLoader::setRunHook(nullptr); });
            loader->start();
            QTRY_VERIFY_WITH_TIMEOUT(gone, hangLimitMs);
        } else {
            // A stack too small for any thread: no thread is made and start only warns.
            loader->setStackSize(1);
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("QThread::start"));
            loader->start();
            QVERIFY(!loader->isRunning() && !loader->isFinished());
            delete loader;
            QVERIFY(gone);
        }
        QCOMPARE(failures, QList<bool>{outOfMemory});
        QCOMPARE(images, 0);
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
        // The window's own hold is the last one.
        QVERIFY(h->release());
        delete h;
    }

    // The colour map a render maps through stays alive until the render ends, whatever
    // the GUI sets meanwhile.
    void colourMapSwappedUnderRenders()
    {
        TestMessageSink sink;
        onDemand(false);
        Dataset* a = dataset(0);
        QVERIFY(a);
        std::unique_ptr<ImageHandler> h(new ImageHandler(a, QSize(120, 100)));
        h->setLengthScale(false, false);
        std::atomic<bool> stop{false};
        std::atomic<int> images{0}, failures{0};
        std::thread loader([&] {
            while (!stop.load()) {
                std::unique_ptr<QImage> image(h->getImage());
                ++(image ? images : failures);
            }
        });
        int swaps = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < end) {
            h->setColorMap(ImageHandler::getColorMap(swaps % 4 + 1));
            ++swaps;
        }
        stop = true;
        loader.join();
        QCOMPARE(failures.load(), 0);
        QVERIFY(images.load() > 0);
        QVERIFY(swaps > 0);
        // The last map is the one drawn.
        std::unique_ptr<QImage> image(h->getImage());
        QVERIFY(image);
        QCOMPARE(image->pixel(0, image->height() - 1) & 0xffffff, QRgb(h->mapColor(0.0f)));
    }

    void guiNeverWaitsForAPointValue_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("stepOnDisk");
        QTest::addColumn<bool>("available");
        // held 0: nothing; 1: a render holds the window's image lock; 2: the formula lock.
        QTest::newRow("nothing held, step in memory") << 0 << false << true;
        QTest::newRow("nothing held, step only in its file") << 0 << true << false;
        QTest::newRow("a render holds the image lock") << 1 << false << false;
        QTest::newRow("a render holds the formula lock") << 2 << false << false;
    }

    void guiNeverWaitsForAPointValue()
    {
        QFETCH(int, held);
        QFETCH(bool, stepOnDisk);
        QFETCH(bool, available);
        TestMessageSink sink;
        onDemand(stepOnDisk);
        Dataset* a = dataset(0);
        QVERIFY(a);
        std::unique_ptr<ImageHandler> h(new ImageHandler(a, QSize(nx, nz)));
        if (!stepOnDisk) {
            // In the cache, as after an earlier render.
            CacheElement* e = Cache::getElement(a, 0);
            QVERIFY(e);
            e->release();
        }
        QVERIFY(!h->isCacheValid());

        // The holder lets go at the latest after the hang limit, so old code fails, not hangs.
        QMutex* lock = held == 1 ? h->getImageLock() : held == 2 ? h->getFormulaLock() : nullptr;
        std::mutex mutex;
        std::condition_variable changed;
        bool locked = false, done = false;
        std::atomic<bool> letGo{false};
        std::thread holder;
        if (lock) {
            holder = std::thread([&] {
                lock->lock();
                std::unique_lock<std::mutex> guard(mutex);
                locked = true;
                changed.notify_all();
                changed.wait_for(guard, std::chrono::milliseconds(hangLimitMs), [&] { return done; });
                letGo = true;
                lock->unlock();
            });
            std::unique_lock<std::mutex> guard(mutex);
            changed.wait(guard, [&] { return locked; });
        }
        bool got = true;
        const float value = h->getCachedValue(2, 3, nullptr, nullptr, nullptr, &got);
        const bool waited = letGo.load();
        if (lock) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                done = true;
                changed.notify_all();
            }
            holder.join();
        }
        QVERIFY2(!waited, "the GUI thread waited for the render");
        QCOMPARE(got, available);
        const float expected = float(2 + nx * (nz - 1 - 3));
        if (available)
            QCOMPARE(value, expected);
        else
            QVERIFY(std::isnan(value));

        // Off the GUI thread the value is worth the wait.
        float other = 0;
        bool otherGot = false;
        QVERIFY(finishesWithin([&] { other = h->getCachedValue(2, 3, nullptr, nullptr, nullptr, &otherGot); },
                               hangLimitMs / 1000));
        QVERIFY(otherGot);
        QCOMPARE(other, expected);
    }

    void settingsChangedUnderLoaders_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("milliseconds");
        for (const char* change : {"colour map", "step offsets", "isolines", "fixed range", "vector components",
                                   "time step", "zoom"})
            QTest::newRow(change) << QString(change) << 700;
        QTest::newRow("everything") << QString("everything") << 2500;
    }

    // Two windows over two datasets read on demand, two loaders each, while the GUI thread
    // changes one setting after another; every render ends and nothing is reported.
    void settingsChangedUnderLoaders()
    {
        QFETCH(QString, change);
        QFETCH(int, milliseconds);
        // The GUI side below waits for renders when it zooms or steps, as a window does. Past the
        // wait for the loaders at the end, which fails the test rather than ending the program.
        Watchdog watchdog(2 * hangLimitMs / 1000, "the GUI thread waits for a render that never ends");
        TestMessageSink sink;
        onDemand(true);
        Dataset* a = dataset(0);
        Dataset* b = dataset(1);
        QVERIFY(a && b);
        std::vector<std::unique_ptr<ImageHandler>> windows;
        windows.emplace_back(new ImageHandler(a, QSize(36, 30)));
        windows.emplace_back(new ImageHandler(b, QSize(24, 20)));
        // The second window reads the datasets in the other order, at two offsets.
        windows[1]->setDatasets({b, a}, false);
        windows[1]->setCommand("a-b", 2, nullptr, nullptr);
        windows[1]->setTimestepMod({0, 1});
        windows[0]->setVectorX(b);
        windows[0]->setVectorZ(a);
        // Ranges of the shown step and of all steps: the per-step range lists are in use.
        windows[0]->setFixedColorRange(false, 0, false, 0, 0);
        windows[1]->setFixedColorRange(false, 0, false, 0, 2);

        std::atomic<bool> stop{false};
        Faults faults;
        std::vector<std::atomic<int>> renders(4);
        std::vector<std::thread> loaders;
        for (int l = 0; l < 4; ++l) {
            loaders.emplace_back([&, l] {
                ImageHandler* h = windows[size_t(l / 2)].get();
                while (!stop.load()) {
                    std::unique_ptr<QImage> image(h->getImage());
                    if (image && image->isNull())
                        faults.add("an empty image");
                    ++renders[size_t(l)];
                }
            });
        }

        std::mt19937 rng(7);
        auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
        const QList<Dataset*> components = {nullptr, a, b};
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        int changes = 0;
        while (std::chrono::steady_clock::now() < end) {
            ImageHandler* h = windows[size_t(pick(2))].get();
            const int what = change == "everything" ? pick(7) : -1;
            if (change == "colour map" || what == 0)
                h->setColorMap(ImageHandler::getColorMap(pick(4) + 1));
            if (change == "step offsets" || what == 1) {
                QList<int> offsets;
                for (int i = 0; i < h->getDatasets().size(); ++i)
                    offsets << pick(3) - 1;
                h->setTimestepMod(offsets);
            }
            if (change == "isolines" || what == 2) {
                QList<float> values;
                for (int i = pick(4); i > 0; --i)
                    values << float(pick(400));
                h->setIsolines(values);
                h->setIsolineColors({0x000000, 0xffffff, 0xff0000, 0x00ff00});
            }
            if (change == "fixed range" || what == 3)
                h->setFixedColorRange(pick(2) == 0, float(pick(500)), pick(2) == 0, float(pick(100)), pick(3));
            if (change == "vector components" || what == 4) {
                h->setVectorX(components[pick(3)]);
                h->setVectorZ(components[pick(3)]);
            }
            if (change == "time step" || what == 5)
                h->setTimestep(pick(steps));
            if (change == "zoom" || what == 6) {
                if (pick(3) == 0)
                    h->redoZoom();
                else
                    h->zoom(QRect(pick(10), pick(10), 4 + pick(20), 4 + pick(16)));
            }
            // Tooltips and point labels meanwhile: never a wait.
            h->getCachedValue(pick(30), pick(25), nullptr, nullptr, nullptr);
            ++changes;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stop = true;

        const bool ended = finishesWithin(
            [&loaders] {
                for (std::thread& t : loaders)
                    t.join();
            },
            hangLimitMs / 1000);
        if (!ended) {
            // The loaders still use the windows and datasets.
            for (auto& w : windows)
                w.release();
            opened.clear();
            QFAIL("a render never ended");
        }
        for (int w = 0; w < 2; ++w)
            QVERIFY2(renders[size_t(2 * w)].load() + renders[size_t(2 * w + 1)].load() > 0,
                     qPrintable(QString("window %1 rendered nothing").arg(w)));
        QVERIFY(changes > 0);
        QVERIFY2(faults.none(), qPrintable(faults.text()));

        // Once the changes stop, the next images show the settings as they are now.
        for (auto& w : windows) {
            w->setTimestepMod(QVector<int>(w->getDatasets().size(), 0).toList());
            std::unique_ptr<QImage> image(w->getImage());
            QVERIFY(image);
        }
        windows.clear();
        Cache::reset();
        QCOMPARE(Cache::getElementCount(), 0);
        // Steps that do not exist at some offset are warned about; nothing else is.
        sink.deliverPosted();
        for (const TestMessageSink::Message& m : qAsConst(sink.messages))
            QCOMPARE(m.title, QString("Value calculation impossible"));
    }
};

QTEST_MAIN(TestRenderThreads)
#include "tst_renderthreads.moc"
