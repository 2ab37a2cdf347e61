#include "filewriter.h"
#include "messagebox.h"
#include "testsupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {
QByteArray gunzip(const QString& path, int* exitCode)
{
    QProcess p;
    p.start("gzip", {"-dc", path});
    p.waitForFinished(30000);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 31) % 251);
    return b;
}
} // namespace

class TestFileWriter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void gzipOutputDecompressesToInput_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        QTest::newRow("2500 bytes at once") << 2500 << 2500;
        QTest::newRow("2500 bytes in small writes") << 2500 << 3;
        QTest::newRow("empty") << 0 << 1;
        QTest::newRow("exactly one buffer") << FileWriter::bufferSize << 1000;
        QTest::newRow("several buffers") << 5 * FileWriter::bufferSize + 452 << 77777;
    }

    void gzipOutputDecompressesToInput()
    {
        QFETCH(int, size);
        QFETCH(int, piece);
        const QByteArray input = pattern(size);
        const QString path = dir.filePath("out.gz");
        {
            FileWriter w(path, true, 0);
            QVERIFY(w.isOpen());
            for (int at = 0; at < size; at += piece)
                QVERIFY(w.write(qMin(piece, size - at), input.constData() + at));
            QVERIFY(w.close());
        }
        int exitCode = 0;
        QCOMPARE(gunzip(path, &exitCode), input);
        QCOMPARE(exitCode, 0);
    }

    void destructorFinishesTheStream()
    {
        const QString path = dir.filePath("dtor.gz");
        const QByteArray input = pattern(2500);
        {
            FileWriter w(path, true, 0);
            QVERIFY(w.write(input.size(), input.constData()));
        }
        int exitCode = 0;
        QCOMPARE(gunzip(path, &exitCode), input);
        QCOMPARE(exitCode, 0);
    }

    void plainWriterTruncates()
    {
        const QString path = dir.filePath("plain.txt");
        {
            FileWriter w(path, false, 0);
            QVERIFY(w.write(10, "0123456789"));
        }
        {
            FileWriter w(path, false, 0);
            QVERIFY(w.write(3, "abc"));
            QVERIFY(w.close());
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("abc"));
    }

    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<bool>("opens");
        QTest::newRow("missing folder") << dir.filePath("no/such/folder/a.txt") << false << false;
        QTest::newRow("missing folder, gzip") << dir.filePath("no/such/folder/a.gz") << true << false;
        QTest::newRow("full device") << QString("/dev/full") << false << true;
        QTest::newRow("full device, gzip") << QString("/dev/full") << true << true;
    }

    void failuresAreReported()
    {
        QFETCH(QString, path);
        QFETCH(bool, compress);
        QFETCH(bool, opens);
        if (opens && !QFile::exists(path))
            QSKIP("no /dev/full here");
        TestMessageSink sink;
        const QByteArray input = pattern(3 * FileWriter::bufferSize);
        bool ok;
        {
            FileWriter w(path, compress, 0);
            QCOMPARE(w.isOpen(), opens);
            ok = w.write(input.size(), input.constData());
            ok = w.close() && ok;
            if (!ok)
                FileWriter::fileWriteError(path);
        }
        QVERIFY(!ok);
        QVERIFY2(sink.messages.isEmpty(), "the writer itself shows nothing");
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        const auto& m = sink.messages.first();
        QCOMPARE(m.kind, MessageSink::Critical);
        QCOMPARE(m.title, QString("Write failed"));
        QCOMPARE(m.text, "Writing to the file " + path + " failed and could not be completed.\n"
                         "Reasons for this may be insufficient disk space or missing permissions.\n"
                         "This problem can lead to unexpected behavior of Display KESTRAN.");
        QCOMPARE(m.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void hdf5FileOpensWithH5dump()
    {
        const QString path = dir.filePath("exp.dream3d");
        {
            FileWriter w(path, false, 1);
            QVERIFY(w.isOpen());
            QVERIFY(w.getHdf5File() >= 0);
            QVERIFY(!w.write(4, "abcd"));
            QVERIFY(w.close());
        }
        const QString h5dump = QStandardPaths::findExecutable("h5dump");
        if (h5dump.isEmpty())
            QSKIP("h5dump is not installed");
        QProcess p;
        p.start(h5dump, {"-H", path});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().contains("HDF5"));

        FileWriter bad(dir.filePath("missing/x.dream3d"), false, 1);
        QVERIFY(!bad.isOpen());
        QVERIFY(!bad.close());
    }

    void otherModesWriteNothing()
    {
        FileWriter w(dir.filePath("mode7"), false, 7);
        QVERIFY(!w.isOpen());
        QVERIFY(!w.write(1, "x"));
        QVERIFY(!QFile::exists(dir.filePath("mode7")));
    }

    void overwriteQuestion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("code");
        QTest::newRow("yes") << int(QMessageBox::Yes) << 1;
        QTest::newRow("yes to all") << int(QMessageBox::YesToAll) << 2;
        QTest::newRow("no") << int(QMessageBox::No) << 3;
        QTest::newRow("no to all") << int(QMessageBox::NoToAll) << 4;
        QTest::newRow("closed") << int(QMessageBox::NoButton) << 4;
    }

    void overwriteQuestion()
    {
        QFETCH(int, answer);
        QFETCH(int, code);
        TestMessageSink sink;
        // Replacing files is never affirmed without asking.
        KVMessagebox::questionAlwaysYes = true;
        sink.answer(QMessageBox::StandardButton(answer));
        QCOMPARE(FileWriter::overwriteFiles("/tmp/run_1.vtk"), code);
        KVMessagebox::questionAlwaysYes = false;
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].kind, MessageSink::Overwrite);
        QCOMPARE(sink.messages[0].title, QString("File Already Exists"));
        QCOMPARE(sink.messages[0].text, QString("Overwrite \n/tmp/run_1.vtk ?"));
        QCOMPARE(sink.messages[0].buttons,
                 QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll);
    }

    void noQuestionOffTheGuiThread()
    {
        TestMessageSink sink;
        sink.answer(QMessageBox::Yes);
        int code = 0;
        std::unique_ptr<QThread> worker(QThread::create([&code] { code = FileWriter::overwriteFiles("/tmp/x"); }));
        worker->start();
        QVERIFY(worker->wait(30000));
        QCOMPARE(code, 4);
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFileWriter)
#include "tst_filewriter.moc"
