#ifndef ANCHORDIALOGHOST_H
#define ANCHORDIALOGHOST_H

class Anchor;
class ImageWidget;

// The settings dialog of one anchor lives in the annotation layer, above the windows that
// open it; that layer implements this and installs it at start-up. Without a host a double
// click on an anchor opens nothing.
class AnchorDialogHost
{
public:
    virtual ~AnchorDialogHost() = default;

    // anchor is one of window's anchors.
    virtual void openAnchorDialog(ImageWidget* window, Anchor* anchor) = 0;

    static AnchorDialogHost* instance() { return current; }
    // Not owned; null uninstalls.
    static void install(AnchorDialogHost* host) { current = host; }

private:
    static AnchorDialogHost* current;
};

#endif // ANCHORDIALOGHOST_H
