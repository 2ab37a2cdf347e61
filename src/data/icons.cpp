/*
 * Defines the icon path strings from the header's table and registers the resource collection that
 * the paths point into.
 */
#include "icons.h"


#define KV_DEFINE_ICON(var, file) const QString var = QStringLiteral(":/" #file ".png");
KV_ICON_TABLE(KV_DEFINE_ICON)
#undef KV_DEFINE_ICON

const QString g_colorscale_16_icon[11] = {
    QStringLiteral(":/colorscale_16_1.png"), QStringLiteral(":/colorscale_16_2.png"),
    QStringLiteral(":/colorscale_16_3.png"), QStringLiteral(":/colorscale_16_4.png"),
    QStringLiteral(":/colorscale_16_5.png"), QStringLiteral(":/colorscale_16_6.png"),
    QStringLiteral(":/colorscale_16_7.png"), QStringLiteral(":/colorscale_16_8.png"),
    QStringLiteral(":/colorscale_16_9.png"), QStringLiteral(":/colorscale_16_10.png"),
    QStringLiteral(":/colorscale_16_11.png"),
};

static void initKvkestranResource()
{
    // The macro declares a global function, so this wrapper has to stay outside any namespace.
    Q_INIT_RESOURCE(kvkestran);
}

void initIconResources()
{
    // A local static is initialised once, even with concurrent callers, so later calls do nothing.
    static const bool done = (initKvkestranResource(), true);
    Q_UNUSED(done);
}
