/*
 * Declares the dialog for the information template: the field supplies the new text, the
 * remembered values the one to go back to.
 */
#ifndef INFOCONTENTWIDGET_H
#define INFOCONTENTWIDGET_H

#include "viewsettingdialog.h"

class QLineEdit;

// "Edit information box content": the template of the information text.
class InfoContentWidget : public ViewSettingDialog
{
    Q_OBJECT

public:
    InfoContentWidget();

    static InfoContentWidget* getInstance();
    static InfoContentWidget* instance;

    QLineEdit* contentField() const { return content; }

protected:
    bool isRemembered(ImageWidget* window) const override { return remembered.contains(window); }
    void remember(ImageWidget* window) override;
    void apply(ImageWidget* window) override;
    void restore(ImageWidget* window) override;
    QStringList commandLines() const override;

private:
    QLineEdit* content;
    // The text each window had before editing; isRemembered() asks it and restore() reads it.
    RememberedValues<QString> remembered;
};

#endif // INFOCONTENTWIDGET_H
