/*
 * Opens a small form that multiplies one linescan row into many. Eight fields, holding start and
 * end of time, x, y and z in turn, accept lists and ranges such as "1,3-5". doWork() parses all
 * fields, marks bad ones red and checks the number of combinations before it expands the lists.
 * generate() then walks through the combinations recursively and adds one copy of the row to the
 * linescan window for each that the row's setters accept.
 */
#include "linescansmartcopywidget.h"

#include "curveinfowidget.h"
#include "icons.h"
#include "linescanwidget.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace {
const char* const fieldLabels[3][8] = {
    {"Time:", "To Time:", "From X:", "To X:", "From Y:", "To Y:", "From Z:", "To Z:"},
    {"From Time:", "To Time:", "X:", "To X:", "Y:", "To Y:", "Z:", "To Z:"},
    {"From Time:", "To Time:", "From X:", "To X:", "From Y:", "To Y:", "From Z:", "To Z:"}};

// Refuses empty text, and also numbers too large for an int, for which toInt() reports failure.
bool toNumber(const QString& text, int* out)
{
    if (text.isEmpty())
        return false;
    bool ok = false;
    *out = text.toInt(&ok, 10);
    return ok;
}

// Ranges include both ends, so 3-5 counts 3, and overlapping entries count twice. The sum is 64
// bits wide and capped at 2^40, which keeps a long list of huge ranges from overflowing it.
qint64 countOf(const QList<QPair<int, int>>& ranges)
{
    qint64 count = 0;
    for (const auto& range : ranges)
        count = std::min<qint64>(count + qint64(range.second) - range.first + 1, qint64(1) << 40);
    return count;
}
} // namespace

LinescanSmartCopyWidget::LinescanSmartCopyWidget(LinescanWidget* window, CurveInfoWidget* row, int mode)
    : QWidget(nullptr),
      window(window),
      row(row),
      mode(mode),
      value(row->getValue())
{
    setAttribute(Qt::WA_DeleteOnClose);
    int initial[8];
    // Even positions hold the start and odd ones the end of a pair; doWork() and generate() rely
    // on this order.
    row->getTimesteps(&initial[0], &initial[1]);
    row->getStart(&initial[2], &initial[4], &initial[6]);
    row->getEnd(&initial[3], &initial[5], &initial[7]);
    auto* grid = new QGridLayout(this);
    const int labelSet = std::clamp(mode, 0, 2);
    for (int k = 0; k < 8; ++k) {
        labels[k] = new QLabel(QString::fromLatin1(fieldLabels[labelSet][k]), this);
        labels[k]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        fields[k] = new QLineEdit(QString::number(initial[k]), this);
        // Hidden fields still exist and keep the row's own values, so doWork() reads all eight
        // regardless of mode.
        if (LinescanWidget::columnShown(mode, k + 2)) {
            grid->addWidget(labels[k], k, 0);
            grid->addWidget(fields[k], k, 1, 1, 2);
        } else {
            labels[k]->hide();
            fields[k]->hide();
        }
    }
    grid->addWidget(new QLabel(this), 10, 1);
    auto* copyButton = new QPushButton(QIcon(g_duplicate_16_icon), QStringLiteral("Copy"), this);
    auto* closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), this);
    grid->addWidget(copyButton, 11, 1);
    grid->addWidget(closeButton, 11, 2);
    connect(copyButton, &QPushButton::released, this, &LinescanSmartCopyWidget::doWork);
    connect(closeButton, &QPushButton::released, this, &QWidget::close);
    // The form must not outlive the window or the row it works on, so it closes with either.
    connect(window, &LinescanWidget::closing, this, &QWidget::close);
    connect(row, &QObject::destroyed, this, &QWidget::close);
    show();
}

// "1,3-5" gives the pairs (1,1) and (3,5), and "5-3" is turned round to (3,5). Empty text, a
// doubled comma and a leading minus fail, because a number is missing there.
bool LinescanSmartCopyWidget::parseField(const QString& text, QList<QPair<int, int>>* ranges)
{
    ranges->clear();
    // Only ASCII digits count: isDigit would also take other scripts' digits.
    const bool valid = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(',') || c == QLatin1Char('-');
    });
    QString number;
    bool ranged = false;
    int first = 0;
    for (int i = 0; i <= text.size(); ++i) {
        // A comma is imagined behind the end, so the last entry is stored by the same branch as
        // the others.
        const QChar c = i < text.size() ? text.at(i) : QLatin1Char(',');
        if (c == QLatin1Char('-')) {
            if (!toNumber(number, &first))
                return false;
            ranged = true;
            number.clear();
        } else if (c == QLatin1Char(',')) {
            int last = 0;
            if (!toNumber(number, &last))
                return false;
            if (ranged)
                ranges->append(qMakePair(std::min(first, last), std::max(first, last)));
            else
                ranges->append(qMakePair(last, last));
            number.clear();
            ranged = false;
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            number += c;
        }
    }
    return valid;
}

bool LinescanSmartCopyWidget::isMarked(int k) const
{
    return marked[k];
}

// A negative k addresses all eight fields.
void LinescanSmartCopyWidget::failure(int k, bool on)
{
    const int from = k < 0 ? 0 : k, to = k < 0 ? 7 : k;
    for (int i = from; i <= to && i < 8; ++i) {
        marked[i] = on;
        QPalette palette = fields[i]->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Text, on ? Qt::red : Qt::black);
        fields[i]->setPalette(palette);
    }
    repaint();
}

void LinescanSmartCopyWidget::doWork()
{
    failure(-1, false);
    QList<QPair<int, int>> ranges[8];
    bool anyMarked = false;
    for (int k = 0; k < 8; ++k) {
        values[k].clear();
        if (!parseField(fields[k]->text(), &ranges[k])) {
            failure(k, true);
            anyMarked = true;
        }
    }
    // Returns only after the whole loop, so that all bad fields are marked at once.
    if (anyMarked)
        return;
    // Counted before any list is expanded, so that a huge range costs nothing.
    qint64 total = 1;
    // Three timesteps and four x positions make 12 copies. The cap after each step keeps the
    // product in 64 bits as long as maxCopies + 1 stays below 2^23.
    for (const auto& field : ranges)
        total = std::min<qint64>(total * countOf(field), qint64(maxCopies) + 1);
    if (total > maxCopies) {
        // Fields with a single value do not add to the total, so only the others are marked.
        for (int k = 0; k < 8; ++k)
            if (countOf(ranges[k]) > 1)
                failure(k, true);
        return;
    }
    // The two time fields are passed on one lower than typed. The counter is 64 bits wide because
    // a range may end at the largest int, where an int counter would overflow.
    for (int k = 0; k < 8; ++k)
        for (const auto& range : ranges[k])
            for (qint64 v = range.first; v <= range.second; ++v)
                values[k].append(k < 2 ? int(v - 1) : int(v));
    if (window && row)
        generate(0);
}

// Each level fixes one field, and the last field varies fastest. At depth 8 the combination is
// complete.
void LinescanSmartCopyWidget::generate(int depth)
{
    if (depth < 8) {
        for (int v : qAsConst(values[depth])) {
            combination[depth] = v;
            generate(depth + 1);
        }
        return;
    }
    // Asked again for each copy, since adding the previous one may have changed things.
    if (!window || !row)
        return;
    CurveInfoWidget* copy = row->copy();
    const bool steps = copy->setTimesteps(combination[0], combination[1]);
    const bool start = copy->setStart(combination[2], combination[4], combination[6]);
    const bool end = copy->setEnd(combination[3], combination[5], combination[7]);
    copy->setValue(value);
    copy->setMode(mode);
    // A combination refused by a setter is dropped without a message, and its copy must be deleted
    // here because nothing else has taken it over.
    if (steps && start && end)
        window->addCurveInfoWidget(copy);
    else
        delete copy;
}
