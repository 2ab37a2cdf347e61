/*
 * Runs, records, loads and saves scripts in a console window. A run takes a snapshot of the
 * editor's text and passes its lines through the interpreter's split, test and exec, marking each
 * one in the editor, until the range ends or a line fails. While no GUI is shown, a sink in front
 * of the message boxes lasts as long as the run and can supply the reason printed to standard
 * error. Loading and saving meet in setCurrentFileName, which also clears the modified flag, so
 * new text goes in before it and an unsaved state is put back after it.
 */
#include "scripteditorwidget.h"

#include "filemanager.h"
#include "filewriter.h"
#include "globals.h"
#include "icons.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "regularfile.h"
#include "scriptdefaultwidget.h"
#include "scripteditor.h"
#include "scriptinterpreter.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextCodec>
#include <QVBoxLayout>

#include <cstdio>
#include <optional>
#include <utility>

// References, not copies: a change made through either name reaches the recorder's own object.
bool& ScriptEditorWidget::active = ScriptRecorder::active;
QList<ScriptLogConsole*>& ScriptEditorWidget::logInstances = ScriptRecorder::consoles;
ScriptEditorWidget::FileNameChooser ScriptEditorWidget::openNameChooser;
ScriptEditorWidget::FileNameChooser ScriptEditorWidget::saveNameChooser;

namespace {

// Passes every box on to where it would have gone and keeps the text of the last one, so
// that a failed line can say what went wrong.
class BoxWitness : public MessageSink
{
public:
    // The old sink has to be read before this one is installed, and members are initialised in the
    // order they are declared. With the two swapped, target could be the witness itself and show
    // would call itself without end.
    BoxWitness()
        : target(KVMessagebox::sink()),
          previous(KVMessagebox::setSink(this))
    {
    }
    ~BoxWitness() override { KVMessagebox::setSink(previous); }
    BoxWitness(const BoxWitness&) = delete;
    BoxWitness& operator=(const BoxWitness&) = delete;

    int show(Kind kind, const QString& title, const QString& text, int buttons, const QPoint& position) override
    {
        // A box of any other kind is still passed on, but its text does not replace the reason
        // kept so far.
        if (kind == Warning || kind == Critical || kind == Information)
            lastText = text;
        if (target)
            return target->show(kind, title, text, buttons, position);
        // As the box layer does without a sink.
        const QByteArray bytes = QStringLiteral("%1: %2\n").arg(title, text).toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
        return MessageButton::NoButton;
    }

    // Taken from the witness: the next line starts with none.
    QString take() { return std::exchange(lastText, QString()); }

private:
    MessageSink* target;
    MessageSink* previous;
    QString lastText;
};

// Every recorded line runs again, or is kept as a comment that runs as nothing.
QString replayableLine(const QString& line)
{
    // A newline inside the line would start a second line in the script, and that one would run as
    // a command. So "a b\nc", when it cannot be replayed, becomes the single comment "#a b c".
    return line.startsWith(QLatin1Char('#')) || ScriptInterpreter::replays(line)
               ? line
               : QLatin1Char('#') + QString(line).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Any program that can show a console records through the interpreter's check.
[[maybe_unused]] const bool lineFilterInstalled = (ScriptRecorder::setLineFilter(&replayableLine), true);
} // namespace

bool ScriptEditorWidget::logEnabled()
{
    return ScriptRecorder::enabled();
}

void ScriptEditorWidget::logScript(const QString& line)
{
    ScriptRecorder::record(line);
}

void ScriptEditorWidget::startRecording(ScriptLogConsole* console)
{
    ScriptRecorder::startRecording(console);
}

void ScriptEditorWidget::stopRecording(ScriptLogConsole* console)
{
    ScriptRecorder::stopRecording(console);
}

bool ScriptEditorWidget::isRecording(const ScriptLogConsole* console)
{
    return ScriptRecorder::isRecording(console);
}

ScriptEditorWidget::ScriptEditorWidget(QWidget* parent)
    : QMainWindow(parent)
{
    // An accepted close deletes the console, so it must be created with new, and a pointer to it
    // is not to be used after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    editor = new ScriptEditor();
    createMenus();
    auto* central = new QWidget();
    // The editor is created without a parent; setting the layout on the central widget makes that
    // widget the parent, and so the owner, of what the layout holds.
    central->setLayout(editor->getLayout());
    setCentralWidget(central);

    setWindowTitle(QStringLiteral("KV Kestran scripting console"));
    status = statusBar();
    // Kept so that recordSlot can put it back when recording stops.
    builtIcon = windowIcon();
    resize(700, 600);
}

ScriptEditorWidget::~ScriptEditorWidget()
{
    // Lines recorded while the widgets are torn down would reach a half-gone editor.
    stopRecording(this);
}

void ScriptEditorWidget::createMenus()
{
    QMenu* fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* newAct = fileMenu->addAction(QStringLiteral("&New"), this, &ScriptEditorWidget::fileNew);
    newAct->setShortcut(QKeySequence::New);
    fileMenu->addSeparator();
    QAction* openAct = fileMenu->addAction(QStringLiteral("&Open"), this, &ScriptEditorWidget::fileOpen);
    openAct->setShortcut(QKeySequence::Open);
    fileMenu->addSeparator();
    QAction* saveAct = fileMenu->addAction(QStringLiteral("&Save"), this, &ScriptEditorWidget::fileSave);
    saveAct->setShortcut(QKeySequence::Save);
    QAction* saveAsAct = fileMenu->addAction(QStringLiteral("Save &As"), this, &ScriptEditorWidget::fileSaveAs);
    saveAsAct->setShortcut(QKeySequence::SaveAs);
    fileMenu->addSeparator();
    // Goes through closeEvent, so leaving by the menu asks about unsaved changes just as the
    // window's close button does.
    QAction* exitAct = fileMenu->addAction(QStringLiteral("E&xit"), this, &QWidget::close);
    exitAct->setShortcut(QKeySequence::Quit);

    QMenu* runMenu = menuBar()->addMenu(QStringLiteral("&Run script"));
    QAction* allAct = runMenu->addAction(QStringLiteral("&All lines"), this, &ScriptEditorWidget::applyAll);
    allAct->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Return));
    QAction* toAct = runMenu->addAction(QStringLiteral("From &top to current line"), this, &ScriptEditorWidget::applyTo);
    toAct->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Up));
    QAction* fromAct =
        runMenu->addAction(QStringLiteral("From current line to &bottom"), this, &ScriptEditorWidget::applyFrom);
    fromAct->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Down));
    QAction* thisAct = runMenu->addAction(QStringLiteral("&Current line only"), this, &ScriptEditorWidget::applyThis);
    thisAct->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Space));

    QMenu* recordMenu = menuBar()->addMenu(QStringLiteral("R&ecord script"));
    recordAct = recordMenu->addAction(QStringLiteral("&Start recording"), this, &ScriptEditorWidget::recordSlot);
    recordAct->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_R));
}

// Clears the modified flag whatever the text is, so a caller whose text is not on disk yet must
// set the flag again. An empty name shows as "untitled.kvksc" but stays empty in currentFile,
// which is how fileSave knows to ask for a name.
void ScriptEditorWidget::setCurrentFileName(const QString& name)
{
    currentFile = name;
    editor->document()->setModified(false);
    const QString shown = name.isEmpty() ? QStringLiteral("untitled.kvksc") : QFileInfo(name).fileName();
    // Qt replaces [*] with an asterisk while the window is marked modified and with nothing
    // otherwise.
    setWindowTitle(QStringLiteral("%1[*]").arg(shown));
    setWindowModified(false);
}

// Both end and the number of lines bound the run, so an end past the text does no harm. Lines
// after a failed one keep no mark, since the marks of the last run are removed first.
void ScriptEditorWidget::apply(const QStringList& lines, int start, int end)
{
    editor->setExec(-1, ScriptEditor::None);
    // Only a hidden run reports its failures; a shown one marks them in the console.
    std::optional<BoxWitness> witness;
    if (!MainWindow::getShowGui())
        witness.emplace();
    for (int i = start; i < end && i < lines.size(); ++i) {
        // Drops a box text left by an earlier line that still succeeded; otherwise it would be
        // given as the reason for this one.
        if (witness)
            witness->take();
        editor->setExec(i, ScriptEditor::Running);
        const QString& line = lines.at(i);
        // True for an empty line as well, where both counts are 0. A line holding a tab does not
        // count as blank and goes to the interpreter.
        if (line.count(QLatin1Char(' ')) == line.size()) {
            editor->setExec(i, ScriptEditor::Done);
            continue;
        }
        const QStringList words = ScriptInterpreter::split(line, true);
        // value and mid accept a line that is too short: "quit" alone gives an empty sub command
        // and no arguments.
        const QString command = words.value(0);
        const QString subCommand = words.value(1);
        const QStringList arguments = words.mid(2);
        // A comment passes every check; it is not looked up in the table.
        const bool comment = command.startsWith(QLatin1Char('#'));
        // test returns the positions of the arguments it refuses, so an empty list means the line
        // may run. A refused line stops here before it has changed anything.
        if (!comment && !ScriptInterpreter::test(command, subCommand, arguments).isEmpty()) {
            editor->setExec(i, ScriptEditor::Failed);
            reportFailure(i, line, ScriptInterpreter::refusal(command, subCommand, arguments));
            break;
        }
        // The toolbar is updated before the result is looked at, because a line that failed may
        // have taken effect in part.
        const bool done = ScriptInterpreter::exec(command, subCommand, arguments);
        // A comment changes nothing the toolbar shows.
        if (!comment)
            if (MainWindow* window = MainWindow::existingInstance())
                window->updateAnimationToolbar();
        if (!done) {
            editor->setExec(i, ScriptEditor::Failed);
            // Quit ends the run on purpose, also when it stopped the line.
            if (command != QLatin1String("quit") && !FileManager::isQuitting()) {
                // The most exact reason wins: the last box shown while the line ran, then the
                // interpreter's own refusal, then a fixed sentence. The box text comes first
                // because the line has already passed test, so refusal may have nothing to say.
                QString reason = witness ? witness->take() : QString();
                if (reason.isEmpty())
                    reason = ScriptInterpreter::refusal(command, subCommand, arguments);
                if (reason.isEmpty())
                    reason = QStringLiteral("the command failed when it ran");
                reportFailure(i, line, reason);
            }
            break;
        }
        editor->setExec(i, ScriptEditor::Done);
    }
    // setExec leaves out paints that follow each other too closely, so the last marks may not be
    // on the screen yet.
    editor->showExec();
    // The script may have changed any setting of the group it left current.
    if (MainWindow* window = MainWindow::existingInstance()) {
        for (ImageWidget* member : window->getGroupMembers(false, false, false))
            member->resizeImageSlot();
    }
}

void ScriptEditorWidget::reportFailure(int index, const QString& line, const QString& reason) const
{
    // A hidden run has no console to mark the line in.
    if (MainWindow::getShowGui())
        return;
    // A line of a megabyte is not worth repeating whole.
    constexpr int shown = 200;
    // A line of 201 characters is printed as its first 200 and an ellipsis; one of exactly 200 is
    // printed whole.
    const QString echoed = line.size() > shown ? line.left(shown) + QChar(0x2026) : line;
    QString text = QStringLiteral("%1:%2: %3\n").arg(currentFile).arg(index + 1).arg(echoed);
    if (!reason.isEmpty())
        text += QStringLiteral("    %1\n").arg(reason);
    const QByteArray bytes = text.toUtf8();
    // Written by length and not as a format string, so a percent sign in the script is printed as
    // it stands.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Returns a copy of the text. A console that records its own run appends to the editor, but those
// new lines are not part of the run. An empty editor gives one empty line, not none.
QStringList ScriptEditorWidget::scriptLines() const
{
    return editor->toPlainText().split(QLatin1Char('\n'));
}

// Counts from 0, as apply and the marks do.
int ScriptEditorWidget::cursorLine() const
{
    return editor->textCursor().blockNumber();
}

void ScriptEditorWidget::applyAll()
{
    const QStringList lines = scriptLines();
    apply(lines, 0, lines.size());
}

void ScriptEditorWidget::applyTo()
{
    apply(scriptLines(), 0, cursorLine() + 1);
}

void ScriptEditorWidget::applyFrom()
{
    const QStringList lines = scriptLines();
    apply(lines, cursorLine(), lines.size());
}

void ScriptEditorWidget::applyThis()
{
    const int line = cursorLine();
    apply(scriptLines(), line, line + 1);
}

void ScriptEditorWidget::recordSlot()
{
    // The recorder is asked instead of keeping a flag here, since recording can also be started
    // and stopped through the static functions.
    if (!isRecording(this)) {
        startRecording(this);
        setWindowIcon(QIcon(g_record_16_icon));
        recordAct->setText(QStringLiteral("&Stop recording"));
    } else {
        stopRecording(this);
        setWindowIcon(builtIcon);
        recordAct->setText(QStringLiteral("&Start recording"));
    }
}

void ScriptEditorWidget::appendLoggedLine(const QString& line)
{
    // Goes to the end of the text wherever the cursor stands, so typing elsewhere does not split a
    // recorded line.
    editor->appendPlainText(line);
}

// Returns whether the file was read, not whether the editor holds text: a missing default script
// gets its heading and still returns false. When the file is refused, the editor keeps its former
// text.
bool ScriptEditorWidget::load(const QString& path, bool isDefault)
{
    defaultScript = isDefault;
    if (FileManager::canRead(path)) {
        QFile file;
        QString refusal;
        if (!RegularFile::open(file, path, RegularFile::textLimit, &refusal, QIODevice::ReadOnly | QIODevice::Text)) {
            // An empty refusal means there is no message for the user, so the load fails without a
            // box.
            if (!refusal.isEmpty())
                KVMessagebox::warning(RegularFile::refusalTitle(), refusal);
            return false;
        }
        // A file grown past the bound since it was checked is refused as one larger then: cut, its last
        // line would run cut.
        bool longer = false;
        QByteArray bytes = RegularFile::readUpTo(file, RegularFile::textLimit, longer);
        if (longer) {
            KVMessagebox::warning(RegularFile::refusalTitle(), RegularFile::tooLarge(path, RegularFile::textLimit));
            return false;
        }
        // The text ends at the first zero byte: "ab", a zero and "cd" load as "ab".
        const int zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        QString text = QString::fromUtf8(bytes);
        // The newline that ends the last line would show as an extra empty line. Only one is taken
        // off: "a\nb\n" gives two lines, "a\nb\n\n" gives three.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        editor->setPlainText(text);
        setCurrentFileName(path);
        status->showMessage(QStringLiteral("%1 loaded").arg(path), 3000);
        return true;
    }
    if (isDefault)
        editor->textCursor().insertText(QStringLiteral("#Script name: (insert name here)\n"));
    return false;
}

ScriptEditorWidget* ScriptEditorWidget::loadFile(const QString& path, bool show, bool run, bool isDefault)
{
    auto* console = new ScriptEditorWidget(nullptr);
    // The result is not needed, because the console is set up the same way whether or not the file
    // could be read.
    console->load(path, isDefault);
    // Also for a missing file, so that saving writes it there.
    console->setCurrentFileName(path);
    if (show) {
        // Shown before the run, so that the marks can be seen while the lines run.
        console->show();
        if (run)
            console->applyAll();
        return console;
    }
    if (run)
        console->applyAll();
    // Naming the file cleared the modified flag, also after the default heading was inserted, so
    // this close asks nothing unless the run changed the text.
    console->close();
    return nullptr;
}

// True means the caller may throw the text away. Choosing Save gives true only if the save
// succeeded; Cancel, or any answer other than Save and Discard, gives false.
bool ScriptEditorWidget::checkSave()
{
    if (!editor->document()->isModified())
        return true;
    const int answer = KVMessagebox::warning(
        QStringLiteral("Scripting console"),
        QStringLiteral("The document has been modified.\nDo you want to save your changes?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QPoint(0, 0));
    if (answer == QMessageBox::Save)
        return fileSave();
    return answer == QMessageBox::Discard;
}

void ScriptEditorWidget::fileNew()
{
    if (!checkSave())
        return;
    editor->clear();
    setCurrentFileName(QString());
}

void ScriptEditorWidget::fileOpen()
{
    // Asked before the file is chosen. Cancelling the dialog afterwards leaves the text and its
    // modified flag as they were.
    if (!checkSave())
        return;
    const QString caption = QStringLiteral("Open File");
    const QString filter = QStringLiteral("Script files (*.kvksc);;All Files (* *.*)");
    const QString name = openNameChooser ? openNameChooser(caption, filter)
                                         : QFileDialog::getOpenFileName(this, caption, Globals::getLastPath(), filter);
    if (name.isEmpty())
        return;
    Globals::setLastPath(QFileInfo(name).absolutePath());
    load(name, false);
}

bool ScriptEditorWidget::fileSave()
{
    // fileSaveAs calls back here once it has a name, so the two alternate until the file is
    // written, the dialog is cancelled or the save fails for another reason than opening.
    if (currentFile.isEmpty())
        return fileSaveAs();
    // A console can carry the name of a file whose folder does not exist yet, since loadFile names
    // it even when nothing was read.
    QDir().mkpath(QFileInfo(currentFile).absolutePath());
    QTextCodec* codec = QTextCodec::codecForLocale();
    const QString text = editor->toPlainText();
    FileWriter::Failure failure;
    if (!FileWriter::save(currentFile, codec ? codec->fromUnicode(text) : text.toLocal8Bit(), failure)) {
        FileWriter::saveFailed(
            failure,
            QStringLiteral("You are not permitted to write to the file \"%1\". Please choose another file name.")
                .arg(currentFile));
        if (failure.notOpened)
            return fileSaveAs();
        // The text stays unsaved, so that closing still asks.
        return false;
    }
    status->showMessage(QStringLiteral("%1 saved").arg(currentFile), 3000);
    if (defaultScript)
        ScriptDefaultWidget::updateNames();
    editor->document()->setModified(false);
    return true;
}

bool ScriptEditorWidget::fileSaveAs()
{
    const QString caption = QStringLiteral("Save as...");
    const QString filter = QStringLiteral("Script files (*.kvksc);;All Files (*)");
    QString name = saveNameChooser ? saveNameChooser(caption, filter)
                                   : QFileDialog::getSaveFileName(this, caption, Globals::getLastPath(), filter);
    if (name.isEmpty())
        return false;
    Globals::setLastPath(QFileInfo(name).absolutePath());
    // The ending is compared without case: "run.KVKSC" stays as it is, while "run.txt" becomes
    // "run.txt.kvksc".
    if (!name.endsWith(QLatin1String(".kvksc"), Qt::CaseInsensitive))
        name += QLatin1String(".kvksc");
    // Naming the file clears the flag; a save that then fails must leave the text marked unsaved.
    const bool modified = editor->document()->isModified();
    setCurrentFileName(name);
    if (fileSave())
        return true;
    // When fileSave has come back here for another name, the inner call found the flag already
    // cleared and puts back just that. The outermost call restores the real state.
    editor->document()->setModified(modified);
    return false;
}

void ScriptEditorWidget::closeEvent(QCloseEvent* event)
{
    // Recording stops whatever the answer to the save question.
    stopRecording(this);
    // Ignoring the event keeps the window open, and with it the text.
    if (checkSave())
        event->accept();
    else
        event->ignore();
}
