#ifndef INFOWIDGET_H
#define INFOWIDGET_H

#include <QFont>
#include <QList>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QWidget>

class ImageHandler;
class ImageWidget;
class QPaintEvent;

// The information band beside a window's image: the window's template with its dollar
// keywords expanded, and the program logo. Never shown by itself; the window renders it
// into its own paint and deletes it.
class InfoWidget : public QWidget
{
    Q_OBJECT

public:
    // What the keywords read, gathered from the window and its handler.
    struct Content
    {
        int constAxis = 1;           // 0 x (YZ plane), 1 y (XZ), 2 z (XY)
        int depth = 0;               // index of the shown plane along the constant axis
        int extents[3] = {1, 1, 1};  // cell counts after repetition
        float scales[3] = {0, 0, 0}; // cell sizes in centimetres
        QRect region;                // displayed cells: columns left..right, rows top..bottom
        int step = 0;
        QList<float> times;          // of the first dataset, in seconds
        QString windowName;          // the short name, "[id] ..."
    };

    explicit InfoWidget(ImageWidget* window);

    // Expands the handler's current template; painting only shows the last result.
    void makeString();
    QString getText() const { return text; }

    static Content contentOf(const ImageHandler* handler, const QString& windowName);
    static QString expand(const QString& pattern, const Content& content);
    // The font whose word-wrapped text fits an area of A (along the text) by B; never
    // below 1 point, also for an empty text or an empty area.
    static QFont fitFont(QFont font, const QString& text, QSizeF area);
    // The part of a W x H band left to the text, in the band's coordinates (unrotated).
    static QRect textArea(QSize band, bool logo);
    static QRect logoArea(QSize band);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImageHandler* currentHandler();

    ImageHandler* handler;
    ImageWidget* window;
    QString text;
};

#endif // INFOWIDGET_H
