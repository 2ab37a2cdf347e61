// Memory that runs out: where the program goes on, and where it ends with nothing left behind.
#include "filemanager.h"
#include "mallocrefusal.h"
#include "memoryshortage.h"
#include "savingfile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <new>

#include <sys/wait.h>
#include <unistd.h>

namespace {
// Armed, the next allocation through operator new fails, wherever it is made.
std::atomic<bool> refuseNext{false};

QByteArray readAll(int fd)
{
    QByteArray said;
    char buffer[512];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        said.append(buffer, int(n));
    return said;
}

void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

enum class Throw { AtPaintEntry, BeyondRender, InsideQt };
enum class End { Called, InsideQt, Uncaught };

// Nothing may leave it: a failure there ends the program.
void allocateWithoutCatch() noexcept
{
    // Through a volatile, or clang drops the pair along with the allocation.
    void* volatile block = ::operator new(16);
    ::operator delete(block);
}

class ThrowingPaint : public QWidget
{
public:
    explicit ThrowingPaint(bool catchAtEntry) : catchAtEntry(catchAtEntry) { resize(20, 20); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!catchAtEntry)
            throw std::bad_alloc();
        try {
            throw std::bad_alloc();
        } catch (const std::bad_alloc& e) {
            MemoryShortage::caught(e);
        }
    }

private:
    bool catchAtEntry;
};
} // namespace

// The failure is thrown right here, as the library's operator new throws it: within the
// function, not from a part the compiler moved apart as seldom run.
__attribute__((optimize("no-reorder-blocks-and-partition"))) void* operator new(std::size_t size)
{
    if (refuseNext.exchange(false))
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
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

class TestMemoryShortage : public QObject
{
    Q_OBJECT

    QTemporaryDir temp;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
    }

    void outOfMemory_data()
    {
        QTest::addColumn<int>("where");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("caught where it was thrown, in a paint") << int(Throw::AtPaintEntry) << true;
        QTest::newRow("thrown by a paint through Qt's render") << int(Throw::BeyondRender) << false;
        QTest::newRow("thrown inside Qt's own code") << int(Throw::InsideQt) << false;
    }

    // Run in a child, since an end is the expected outcome: the child's status tells whether
    // it went on, and the folders what an end left behind.
    void outOfMemory()
    {
        QFETCH(int, where);
        QFETCH(bool, goesOn);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString copies = FileManager::tempFolder();
        QVERIFY(QDir().mkpath(copies));
        QFile copy(copies + QStringLiteral("/copy.vtk"));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.close();
        int pipeEnds[2];
        QCOMPARE(::pipe(pipeEnds), 0);

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::dup2(pipeEnds[1], STDERR_FILENO);
            ::close(pipeEnds[0]);
            MemoryShortage::holdReserve();
            SavingFile save(folder.path() + QStringLiteral("/out.txt"));
            // A save that a library writes by name has a hidden name until it is put in place.
            if (!save.open(QIODevice::WriteOnly) || save.pathForWriting().isEmpty()
                || QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size() != 1)
                ::_exit(3);
            // Nothing may bring the child back into the test.
            try {
                const unsigned before = MemoryShortage::failuresCaught();
                QImage canvas(20, 20, QImage::Format_RGB32);
                if (where == int(Throw::InsideQt)) {
                    refuseNext = true;
                    QLabel label(QStringLiteral("x"));
                } else {
                    ThrowingPaint widget(where == int(Throw::AtPaintEntry));
                    try {
                        widget.render(&canvas);
                    } catch (const std::bad_alloc& e) {
                        MemoryShortage::caught(e);
                    }
                }
                const bool wentOnRight = MemoryShortage::failuresCaught() == before + 1 && !MemoryShortage::reserveHeld();
                ::_exit(wentOnRight ? 0 : 4);
            } catch (...) {
                ::_exit(5);
            }
        }
        ::close(pipeEnds[1]);
        const QByteArray said = readAll(pipeEnds[0]);
        ::close(pipeEnds[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        if (goesOn) {
            QCOMPARE(WEXITSTATUS(status), 0);
            QVERIFY(!said.contains("Not enough memory"));
            QVERIFY(QFile::exists(copy.fileName()));
        } else {
            QCOMPARE(WEXITSTATUS(status), EXIT_FAILURE);
            QVERIFY2(said.contains("Not enough memory"), said.constData());
            QVERIFY(!QFile::exists(copy.fileName()));
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        }
    }

    // A program started through a folder named "plugins" is still the program: what it catches
    // in its own frames goes on there as anywhere.
    void startedFromPluginsFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("plugins")));
        const QString program = QCoreApplication::applicationFilePath();
        const QString link = folder.path() + QStringLiteral("/plugins/") + QFileInfo(program).fileName();
        QVERIFY(QFile::link(program, link));
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(link, {QStringLiteral("outOfMemory")});
        QVERIFY(run.waitForFinished(-1));
        const QByteArray said = run.readAll();
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, said.constData());
        QVERIFY2(said.contains("Totals: 5 passed, 0 failed"), said.constData());
    }

    void endWithoutMemory_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("called") << int(End::Called);
        QTest::newRow("reached by a failure inside Qt's code") << int(End::InsideQt);
        QTest::newRow("reached by a failure no frame catches") << int(End::Uncaught);
    }

    // Every allocation refused from the end's start on, on every thread: it says so once, ends
    // with status 1, puts back the file a save not confirmed replaced, removes what saves keep
    // beside their targets and the temporary copies.
    void endWithoutMemory()
    {
        QFETCH(int, how);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString copies = FileManager::tempFolder();
        QVERIFY(QDir().mkpath(copies + QStringLiteral("/key")));
        writeText(copies + QStringLiteral("/key/copy.vtk"), "copy");
        writeText(copies + QStringLiteral("/key/.copy.vtk.part1"), "part");
        const QString target = folder.filePath(QStringLiteral("pair.txt"));
        writeText(target, "earlier");
        int pipeEnds[2];
        QCOMPARE(::pipe(pipeEnds), 0);

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::dup2(pipeEnds[1], STDERR_FILENO);
            ::close(pipeEnds[0]);
            MemoryShortage::holdReserve();
            SavingFile placed(target);
            SavingFile pending(folder.filePath(QStringLiteral("other.txt")));
            if (!placed.open(QIODevice::WriteOnly) || placed.write("new") != 3 || !placed.commit(true)
                || !pending.open(QIODevice::WriteOnly) || pending.pathForWriting().isEmpty())
                ::_exit(3);
            MallocRefusal::refuseEverywhere(true);
            if (how == int(End::InsideQt))
                QLabel label(QStringLiteral("x"));
            else if (how == int(End::Uncaught))
                allocateWithoutCatch();
            else
                MemoryShortage::endProgram();
            ::_exit(4);
        }
        ::close(pipeEnds[1]);
        const QByteArray said = readAll(pipeEnds[0]);
        ::close(pipeEnds[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status), said.constData());
        QCOMPARE(WEXITSTATUS(status), EXIT_FAILURE);
        QCOMPARE(said.count("Not enough memory"), 1);
        QVERIFY(!QFileInfo::exists(copies));
        QFile earlier(target);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("earlier"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("pair.txt")});
    }
};

QTEST_MAIN(TestMemoryShortage)
#include "tst_memoryshortage.moc"
