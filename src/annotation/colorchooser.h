#ifndef COLORCHOOSER_H
#define COLORCHOOSER_H

#include <QColor>

#include <functional>

// The colour dialog of the annotation dialogs, which tests answer instead of a person.
class ColorChooser
{
public:
    // Gets the start colour; returns an invalid colour for a cancelled choice.
    using Chooser = std::function<QColor(const QColor& start)>;

    ColorChooser() = delete;

    // The installed chooser, or the modal colour dialog without parent and title.
    static QColor choose(const QColor& start);
    // Empty restores the colour dialog.
    static void setChooser(Chooser chooser);
};

#endif // COLORCHOOSER_H
