#ifndef EDXCOMMANDS_H
#define EDXCOMMANDS_H

#include <QList>
#include <QString>
#include <QVariant>

class ImageWidget;
class LinescanWidget;

// The script commands and menu entries of virtual EDX that need the analysis windows.
namespace EdxCommands
{
// The curves of the windows' points in a new line-scan window, or in target when given; null when no
// curve was made and no target given. kind: "line", "linetime", "point", "value" or "nonzero"; steps
// 0-based, -1 for the marker. "linetime" runs over the range settled at the first window with points, or
// with ownRange over each window's own steps, as the menu does.
LinescanWidget* makeCurves(const QList<ImageWidget*>& windows, const QString& kind, int first, int last,
                           bool ownRange = false, LinescanWidget* target = nullptr);

bool edxLine(const QList<QVariant>& values);
bool edxShow(const QList<QVariant>& values);
bool edxExport(const QList<QVariant>& values);
bool contentInfo(const QList<QVariant>& values);

// Menu entries: a line scan of the current group (ids 56, 57, 58, 68, 86) and a default line
// (ids 61 to 66, 87, 88).
void showLineScanAction(const QString& kind);
void defaultLineAction(int kind);
} // namespace EdxCommands

#endif // EDXCOMMANDS_H
