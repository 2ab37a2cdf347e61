#include "steplist.h"

#include <algorithm>

namespace {
bool toNumber(const QString& digits, int* number)
{
    if (digits.isEmpty())
        return false;
    bool ok = false;
    *number = digits.toInt(&ok);
    return ok;
}
} // namespace

QList<int> StepList::parse(const QString& text, int count, bool* ok)
{
    *ok = false;
    QList<int> result;
    if (text.isEmpty())
        return {};
    for (const QChar c : text) {
        if (!c.isDigit() && c != QLatin1Char(',') && c != QLatin1Char('-'))
            return {};
        // isDigit admits other scripts' digits, which toInt does not read as written.
        if (c.isDigit() && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return {};
    }

    QString digits;
    int rangeStart = 0;
    bool inRange = false;
    for (int i = 0; i <= text.size(); ++i) {
        const QChar c = i < text.size() ? text.at(i) : QLatin1Char(',');
        if (c != QLatin1Char(',') && c != QLatin1Char('-')) {
            digits.append(c);
            continue;
        }
        int number = 0;
        if (!toNumber(digits, &number))
            return {};
        digits.clear();
        if (c == QLatin1Char('-')) {
            // A second '-' restarts the range at the latest number.
            rangeStart = number;
            inRange = true;
            continue;
        }
        if (!inRange) {
            result.append(number - 1);
            continue;
        }
        inRange = false;
        const int low = std::min(rangeStart, number);
        // Widened so that the cap works for the largest int too.
        const long long high = std::min<long long>(std::max(rangeStart, number), count);
        for (long long k = low; k <= high; ++k)
            result.append(int(k - 1));
    }
    *ok = true;
    return result;
}
