#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QDir>
#include <QIODevice>
#include <QList>
#include <QStringList>

#include <optional>

// Reads the program's arguments into what the main window opens and runs, and
// writes the messages; it opens no file and runs no script itself.
class CommandLine
{
public:
    explicit CommandLine(const QString& homePath = QDir::homePath());

    // The first argument is the program and is skipped. Returns false when the
    // program must end at once with exitStatus().
    bool parse(const QStringList& arguments, QIODevice& out, QIODevice& err);

    // Names left after the scripts were taken out, vector files included; the
    // recent-file list and the last path take these.
    QStringList acceptedFiles() const { return accepted; }
    // Names to open after the vector views, in order.
    QStringList dataFiles() const { return data; }
    // Each entry: the file shown, its x-vector file and its y-vector file.
    QList<QStringList> vectors() const { return vectorTriples; }
    // The --script and --console files, in the order given.
    QStringList scriptFiles() const { return scripts; }
    // False once --console was given: start minimised, load at once, hide the script consoles.
    bool showGui() const { return gui; }
    std::optional<int> exitStatus() const { return status; }

    static QByteArray usageText();

private:
    void write(QIODevice& device, const QString& line) const;
    // The name as accepted, or an empty string when it was reported and dropped.
    QString acceptName(const QString& argument, QIODevice& out) const;

    QString home;
    QStringList accepted;
    QStringList data;
    QList<QStringList> vectorTriples;
    QStringList scripts;
    bool gui = true;
    std::optional<int> status;
};

#endif // COMMANDLINE_H
