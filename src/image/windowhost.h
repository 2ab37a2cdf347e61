#ifndef WINDOWHOST_H
#define WINDOWHOST_H

#include <QList>

class ImageWidget;
class QContextMenuEvent;
class QMenu;

// What image windows need of the main window. The main window implements it; tests use a
// fake. Without a host, windows behave as if no main window existed (nothing loading, no
// group beyond the window itself).
class WindowHost
{
public:
    virtual ~WindowHost() = default;

    virtual bool isLoading() const = 0;
    virtual void showMainWindow() = 0;
    virtual void updateAnimationToolbar() = 0;
    // The members of the current group: active ones only, or all.
    virtual QList<ImageWidget*> getGroupMembers(bool all) = 0;
    virtual QList<ImageWidget*> getGroupMembers(int group, bool all) = 0;
    virtual QMenu* getColorScaleMenu() = 0;
    virtual void tileWindows() = 0;
    virtual void increaseTimestep(int delta) = 0;
    virtual void setMouseDescription(int row, int kind) = 0;
    // The group menu of the area that holds window's frame; nothing outside a group.
    virtual void showGroupContextMenu(ImageWidget* /*window*/, QContextMenuEvent* /*event*/) {}

    static WindowHost* instance() { return current; }
    static void setInstance(WindowHost* host) { current = host; }
    // True while the colour bar's menu is open for one window alone.
    static bool forceList;

private:
    static WindowHost* current;
};

#endif // WINDOWHOST_H
