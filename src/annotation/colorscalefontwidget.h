#ifndef COLORSCALEFONTWIDGET_H
#define COLORSCALEFONTWIDGET_H

#include "viewsettingdialog.h"

class QComboBox;

// "Edit color scale font": family and point size of the colour bar's labels. Records its
// command at every close, naming the font the last target was left with.
class ColorScaleFontWidget : public ViewSettingDialog
{
    Q_OBJECT

public:
    explicit ColorScaleFontWidget(bool fixTargets);

    static ColorScaleFontWidget* getInstance(bool fixTargets);
    static ColorScaleFontWidget* instance;

    QComboBox* familyList() const { return families; }
    QComboBox* sizeList() const { return sizes; }

protected:
    void readValues() override;
    bool isRemembered(ImageWidget* window) const override { return remembered.contains(window); }
    void remember(ImageWidget* window) override;
    void apply(ImageWidget* window) override;
    void restore(ImageWidget* window) override;
    QStringList commandLines() const override;
    bool recordsAtClose() const override { return true; }

private:
    struct Font
    {
        QString family;
        int size;
    };

    QComboBox* families;
    QComboBox* sizes;
    QString currentFamily;
    int currentSize = 0;
    RememberedValues<Font> remembered;
};

#endif // COLORSCALEFONTWIDGET_H
