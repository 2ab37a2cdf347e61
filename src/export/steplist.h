#ifndef STEPLIST_H
#define STEPLIST_H

#include <QList>
#include <QString>

// The lists of time steps or slices a user types for an export, such as "1,2,3-4": 1-based
// numbers and ranges separated by commas.
class StepList
{
public:
    // Returns the 0-based indices in the order written (duplicates kept; a range a-b adds
    // min..max ascending; "1-2-3" restarts the range at 2). The number 0 gives -1, which the
    // exports read as the current step. Only digits, ',' and '-' are allowed; an empty entry or
    // a number beyond int fails the list: *ok becomes false and the result is empty.
    // A range adds no index at or above count, so "1-2147483647" stays as long as the data;
    // single numbers are kept as written.
    static QList<int> parse(const QString& text, int count, bool* ok);
};

#endif // STEPLIST_H
