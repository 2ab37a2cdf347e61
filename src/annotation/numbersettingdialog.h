#ifndef NUMBERSETTINGDIALOG_H
#define NUMBERSETTINGDIALOG_H

#include "viewsettingdialog.h"

class ImageHandler;
class QSpinBox;

// A view-setting dialog of one whole number per window, read and set through the handler.
class NumberSettingDialog : public ViewSettingDialog
{
    Q_OBJECT

public:
    struct Setting
    {
        QString title;
        QString label;
        int lowest;
        int highest;
        // Shown when no window is open.
        int fallback;
        int buttonRow;
        // Recorded as "<command> <window> <value>"; the window is "*" unless perWindow.
        QString command;
        bool perWindow;
        int (ImageHandler::*get)() const;
        void (ImageHandler::*set)(int);
    };

    QSpinBox* valueBox() const { return box; }

protected:
    NumberSettingDialog(bool fixTargets, const Setting& setting);

    bool isRemembered(ImageWidget* window) const override { return remembered.contains(window); }
    void remember(ImageWidget* window) override;
    void apply(ImageWidget* window) override;
    void restore(ImageWidget* window) override;
    QStringList commandLines() const override;

private:
    Setting setting;
    QSpinBox* box;
    RememberedValues<int> remembered;
};

#endif // NUMBERSETTINGDIALOG_H
