/*
 * Decodes the image behind each Qt resource path that the icon table and the colour scale list
 * name, so an entry without a readable image fails here. It also pins the application's name and
 * version text.
 */
#include "icons.h"
#include "testsupport.h"
#include "version.h"

#include <QImageReader>
#include <QSet>
#include <QtTest>

class TestIcons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void everyTablePathOpens()
    {
        QStringList paths;
#define KV_COLLECT_ICON(var, file) paths << var;
        KV_ICON_TABLE(KV_COLLECT_ICON)
#undef KV_COLLECT_ICON
        QCOMPARE(paths.size(), 87);
        for (const QString& c : g_colorscale_16_icon)
            paths << c;
        QCOMPARE(g_colorscale_16_icon[0], QString(":/colorscale_16_1.png"));
        QCOMPARE(g_colorscale_16_icon[10], QString(":/colorscale_16_11.png"));
        // The 87 table paths and 11 colour scale paths must differ: one path used twice would
        // leave only 97 in the set.
        QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 98);
        for (const QString& path : paths) {
            QImageReader reader(path);
            QVERIFY2(reader.canRead(), qPrintable(path));
            QVERIFY2(!reader.read().isNull(), qPrintable(path));
        }
    }

    void identity()
    {
        QCOMPARE(APP_NAME + ' ' + APP_VERSION, QString("Display KESTRAN 7.123"));
    }
};

QTEST_GUILESS_MAIN(TestIcons)
#include "tst_icons.moc"
