/*
 * Keeps a start-up script and ten default scripts as files in one folder, and offers a dialog to
 * open them in the editor. Editing, running and naming all take their path from getName(), so an
 * index means the same file everywhere. At most one dialog is registered in the static instance
 * pointer, set by the constructor and cleared on closing. updateNames() reads the files and passes
 * the names to the dialog, if one is open, and to the main window, if it exists.
 */
#include "scriptdefaultwidget.h"

#include "filemanager.h"
#include "icons.h"
#include "mainwindow.h"
#include "qpushbuttonwithid.h"
#include "regularfile.h"
#include "scripteditorwidget.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

// A reference, not a copy: writing it changes the main window's flag directly.
bool& ScriptDefaultWidget::hideOnRun = MainWindow::scriptHide;
ScriptDefaultWidget* ScriptDefaultWidget::instance = nullptr;
QString ScriptDefaultWidget::homeOverride;

// Index 0 gives "startup.kvksc" and index 3 gives "default3.kvksc", both in "kvk2scripts" under
// homePath().
QString getName(int index)
{
    const QString pattern = QStringLiteral("%1/kvk2scripts/%2.kvksc").arg(ScriptDefaultWidget::homePath());
    if (index == 0)
        return pattern.arg(QStringLiteral("startup"));
    return pattern.arg(QStringLiteral("default%1").arg(index));
}

QString ScriptDefaultWidget::homePath()
{
    return homeOverride.isEmpty() ? QDir::homePath() : homeOverride;
}

ScriptDefaultWidget* ScriptDefaultWidget::getInstance()
{
    if (instance) {
        instance->raise();
        instance->activateWindow();
        return instance;
    }
    return new ScriptDefaultWidget();
}

ScriptDefaultWidget::ScriptDefaultWidget()
    : QWidget(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    auto* grid = new QGridLayout(this);
    const Qt::Alignment labelAlignment = Qt::AlignRight | Qt::AlignVCenter;
    for (int row = 0; row <= 10; ++row) {
        auto* label = new QLabel(row == 0 ? QStringLiteral("Startup script") : QString(), this);
        label->setAlignment(labelAlignment);
        grid->addWidget(label, row, 0);
        if (row > 0)
            nameLabels[row] = label;
        // The row doubles as the script index: the button carries it as its id and editScript()
        // receives it.
        auto* edit = new QPushButtonWithId(row);
        edit->setText(QStringLiteral("Edit script"));
        connect(edit, &QPushButtonWithId::clicked, this, &ScriptDefaultWidget::editScript);
        grid->addWidget(edit, row, 1);
    }

    // Must come before updateNames(), which reaches the labels through this pointer.
    instance = this;
    updateNames();

    hideBox = new QCheckBox(QStringLiteral("Hide script window during execution"), this);
    hideBox->setChecked(hideOnRun);
    grid->addWidget(hideBox, 11, 0, 1, 2);
    grid->addWidget(new QLabel(this), 12, 0);
    auto* buttons = new QHBoxLayout();
    buttons->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* ok = new QPushButton(QIcon(g_ok_16_icon), QStringLiteral("OK"), this);
    auto* close = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), this);
    buttons->addWidget(ok);
    buttons->addWidget(close);
    grid->addLayout(buttons, 13, 0, 1, 2);
    connect(ok, &QPushButton::released, this, &ScriptDefaultWidget::okPressed);
    connect(close, &QPushButton::released, this, &QWidget::close);

    setWindowTitle(QStringLiteral("Default script settings"));
    show();
}

ScriptDefaultWidget::~ScriptDefaultWidget()
{
    if (instance == this)
        instance = nullptr;
}

void ScriptDefaultWidget::runScript(int index, bool skipEmpty)
{
    // The size of a missing file is 0, so it is skipped like an empty one.
    if (skipEmpty && QFileInfo(getName(index)).size() < 2)
        return;
    ScriptEditorWidget::loadFile(getName(index), !hideOnRun, true, index > 0);
}

void ScriptDefaultWidget::editScript(int index)
{
    ScriptEditorWidget::loadFile(getName(index), true, false, index > 0);
}

// Gives "Script 3", or "Script 3: Smooth" if the file's first line is "#Script name: Smooth". A
// file that cannot be read or opened falls back to the plain form.
QString ScriptDefaultWidget::displayName(int index)
{
    QString name = QStringLiteral("Script %1").arg(index);
    const QString path = getName(index);
    if (!FileManager::canRead(path))
        return name;
    QFile file;
    if (!RegularFile::open(file, path, RegularFile::textLimit, nullptr, QIODevice::ReadOnly | QIODevice::Text))
        return name;
    QByteArray first = RegularFile::readLineUpTo(file, RegularFile::textLimit);
    const int zero = first.indexOf('\0');
    // Text after a zero byte is dropped.
    if (zero >= 0)
        first.truncate(zero);
    QString line = QString::fromLatin1(first);
    const QString marker = QStringLiteral("#Script name: ");
    if (line.startsWith(marker)) {
        line = line.mid(marker.size());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        name += QStringLiteral(": ") + line;
    }
    return name;
}

void ScriptDefaultWidget::updateNames()
{
    MainWindow* window = MainWindow::existingInstance();
    // Starts at 1, since the start-up script has a fixed label and no hotkey name.
    for (int index = 1; index <= 10; ++index) {
        const QString name = displayName(index);
        if (instance && instance->nameLabels[index])
            instance->nameLabels[index]->setText(name);
        if (window)
            window->setHotkeyScriptName(index, name);
    }
    if (instance)
        instance->update();
}

void ScriptDefaultWidget::okPressed()
{
    // The flag is taken over only here, so leaving through Close discards a changed check box.
    hideOnRun = hideBox->isChecked();
    close();
}

void ScriptDefaultWidget::closeEvent(QCloseEvent* event)
{
    // Deletion follows the close with a delay. Clearing the pointer now lets getInstance() build a
    // new dialog in between, and the test in the destructor then keeps the old one from
    // unregistering it.
    if (instance == this)
        instance = nullptr;
    event->accept();
}
