#ifndef LINESCANHOST_H
#define LINESCANHOST_H

class Dataset;
class ImageHandler;
class ImageWidget;
class LinescanWidget;

// The line-scan windows live in the analysis layer; ImageHandler::showLineScan reaches them
// through the host that layer installs at start-up.
class LineScanHost
{
public:
    virtual ~LineScanHost();

    // A new, shown line-scan window whose rows compute in the given mode.
    virtual LinescanWidget* createWindow(int mode) = 0;
    // Adds the curve of the cells and steps (0-based) to target; target closes when source is
    // removed.
    virtual void addCurve(LinescanWidget* target, Dataset* dataset, int fromStep, int toStep, int x1, int y1, int z1,
                          int x2, int y2, int z2, ImageHandler* handler, ImageWidget* source) = 0;

    // Null: no line scans can be made. Called at start-up only.
    static void install(LineScanHost* host);
    static LineScanHost* instance();
};

#endif // LINESCANHOST_H
