#ifndef VIEWSETTINGDIALOG_H
#define VIEWSETTINGDIALOG_H

#include "imagewidget.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <utility>

class QCloseEvent;
class QGridLayout;

// What a view-setting dialog remembers of each window it touched. An entry dies with its
// window, so a new window at a freed address is never taken for a remembered one.
template <typename T>
class RememberedValues
{
public:
    bool contains(const ImageWidget* window) const { return find(window) != nullptr; }
    // Only called for a window that contains() knows.
    T value(const ImageWidget* window) const
    {
        const Entry* entry = find(window);
        return entry ? entry->value : T();
    }
    // Written once per window; later calls keep the first value.
    void remember(ImageWidget* window, const T& value)
    {
        if (!window || contains(window))
            return;
        prune();
        entries.append(Entry{QPointer<ImageWidget>(window), value});
    }
    // Replaces what is remembered of the window.
    void set(ImageWidget* window, const T& value)
    {
        if (!window)
            return;
        for (Entry& entry : entries) {
            if (entry.window && entry.window.data() == window) {
                entry.value = value;
                return;
            }
        }
        prune();
        entries.append(Entry{QPointer<ImageWidget>(window), value});
    }
    int size() const
    {
        int alive = 0;
        for (const Entry& entry : entries)
            alive += entry.window ? 1 : 0;
        return alive;
    }

private:
    struct Entry
    {
        QPointer<ImageWidget> window;
        T value;
    };

    const Entry* find(const ImageWidget* window) const
    {
        if (!window)
            return nullptr;
        for (const Entry& entry : entries) {
            if (entry.window && entry.window.data() == window)
                return &entry;
        }
        return nullptr;
    }
    void prune()
    {
        for (int i = entries.size() - 1; i >= 0; --i) {
            if (!entries.at(i).window)
                entries.removeAt(i);
        }
    }

    QList<Entry> entries;
};

// The common part of the small non-modal dialogs that change one view setting of several
// windows: Preview applies the dialog's values, OK applies them and records the command,
// Close (or the window's own close) gives every touched window back what it had before the
// dialog first changed it. Each dialog exists at most once (single()).
//
// A dialog supplies its fields and start values in its constructor, ending with finish(), and
// the per-window steps below; draw() runs them over the targets in list order.
class ViewSettingDialog : public QWidget
{
    Q_OBJECT

public:
    ~ViewSettingDialog() override;

    // The targets at this moment: the fixed targets still open when there are any, else the
    // grouped windows of the current group.
    QList<ImageWidget*> targets() const;
    // The same rule for any dialog that keeps its own fixed targets.
    static QList<ImageWidget*> targetsOf(const QList<QPointer<ImageWidget>>& fixedTargets, bool withImageOnly);
    // The window argument of the recorded command, fixed at opening: the id of the only
    // member, else "*".
    QString windowArgument() const { return windowArg; }
    bool hasFixedTargets() const { return !fixedTargets.isEmpty(); }
    // True only while Preview or OK applies the dialog's values.
    bool applying() const { return applyFlag; }

    // Applies (apply flag set) or restores every target.
    virtual void draw();

    // Raises the open dialog of the kind, or builds a new one (its constructor shows it);
    // instance is cleared when that dialog closes or goes.
    template <class Dialog, typename... Args>
    static Dialog* single(Dialog*& instance, Args&&... args)
    {
        if (instance) {
            instance->raise();
            instance->activateWindow();
            return instance;
        }
        auto* dialog = new Dialog(std::forward<Args>(args)...);
        instance = dialog;
        Dialog** slot = &instance;
        dialog->forgetInstance = [slot, dialog] {
            if (*slot == dialog)
                *slot = nullptr;
        };
        return dialog;
    }

public slots:
    void okPressed();
    void previewPressed();

protected:
    // fixTargets: the members at opening stay the targets (a colour bar's menu). withImageOnly:
    // windows without an image are left out of the targets.
    explicit ViewSettingDialog(bool fixTargets, bool withImageOnly = false);

    // The members of the current group at opening, as the dialog takes its start values from.
    const QList<ImageWidget*>& openingMembers() const { return members; }

    // The empty label row and the button row below the fields, spanning columns.
    void addButtonRow(QGridLayout* grid, int row, int columns);
    // Title and show; the last step of every constructor.
    void finish(const QString& title);

    // Reads the fields once per draw().
    virtual void readValues() {}
    virtual bool isRemembered(ImageWidget* window) const = 0;
    virtual void remember(ImageWidget* window) = 0;
    virtual void apply(ImageWidget* window) = 0;
    virtual void restore(ImageWidget* window) = 0;
    // Redraws a window after apply or restore; the setters of most settings only store.
    virtual void refresh(ImageWidget* window);
    // The recorded lines for the dialog's values; built only while a console records.
    virtual QStringList commandLines() const = 0;
    // The lines are recorded after the last draw() at closing instead of before OK applies.
    virtual bool recordsAtClose() const { return false; }

    void closeEvent(QCloseEvent* event) override;

private:
    void record() const;

    QList<ImageWidget*> members;
    QList<QPointer<ImageWidget>> fixedTargets;
    QString windowArg;
    const bool withImageOnly;
    bool applyFlag = false;
    bool closed = false;
    std::function<void()> forgetInstance;
};

#endif // VIEWSETTINGDIALOG_H
