#include "fixtures.h"
#include "globals.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "infowidget.h"
#include "mainwindow.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"
#include "zoomwidget.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace Fixtures;

namespace {

void send(ImageWidget* w, QEvent::Type type, QPointF at, Qt::KeyboardModifiers mods)
{
    QMouseEvent event(type, at, QPointF(w->mapToGlobal(at.toPoint())),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, mods);
    QCoreApplication::sendEvent(w, &event);
}

// From one widget position to another with the left button, as a hand does.
void drag(ImageWidget* w, QPointF from, QPointF to, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    send(w, QEvent::MouseButtonPress, from, mods);
    send(w, QEvent::MouseMove, (from + to) / 2, mods);
    send(w, QEvent::MouseMove, to, mods);
    send(w, QEvent::MouseButtonRelease, to, mods);
}

// A place of the picture as a part of its width and height from its top-left corner, in widget
// coordinates; parts below 0 or above 1 lie beside it.
QPointF inPicture(ImageWidget* w, double across, double down)
{
    ImageHandler* h = w->getImageHandler();
    const QPoint offset = h->viewportOffset() + QPoint(w->getImageX(), w->getImageY());
    const QSize image = h->getImageSize();
    return QPointF(offset.x() + across * image.width(), offset.y() + down * image.height());
}

// The whole view of a window: the cells it shows and whether those outside are hidden.
QString view(ImageWidget* w)
{
    const ImageHandler* h = w->getImageHandler();
    const QRect r = h->getRegion(true);
    return QStringLiteral("%1 to %2 x %3 to %4%5")
        .arg(r.left() + 1)
        .arg(r.right() + 1)
        .arg(r.top() + 1)
        .arg(r.bottom() + 1)
        .arg(h->getHideOutside() ? QStringLiteral(", hidden") : QString());
}

// What a window shows: its information line, which names the cells, and its picture, hiding and
// colours included; with the export of its cells where taken.
struct Shown
{
    QString info;
    QImage picture;
    QByteArray exported;

    bool operator==(const Shown& other) const
    {
        return info == other.info && picture == other.picture && exported == other.exported;
    }
    bool operator!=(const Shown& other) const { return !(*this == other); }
};

// The cells a window's information line names, and what tells the rest apart, for a failure's message.
QString describe(const Shown& shown)
{
    static const QRegularExpression cells(QStringLiteral("[XZ]: \\d+ to \\d+"));
    QStringList parts;
    auto it = cells.globalMatch(shown.info);
    while (it.hasNext())
        parts << it.next().captured();
    const int dimensions = shown.exported.indexOf("DIMENSIONS");
    if (dimensions >= 0)
        parts << QString::fromUtf8(shown.exported.mid(dimensions, shown.exported.indexOf('\n', dimensions) - dimensions));
    parts << QStringLiteral("picture %1 x %2 #%3")
                 .arg(shown.picture.width())
                 .arg(shown.picture.height())
                 .arg(qHashBits(shown.picture.constBits(), size_t(shown.picture.sizeInBytes())));
    return parts.join(QLatin1String(", "));
}

// The line a window records for the view it shows: its cells as its information line names them.
QString zoomLineFor(ImageWidget* w)
{
    static const QRegularExpression cells(QStringLiteral("X: (\\d+) to (\\d+).*Z: (\\d+) to (\\d+)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = cells.match(w->getInfoWidget()->getText());
    if (!m.hasMatch())
        return QStringLiteral("(no cells in \"%1\")").arg(w->getInfoWidget()->getText());
    return QStringLiteral("content zoom %1 %2 %3 %4 %5 %6")
        .arg(w->getID())
        .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4))
        .arg(w->getImageHandler()->getHideOutside() ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace

// Every zoom and move can be taken back, view by view, and the line recorded for a mouse zoom or
// drag replays to the cells the window showed.
class TstZoomReplay : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    std::unique_ptr<TestMessageSink> sink;
    QTemporaryDir data;
    QString large, small;
    int made = 0;

    QString nativeSeries(int nx, int nz)
    {
        const QString folder = data.filePath(QStringLiteral("s%1").arg(++made));
        QDir().mkpath(folder);
        return writeNativeSeries(folder, nx, 1, nz, [](int x, int, int z, int s) { return float(x + 1000 * z + 7 * s); });
    }

    // The script lines the user types for a step: "line l r t b hide" (the zoom line), "formula" (every
    // window's values made the square root of value - 40000, none below it); none for the other steps.
    QStringList scriptLinesOf(const QString& what) const
    {
        const QStringList w = what.split(QLatin1Char(' '));
        if (w[0] == QLatin1String("line"))
            return {QStringLiteral("content zoom * %1").arg(w.mid(1).join(QLatin1Char(' ')))};
        QStringList lines;
        if (w[0] == QLatin1String("formula")) {
            for (ImageWidget* member : main->getGroupMembers(false, false, false))
                lines << QStringLiteral("content operation %1 sqrt(a-40000)").arg(member->getID());
        }
        return lines;
    }

    // Runs lines as the console does: one after the other, then every window of the group is drawn anew.
    bool runScriptLines(const QStringList& lines)
    {
        for (const QString& line : lines) {
            if (!runScriptLine(line))
                return false;
        }
        for (ImageWidget* member : main->getGroupMembers(false, false, false))
            member->resizeImageSlot();
        return true;
    }

    // One step of the user's: "dialog l r t b hide" (the zoom dialog with OK), "preview l r t b hide"
    // (the dialog's Preview, the dialog staying open), "close" (its Close), "line l r t b hide"
    // (the zoom line), "formula" (see scriptLinesOf), "mouse ax ay bx by" (a rubber band in window 1
    // between parts of its picture), "rectangle ax ay bx by" (the same band for the colour range),
    // "drag dx dy" (a Ctrl drag in window 1 by pixels).
    bool step(const QString& what)
    {
        const QStringList w = what.split(QLatin1Char(' '));
        ImageWidget* first = main->getGroupMembers(false, false, false).first();
        if (w[0] == QLatin1String("dialog") || w[0] == QLatin1String("preview")) {
            ZoomWidget* dialog = ZoomWidget::getInstance();
            const char* fields[] = {"horizontalFrom", "horizontalTo", "verticalFrom", "verticalTo"};
            for (int i = 0; i < 4; ++i)
                dialog->findChild<QSpinBox*>(QLatin1String(fields[i]))->setValue(w[i + 1].toInt());
            dialog->findChild<QCheckBox*>(QStringLiteral("hide"))->setChecked(w[5] == QLatin1String("true"));
            if (w[0] == QLatin1String("dialog"))
                dialog->okPressed();
            else
                dialog->previewPressed();
        } else if (w[0] == QLatin1String("viewport")) {
            // Windows resized until their pictures have room twice as wide as high: the fit's
            // widening then lands on whole cells, where its rounding shows.
            QSize size(500, 300);
            for (int tries = 0; tries < 6; ++tries) {
                const QSize room = first->getImageHandler()->getViewportSize();
                if (room.width() == 2 * room.height())
                    break;
                size.rwidth() += 2 * room.height() - room.width();
                if (!runScriptLine(QStringLiteral("window size %1 %2").arg(size.width()).arg(size.height()))
                    || !settleWindows())
                    return false;
            }
            const QSize room = first->getImageHandler()->getViewportSize();
            if (room.width() != 2 * room.height())
                return false;
        } else if (w[0] == QLatin1String("close")) {
            if (!ZoomWidget::instance)
                return false;
            ZoomWidget::instance->close();
        } else if (w[0] == QLatin1String("line") || w[0] == QLatin1String("formula")) {
            if (!runScriptLines(scriptLinesOf(what)))
                return false;
        } else if (w[0] == QLatin1String("rectangle")) {
            Globals::setDrawMode(Globals::DrawColorScale);
            drag(first, inPicture(first, w[1].toDouble(), w[2].toDouble()), inPicture(first, w[3].toDouble(), w[4].toDouble()));
            Globals::setDrawMode(Globals::ZoomAndMove);
        } else if (w[0] == QLatin1String("mouse")) {
            Globals::setDrawMode(Globals::ZoomAndMove);
            drag(first, inPicture(first, w[1].toDouble(), w[2].toDouble()), inPicture(first, w[3].toDouble(), w[4].toDouble()));
        } else {
            Globals::setDrawMode(Globals::ZoomAndMove);
            const QPointF from = inPicture(first, 0.5, 0.5);
            drag(first, from, from + QPointF(w[1].toDouble(), w[2].toDouble()), Qt::ControlModifier);
        }
        return drainLoaders();
    }

    void revertClick()
    {
        Globals::setDrawMode(Globals::ZoomAndMove);
        ImageWidget* first = main->getGroupMembers(false, false, false).first();
        drag(first, inPicture(first, 0.5, 0.5), inPicture(first, 0.5, 0.5));
        drainLoaders();
    }

    QList<ImageWidget*> openGroup(const QStringList& files)
    {
        QList<ImageWidget*> windows;
        for (const QString& file : files)
            windows.append(openAndDrain(main, file));
        if (windows.contains(nullptr) || !runScriptLine(QStringLiteral("window size 500 300")) || !settleWindows())
            return {};
        return windows;
    }

    // The window's region exported as a VTK text file: the names and contents of what was written.
    QByteArray exported(ImageWidget* w)
    {
        const QString folder = data.filePath(QStringLiteral("e%1").arg(++made));
        QDir().mkpath(folder);
        if (!runScriptLine(QStringLiteral("content export %1 %2/out cur vtkascii false * true").arg(w->getID()).arg(folder)))
            return QByteArray();
        QByteArray all;
        for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
            QFile f(folder + QLatin1Char('/') + name);
            if (!f.open(QIODevice::ReadOnly))
                return QByteArray();
            all += name.toUtf8() + '\n' + f.readAll();
        }
        return all;
    }

    Shown shownBy(ImageWidget* w, bool withExport)
    {
        return Shown{w->getInfoWidget()->getText(), w->getPixmap().toImage(), withExport ? exported(w) : QByteArray()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(data.isValid());
        large = nativeSeries(120, 90);
        small = nativeSeries(80, 50);
        main = startTestMainWindow(sink);
        QVERIFY(main);
        main->resize(1100, 800);
        main->show();
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    void cleanup()
    {
        Globals::setDrawMode(Globals::ZoomAndMove);
        if (ZoomWidget::instance)
            ZoomWidget::instance->close();
        sink->messages.clear();
        QVERIFY(resetTestMainWindow(main));
    }

    // Windows of two grids zoomed together; each revert click takes each back to the view it showed
    // before its last zoom or move, hiding included, whatever the fit made of the rectangle, down to
    // the first. A preview the dialog's Close took back is not among them; a zoom made meanwhile is.
    // The information line and the recorded line name the cells shown after each step and click.
    void revertStepsBackThroughTheViews_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("dialog, widened") << QStringList{"dialog 50 100 20 60 false", "dialog 60 70 30 35 false"};
        QTest::newRow("dialog beyond the smaller grid, hidden")
            << QStringList{"dialog 70 110 10 40 true", "dialog 90 115 60 80 true"};
        QTest::newRow("line, widened") << QStringList{"line 50 100 20 60 false", "line 10 20 5 8 false"};
        QTest::newRow("line beyond both grids, hidden") << QStringList{"line 100 200 40 150 true", "line -20 5 -3 10 true"};
        QTest::newRow("mouse within") << QStringList{"mouse 0.2 0.2 0.6 0.7", "mouse 0.3 0.3 0.5 0.5"};
        QTest::newRow("mouse past the edges, hidden")
            << QStringList{"line 1 120 1 90 true", "mouse 0.5 0.4 1.3 1.2", "mouse -0.2 -0.3 0.4 0.5"};
        QTest::newRow("drags") << QStringList{"line 30 60 20 40 false", "drag -60 0", "drag 0 50"};
        QTest::newRow("all ways") << QStringList{"dialog 20 80 10 50 false", "drag 40 -30", "mouse 0.1 0.1 0.5 0.6",
                                                 "line 5 30 5 20 true"};
        QTest::newRow("the same rectangle hidden, then shown")
            << QStringList{"line 10 50 10 40 true", "line 10 50 10 40 false"};
        QTest::newRow("the same rectangle shown, then hidden, by the dialog")
            << QStringList{"dialog 10 50 10 40 false", "dialog 10 50 10 40 true", "mouse 0.2 0.2 0.6 0.7"};
        QTest::newRow("hidden, a mouse zoom, shown") << QStringList{"line 20 70 15 60 true", "mouse 0.2 0.3 0.7 0.8",
                                                                    "line 20 70 15 60 false"};
        QTest::newRow("a mouse zoom while the dialog shows a preview")
            << QStringList{"line 10 110 5 80 false", "preview 50 100 20 60 false", "mouse 0.2 0.2 0.6 0.7", "close"};
        QTest::newRow("a hidden preview, a drag and a mouse zoom, then Close")
            << QStringList{"preview 50 100 20 60 true", "drag 30 0", "mouse 0.2 0.2 0.6 0.7", "close"};
        QTest::newRow("a preview, a mouse zoom taken back, then Close")
            << QStringList{"line 5 100 5 80 true", "preview 50 100 20 60 false", "mouse 0.2 0.2 0.6 0.7",
                           "revert", "close", "mouse 0.3 0.3 0.6 0.6"};
        QTest::newRow("rectangles whose widening rounds")
            << QStringList{"viewport", "line 30 42 1 15 false", "line 40 57 61 71 false", "mouse 0.1 0.1 0.6 0.6"};
        QTest::newRow("a preview, a mouse zoom, then OK")
            << QStringList{"preview 50 100 20 60 true", "mouse 0.2 0.2 0.6 0.7", "dialog 30 60 10 40 false"};
    }

    void revertStepsBackThroughTheViews()
    {
        QFETCH(QStringList, steps);
        const QList<ImageWidget*> windows = openGroup({large, small});
        QVERIFY(!windows.isEmpty());
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        const auto stop = qScopeGuard([&console] { ScriptEditorWidget::stopRecording(&console); });
        // The information line names the cells the picture shows, and the recorded line that view
        // where the window's view changed (recorded, per window).
        const auto sameLines = [&windows, &console](const QVector<bool>& recorded) {
            for (int i = 0; i < windows.size(); ++i) {
                ImageWidget* w = windows[i];
                const QRect r = w->getImageHandler()->getRegion(false);
                const QString text = w->getInfoWidget()->getText();
                if (!text.contains(QStringLiteral("X: %1 to %2").arg(r.left() + 1).arg(r.right() + 1))
                    || !text.contains(QStringLiteral("Z: %1 to %2").arg(r.top() + 1).arg(r.bottom() + 1)))
                    return QStringLiteral("window %1 shows %2 with the line \"%3\"").arg(w->getID()).arg(view(w), text);
                if (recorded[i] && !console.actionLines().contains(zoomLineFor(w)))
                    return QStringLiteral("window %1 shows %2, recorded %3").arg(w->getID()).arg(view(w), console.actionLines().join(QLatin1String("; ")));
            }
            return QString();
        };
        // The views each window showed, as it showed them.
        QList<QList<Shown>> shown;
        QList<QList<Shown>> previews;
        for (ImageWidget* w : windows) {
            shown.append({shownBy(w, false)});
            previews.append(QList<Shown>());
        }
        for (const QString& what : qAsConst(steps)) {
            console.lines.clear();
            if (what == QLatin1String("revert"))
                revertClick();
            else
                QVERIFY2(step(what), qPrintable(what));
            for (int i = 0; i < windows.size(); ++i) {
                const Shown now = shownBy(windows[i], false);
                if (what == QLatin1String("revert"))
                    shown[i].removeLast();
                if (what == QLatin1String("close") || what.startsWith(QLatin1String("dialog"))) {
                    // Close and OK take back the preview; a view the user made over it stays.
                    for (const Shown& preview : qAsConst(previews[i]))
                        shown[i].removeOne(preview);
                    previews[i].clear();
                }
                if (what == QLatin1String("viewport")) {
                    shown[i].last() = now;
                } else if (what != QLatin1String("close") && what != QLatin1String("revert") && now != shown[i].last()) {
                    shown[i].append(now);
                    if (what.startsWith(QLatin1String("preview")))
                        previews[i].append(now);
                }
                QVERIFY2(now == shown[i].last(), qPrintable(QStringLiteral("%1: window %2 shows %3, not %4")
                                                                .arg(what).arg(windows[i]->getID())
                                                                .arg(describe(now), describe(shown[i].last()))));
            }
            const bool recorded = what.startsWith(QLatin1String("mouse")) || what.startsWith(QLatin1String("drag"))
                                  || what == QLatin1String("revert");
            const QString wrong = sameLines(QVector<bool>(windows.size(), recorded));
            QVERIFY2(wrong.isEmpty(), qPrintable(what + QLatin1String(": ") + wrong));
        }
        QVERIFY(shown[0].size() > 2);
        for (int click = 0; click <= steps.size(); ++click) {
            console.lines.clear();
            QStringList viewsBefore;
            for (ImageWidget* w : windows)
                viewsBefore.append(view(w));
            revertClick();
            // A click past the first view changes nothing and records nothing.
            QVector<bool> changed;
            for (int i = 0; i < windows.size(); ++i)
                changed.append(view(windows[i]) != viewsBefore[i]);
            for (int i = 0; i < windows.size(); ++i) {
                if (shown[i].size() > 1)
                    shown[i].removeLast();
                const Shown now = shownBy(windows[i], false);
                QVERIFY2(now == shown[i].last(), qPrintable(QStringLiteral("click %1: window %2 shows %3, not %4")
                                                                .arg(click + 1).arg(windows[i]->getID())
                                                                .arg(describe(now), describe(shown[i].last()))));
            }
            const QString wrong = sameLines(changed);
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("click %1: ").arg(click + 1) + wrong));
        }
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // The line recorded for a mouse zoom or drag gives the cells the window showed, in order and
    // inside the plane: replayed, it shows and exports the same; the information line follows.
    void recordedZoomReplays_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("action");
        for (const bool hide : {false, true}) {
            const QString setup = hide ? QStringLiteral("content zoom * 1 120 1 90 true") : QString();
            const char* how = hide ? "hidden" : "shown";
            QTest::addRow("inside, %s", how) << setup << "mouse 0.3 0.2 0.7 0.8";
            QTest::addRow("past the right and bottom edges, %s", how) << setup << "mouse 0.6 0.3 1.4 1.3";
            QTest::addRow("past the top edge, %s", how) << setup << "mouse 0.3 0.5 0.6 -0.4";
            QTest::addRow("past the left edge, %s", how) << setup << "mouse 0.4 0.6 -0.5 0.2";
            QTest::addRow("drag, %s", how) << (hide ? QStringLiteral("content zoom * 30 70 20 50 true")
                                                    : QStringLiteral("content zoom * 30 70 20 50 false"))
                                           << "drag -45 25";
        }
    }

    void recordedZoomReplays()
    {
        QFETCH(QString, setup);
        QFETCH(QString, action);
        QList<ImageWidget*> windows = openGroup({large});
        QVERIFY(!windows.isEmpty());
        // Laid out as after a console run, so that a drag has the zoomed view's cells to move by.
        if (!setup.isEmpty())
            QVERIFY(runScriptLines({setup}));
        QVERIFY(drainLoaders());
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        const auto stop = qScopeGuard([&console] { ScriptEditorWidget::stopRecording(&console); });
        QVERIFY(step(action));
        ScriptEditorWidget::stopRecording(&console);
        const QStringList lines = console.actionLines();
        QCOMPARE(lines.size(), 1);
        ImageHandler* h = windows.first()->getImageHandler();
        const QRect region = h->getRegion(true);
        QCOMPARE(lines.first(), QStringLiteral("content zoom %1 %2 %3 %4 %5 %6")
                                    .arg(windows.first()->getID())
                                    .arg(region.left() + 1)
                                    .arg(region.right() + 1)
                                    .arg(region.top() + 1)
                                    .arg(region.bottom() + 1)
                                    .arg(setup.endsWith(QLatin1String("true")) ? QStringLiteral("true") : QStringLiteral("false")));
        QVERIFY(region.left() >= 0 && region.right() < 120 && region.top() >= 0 && region.bottom() < 90);
        QVERIFY2(windows.first()->getInfoWidget()->getText().contains(
                     QStringLiteral("X: %1 to %2").arg(region.left() + 1).arg(region.right() + 1)),
                 qPrintable(windows.first()->getInfoWidget()->getText()));
        const QByteArray file = exported(windows.first());
        QVERIFY(file.contains("DIMENSIONS"));

        QVERIFY(resetTestMainWindow(main));
        windows = openGroup({large});
        QVERIFY(!windows.isEmpty());
        for (const QString& line : (setup.isEmpty() ? QStringList() : QStringList{setup}) + lines)
            QVERIFY2(runScriptLine(line), qPrintable(line));
        // As the console does at the end of a run.
        for (ImageWidget* member : main->getGroupMembers(false, false, false))
            member->resizeImageSlot();
        QVERIFY(drainLoaders());
        QCOMPARE(windows.first()->getImageHandler()->getRegion(true), region);
        QVERIFY2(windows.first()->getInfoWidget()->getText().contains(
                     QStringLiteral("X: %1 to %2").arg(region.left() + 1).arg(region.right() + 1)),
                 qPrintable(windows.first()->getInfoWidget()->getText()));
        QCOMPARE(exported(windows.first()), file);
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // The line recorded for a colour-scale rectangle names the cells it covered of those shown, also
    // for a rectangle drawn past the picture's edges, and the range is that of their values: replayed in
    // a new session, whether or not the window has painted, it sets the same range.
    void recordedColourRectangleReplays_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("band");
        for (const bool hide : {false, true}) {
            const QString setup = QStringLiteral("content zoom * 20 90 10 70 %1").arg(hide ? "true" : "false");
            const char* how = hide ? "hidden" : "shown";
            QTest::addRow("inside, %s", how) << setup << "0.3 0.2 0.7 0.8";
            QTest::addRow("past the right and bottom edges, %s", how) << setup << "0.6 0.3 1.4 1.3";
            QTest::addRow("past the top edge, %s", how) << setup << "0.3 0.5 0.6 -0.4";
            QTest::addRow("past the left edge, %s", how) << setup << "0.4 0.6 -0.5 0.2";
        }
    }

    void recordedColourRectangleReplays()
    {
        QFETCH(QString, setup);
        QFETCH(QString, band);
        const auto range = [](ImageWidget* w) {
            bool fixMax = false, fixMin = false;
            float max = 0, min = 0;
            int mode = 0;
            w->getImageHandler()->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
            return QVector<float>{fixMin ? min : -1.f, fixMax ? max : -1.f};
        };
        QList<ImageWidget*> windows = openGroup({large});
        QVERIFY(!windows.isEmpty());
        QVERIFY(runScriptLine(setup));
        for (ImageWidget* member : main->getGroupMembers(false, false, false))
            member->resizeImageSlot();
        QVERIFY(drainLoaders());
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        const auto stop = qScopeGuard([&console] { ScriptEditorWidget::stopRecording(&console); });
        Globals::setDrawMode(Globals::DrawColorScale);
        const QStringList p = band.split(QLatin1Char(' '));
        ImageWidget* w = windows.first();
        drag(w, inPicture(w, p[0].toDouble(), p[1].toDouble()), inPicture(w, p[2].toDouble(), p[3].toDouble()));
        ScriptEditorWidget::stopRecording(&console);
        const QStringList lines = console.actionLines();
        QCOMPARE(lines.size(), 1);
        const QStringList numbers = lines.first().split(QLatin1Char(' ')).mid(3);
        QCOMPARE(numbers.size(), 4);
        const QRect shown = w->getImageHandler()->getRegion(false);
        QVERIFY2(numbers[0].toInt() <= numbers[1].toInt() && numbers[2].toInt() <= numbers[3].toInt()
                     && shown.contains(QPoint(numbers[0].toInt() - 1, numbers[2].toInt() - 1))
                     && shown.contains(QPoint(numbers[1].toInt() - 1, numbers[3].toInt() - 1)),
                 qPrintable(lines.first()));
        const QVector<float> session = range(w);
        // The values of the cells recorded, x + 1000 z, at their lowest and highest corners.
        const QVector<float> cells{float(numbers[0].toInt() - 1 + 1000 * (numbers[2].toInt() - 1)),
                                   float(numbers[1].toInt() - 1 + 1000 * (numbers[3].toInt() - 1))};
        QVERIFY2(session == cells, qPrintable(QStringLiteral("%1: %2 %3").arg(lines.first()).arg(session[0]).arg(session[1])));

        // Replayed in one script with the zoom, before the zoomed picture is painted, and once it is.
        QVERIFY(resetTestMainWindow(main));
        windows = openGroup({large});
        QVERIFY(!windows.isEmpty());
        for (const bool painted : {false, true}) {
            QVERIFY(runScriptLine(setup));
            QVERIFY2(runScriptLine(lines.first()), qPrintable(lines.first()));
            const QVector<float> replayed = range(windows.first());
            QVERIFY2(replayed == session,
                     qPrintable(QStringLiteral("%1 (painted %2): %3 %4, replayed %5 %6").arg(lines.first()).arg(painted)
                                    .arg(session[0]).arg(session[1]).arg(replayed[0]).arg(replayed[1])));
            for (ImageWidget* member : main->getGroupMembers(false, false, false))
                member->resizeImageSlot();
            QVERIFY(drainLoaders());
        }
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // Every line recorded for a change of view brings about the whole view, its hiding too, and a
    // line is recorded only for what took effect: a new session that runs, step by step, the lines
    // recorded (and the user's own script lines) shows the same cells, picture and export as the
    // session did after every step, in one window and in two of different grids. A Preview records
    // nothing, so a view that only the dialog's Preview brought about is left out until a line names
    // the window again; once the dialog is closed or OK pressed, every window is compared. The
    // dialog's Close takes its preview back from every window of the group or keeps every one's view.
    void recordedLinesReplayToTheViews_data()
    {
        QTest::addColumn<int>("windowCount");
        QTest::addColumn<QStringList>("steps");
        for (const int count : {1, 2}) {
            const char* where = count == 1 ? "one window" : "two grids";
            QTest::addRow("hidden, a mouse zoom, shown, reverts; %s", where)
                << count << QStringList{"line 10 50 10 40 true", "mouse 0.2 0.2 0.6 0.7", "line 10 50 10 40 false",
                                        "revert", "revert", "revert"};
            QTest::addRow("drags, hidden and shown zooms alternating, reverts; %s", where)
                << count << QStringList{"line 30 70 20 50 true", "drag -45 25", "line 20 90 10 60 false", "drag 30 -20",
                                        "mouse 0.1 0.2 0.5 0.6", "dialog 25 75 15 45 true", "drag 20 10", "revert",
                                        "revert", "revert", "revert", "revert", "revert"};
            QTest::addRow("colour rectangles without values between zooms; %s", where)
                << count << QStringList{"formula", "line 1 120 1 90 true", "rectangle 0.2 0.8 0.6 0.95",
                                        "mouse 0.1 0.1 0.7 0.9", "rectangle 0.2 0.05 0.6 0.3", "revert",
                                        "rectangle 0.1 0.7 0.3 0.9", "revert", "revert"};
            QTest::addRow("a hidden preview, a mouse zoom taken back, Close; %s", where)
                << count << QStringList{"preview 20 100 10 70 true", "mouse 0.2 0.2 0.6 0.7", "revert", "close"};
            QTest::addRow("a hidden preview, a drag that moves nothing, Close; %s", where)
                << count << QStringList{"preview 20 100 10 70 true", "drag 0 0", "close"};
            QTest::addRow("a hidden preview, a drag that moves the first only, Close; %s", where)
                << count << QStringList{"preview 20 100 10 70 true", "drag -60 0", "close", "revert", "revert"};
            QTest::addRow("a preview, a drag that moves the first only taken back, Close; %s", where)
                << count << QStringList{"line 10 110 5 80 false", "preview 20 100 10 70 true", "drag -60 0", "revert",
                                        "close", "revert", "revert"};
            QTest::addRow("a drag that moves the first only between two previews, Close; %s", where)
                << count << QStringList{"preview 20 100 10 70 true", "drag -60 0", "preview 30 90 15 60 false",
                                        "close", "revert", "revert", "revert"};
            QTest::addRow("a preview, a mouse zoom, drags to the second's edge and past it, reverts, OK; %s", where)
                << count << QStringList{"preview 20 100 10 70 true", "mouse 0.2 0.2 0.7 0.8", "drag -200 0",
                                        "drag -200 0", "revert", "revert", "revert", "dialog 30 60 10 40 false",
                                        "revert", "revert", "revert"};
            QTest::addRow("a preview, drags to the second's edge and past it, reverts, Close; %s", where)
                << count << QStringList{"line 10 110 5 80 false", "preview 20 100 10 70 true", "drag 0 -60",
                                        "drag 0 -60", "revert", "close", "revert", "revert"};
            QTest::addRow("a preview, a drag that moves the first only, OK with the preview's view; %s", where)
                << count << QStringList{"preview 20 100 10 70 true", "drag -60 0", "dialog 20 100 10 70 true",
                                        "revert", "revert"};
        }
    }

    void recordedLinesReplayToTheViews()
    {
        QFETCH(int, windowCount);
        QFETCH(QStringList, steps);
        const QStringList files = QStringList{large, small}.mid(0, windowCount);
        QList<ImageWidget*> windows = openGroup(files);
        QVERIFY(!windows.isEmpty());
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        auto stop = qScopeGuard([&console] { ScriptEditorWidget::stopRecording(&console); });
        QList<QStringList> lines;
        QList<QList<Shown>> views;
        // Per step and window: a view only a Preview brought about, which no line can give.
        QList<QVector<bool>> previewOnlyAt;
        QList<Shown> before;
        QStringList viewsBefore;
        for (ImageWidget* w : qAsConst(windows)) {
            before.append(shownBy(w, true));
            viewsBefore.append(view(w));
        }
        QVector<bool> previewOnly(windows.size(), false);
        // What the windows showed before each Preview of the open dialog.
        QList<QList<Shown>> beforePreviews;
        for (const QString& what : qAsConst(steps)) {
            console.lines.clear();
            sink->messages.clear();
            if (what == QLatin1String("revert"))
                revertClick();
            else
                QVERIFY2(step(what), qPrintable(what));
            const QStringList typed = scriptLinesOf(what);
            lines.append(typed.isEmpty() ? console.actionLines() : typed);
            if (what.startsWith(QLatin1String("rectangle"))) {
                // A window whose covered cells have no value says so and records nothing.
                QTRY_VERIFY_WITH_TIMEOUT(lines.last().size() + sink->messages.size() >= windowCount, hangLimitMs);
                QCOMPARE(lines.last().size() + sink->messages.size(), windowCount);
                for (const TestMessageSink::Message& message : qAsConst(sink->messages))
                    QVERIFY2(message.text.contains(QStringLiteral("no cell in the rectangle has a value")),
                             qPrintable(message.text));
            }
            QList<Shown> shown;
            for (ImageWidget* w : qAsConst(windows))
                shown.append(shownBy(w, true));
            const bool closing = what == QLatin1String("close") || what.startsWith(QLatin1String("dialog"));
            if (what.startsWith(QLatin1String("preview")))
                beforePreviews.append(before);
            for (int k = 0; k < windows.size(); ++k) {
                // The hiding of a whole plane shows the same picture, but it is a view of its own.
                const bool changed = shown[k] != before[k] || view(windows[k]) != viewsBefore[k];
                viewsBefore[k] = view(windows[k]);
                const QString own = QStringLiteral("content zoom %1 ").arg(windows[k]->getID());
                const bool named = std::any_of(lines.last().cbegin(), lines.last().cend(), [&own](const QString& line) {
                    return line.startsWith(own) || line.startsWith(QLatin1String("content zoom * "));
                });
                if ((what == QLatin1String("revert") || what.startsWith(QLatin1String("drag"))) && !changed)
                    QVERIFY2(!named, qPrintable(QStringLiteral("%1 left window %2 as it was and recorded %3")
                                                    .arg(what).arg(windows[k]->getID())
                                                    .arg(lines.last().join(QLatin1String("; ")))));
                if (what.startsWith(QLatin1String("preview")))
                    previewOnly[k] = previewOnly[k] || changed;
                else if (closing || named)
                    previewOnly[k] = false;
            }
            if (what == QLatin1String("close")) {
                // Not split: every window as it was, or every one back to what it showed before one and
                // the same Preview.
                QStringList left;
                for (const Shown& one : qAsConst(shown))
                    left << describe(one);
                QVERIFY2((beforePreviews + QList<QList<Shown>>{before}).contains(shown),
                         qPrintable(QStringLiteral("Close left %1").arg(left.join(QLatin1String("; ")))));
            }
            if (closing)
                beforePreviews.clear();
            previewOnlyAt.append(previewOnly);
            views.append(shown);
            before = shown;
        }
        stop.dismiss();
        ScriptEditorWidget::stopRecording(&console);
        sink->messages.clear();

        QVERIFY(resetTestMainWindow(main));
        windows = openGroup(files);
        QVERIFY(!windows.isEmpty());
        for (int i = 0; i < steps.size(); ++i) {
            QVERIFY2(runScriptLines(lines[i]), qPrintable(steps[i] + QLatin1String(": ") + lines[i].join(QLatin1String("; "))));
            QVERIFY(drainLoaders());
            for (int k = 0; k < windows.size(); ++k) {
                if (previewOnlyAt[i][k])
                    continue;
                const Shown replayed = shownBy(windows[k], true);
                QVERIFY2(replayed == views[i][k],
                         qPrintable(QStringLiteral("%1 (%2): window %3 shows %4, not %5")
                                        .arg(steps[i], lines[i].join(QLatin1String("; ")))
                                        .arg(windows[k]->getID())
                                        .arg(describe(replayed), describe(views[i][k]))));
            }
        }
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // The zoom dialog takes back only its own change, in every window it changed, whether Preview was
    // pressed or not: a zoom or move the user made while it was open stays shown at Close, and stays in
    // the history under the dialog's zoom at OK. The views expected are what the windows showed.
    void zoomDialogTakesBackOnlyItsOwnChange_data()
    {
        QTest::addColumn<int>("windowCount");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("ok");
        for (const int count : {1, 2})
            for (const bool preview : {false, true})
                for (const char* user : {"mouse 0.2 0.3 0.6 0.8", "drag 40 -30"})
                    for (const bool ok : {false, true})
                        QTest::addRow("%s, %s, %s, %s", count == 1 ? "one window" : "two grids",
                                      preview ? "preview" : "no preview", user, ok ? "OK" : "Close")
                            << count << preview << QString::fromLatin1(user) << ok;
    }

    void zoomDialogTakesBackOnlyItsOwnChange()
    {
        QFETCH(int, windowCount);
        QFETCH(bool, preview);
        QFETCH(QString, user);
        QFETCH(bool, ok);
        const QString rectangle = QStringLiteral("30 90 15 60 true");
        const QList<ImageWidget*> windows = openGroup(QStringList{large, small}.mid(0, windowCount));
        QVERIFY(!windows.isEmpty());
        const auto showing = [this, &windows] {
            QList<Shown> all;
            for (ImageWidget* w : windows)
                all.append(shownBy(w, false));
            return all;
        };
        const auto compare = [&windows](const QList<Shown>& now, const QList<Shown>& wanted, const char* when) {
            for (int k = 0; k < windows.size(); ++k) {
                if (now[k] != wanted[k])
                    return QStringLiteral("%1: window %2 shows %3, not %4")
                        .arg(QLatin1String(when)).arg(windows[k]->getID()).arg(describe(now[k]), describe(wanted[k]));
            }
            return QString();
        };
        const QList<Shown> whole = showing();
        QVERIFY(step(QStringLiteral("line 20 100 10 70 false")));
        const QList<Shown> opening = showing();

        ZoomWidget* dialog = ZoomWidget::getInstance();
        const QStringList fields = rectangle.split(QLatin1Char(' '));
        const char* names[] = {"horizontalFrom", "horizontalTo", "verticalFrom", "verticalTo"};
        for (int i = 0; i < 4; ++i)
            dialog->findChild<QSpinBox*>(QLatin1String(names[i]))->setValue(fields[i].toInt());
        dialog->findChild<QCheckBox*>(QStringLiteral("hide"))->setChecked(fields[4] == QLatin1String("true"));
        QList<Shown> previewed;
        if (preview) {
            dialog->previewPressed();
            QVERIFY(drainLoaders());
            previewed = showing();
        }
        QVERIFY(step(user));
        const QList<Shown> users = showing();
        for (int k = 0; k < windows.size(); ++k)
            QVERIFY2(users[k] != (preview ? previewed : opening)[k], qPrintable(QStringLiteral("%1 in window %2").arg(user).arg(k + 1)));
        if (ok)
            dialog->okPressed();
        else
            dialog->close();
        QVERIFY(drainLoaders());
        QVERIFY(!ZoomWidget::instance);
        const QList<Shown> closed = showing();
        if (!ok) {
            const QString wrong = compare(closed, users, "Close");
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        // Back through the views: the user's under the dialog's zoom given with OK, then the view at
        // opening and the one before it; none of the dialog's preview.
        QList<QList<Shown>> back;
        if (ok)
            back << users;
        back << opening << whole;
        for (const QList<Shown>& wanted : qAsConst(back)) {
            revertClick();
            const QString wrong = compare(showing(), wanted, "revert");
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        // The dialog's own view, as its line shows it.
        QVERIFY(step(QStringLiteral("line ") + rectangle));
        const QList<Shown> dialogs = showing();
        if (preview) {
            const QString wrong = compare(previewed, dialogs, "Preview");
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        if (ok) {
            const QString wrong = compare(closed, dialogs, "OK");
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }
};

QTEST_MAIN(TstZoomReplay)
#include "tst_zoomreplay.moc"
