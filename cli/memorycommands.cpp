// SPDX-License-Identifier: MIT
#include "commands.h"
#include "report.h"
#include "supplylink.h"

#include "protocol/cells.h"
#include "protocol/commands.h"
#include "protocol/paramfile.h"
#include "protocol/readingformat.h"
#include "protocol/readingvalues.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QTextStream>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

// Runs the read, write and diff actions on the parameter cells of one supply, the first host in
// the context. runMemory picks the action; each one checks its options and any input file before
// it opens a link, then gets cell values through readCells. A write goes on to send the password,
// write, read back, compare and lock again, in that order. Helpers that return std::optional<Exit>
// give the status to end with, or nothing when the caller should go on. stopSignal is shared
// state: the handler sets it, and readCells and memWrite look at it between exchanges.
volatile std::sig_atomic_t stopSignal = 0;

// Does no more than store the number, because little else is allowed inside a signal handler. The
// reports, the re-lock and the exit status are left to the code that polls the flag. Only memWrite
// installs it, so during a read or a diff the flag stays 0.
void onStopSignal(int signal)
{
    stopSignal = signal;
}

// Cells in a row without a reply after which a read gives up the rest.
constexpr int unansweredCellsToGiveUp = 3;

// Reads the cells; only a value that can be trusted as the cell's own is kept:
// read while the link is in step with the supply (shown by a keyed reply, and
// no unkeyed reply missed since), and valid text without control characters.
// Every other cell is reported by number with its reason.
QMap<int, QString> readCells(SupplyLink &link, const QList<int> &cells, Exit *exit)
{
    QMap<int, QString> values;
    // Counts replies missed back to back, not in total: a value or a refusal sets it to 0 again,
    // since either shows that the supply still answers cell reads.
    int silentInARow = 0;
    for (int index = 0; index < cells.size(); ++index) {
        const int cell = cells.at(index);
        // A signal ends the reading at once, so the re-lock follows without delay.
        if (stopSignal)
            break;
        // A supply that answers its status and never a cell would hold the
        // command for every cell left: a few in a row are enough to tell.
        if (silentInARow >= unansweredCellsToGiveUp) {
            // The limit is tested before the next cell is asked. With cells 0 to 9 and no reply to
            // 2, 3 and 4, the test at index 5 reports 5 to 9 as not asked. If the silent cells are
            // the last of the list, the loop simply ends and each has its own report.
            reportFailure(
                link.host(),
                link.withTrouble(
                    tr("no reply to %1 cell reads in a row; the other cells are not asked: %2")
                        .arg(silentInARow)
                        .arg(cellListText(cells.mid(index)))));
            *exit = worse(*exit, Exit::NoConnection);
            break;
        }
        // keyedCheck runs only when the link is out of step, so a healthy link pays for no extra
        // exchange per cell. When the check fails too, the rest of the list is given up, because a
        // late line could then be stored under the wrong cell.
        if (!link.inStep() && !link.keyedCheck()) {
            reportFailure(link.host(),
                          link.withTrouble(tr("cells %1: not read: no keyed reply to MST, so no "
                                              "reply could be told to be the cell's own")
                                               .arg(cellListText(cells.mid(index)))));
            *exit = worse(*exit, Exit::NoConnection);
            break;
        }
        const CellAnswer read = link.readCell(cell);
        // An untrusted reply is dropped before it is parsed, so it neither raises nor clears
        // silentInARow. The loop goes on, and the next pass brings the link back into step if it
        // needs that.
        if (!read.trusted) {
            reportFailure(link.host(), tr("cell %1: not trusted: the reply may be an earlier "
                                          "command's overdue line")
                                           .arg(cell));
            *exit = worse(*exit, Exit::Refused);
            continue;
        }
        const protocol::CellReply answer = protocol::cellReadReply(read.reply);
        // Must come before the switch, whose cases leave through break and do not touch the
        // counter.
        silentInARow = answer.outcome == protocol::CellReply::NoReply ? silentInARow + 1 : 0;
        switch (answer.outcome) {
        case protocol::CellReply::Value:
            // A bare line end carries no value: a failed read, never an empty cell.
            if (answer.value.isEmpty()) {
                reportFailure(link.host(), tr("cell %1: the reply holds no value").arg(cell));
                *exit = worse(*exit, Exit::NoConnection);
                break;
            }
            // Text with a problem is reported and left out of the map instead of being cleaned up,
            // since a changed value could later be written back to a supply as if it were the real
            // one.
            if (const QString problem = cellValueProblem(answer.value.toUtf8());
                !problem.isEmpty()) {
                reportFailure(link.host(), tr("cell %1: not trusted: %2").arg(cell).arg(problem));
                *exit = worse(*exit, Exit::Refused);
                break;
            }
            values.insert(cell, answer.value);
            break;
        case protocol::CellReply::Refused:
            reportFailure(link.host(), tr("cell %1: read refused").arg(cell));
            *exit = worse(*exit, Exit::Refused);
            break;
        case protocol::CellReply::NoReply:
            reportFailure(link.host(),
                          link.withTrouble(tr("cell %1: no reply to the read").arg(cell)));
            *exit = worse(*exit, Exit::NoConnection);
            break;
        }
    }
    // Cells missing from the map are the failed or unasked ones, so callers compare sizes or use
    // contains() to find gaps. The map is ordered by cell number, whatever order the cells were
    // asked in.
    return values;
}

// Fills file and returns nothing on success; otherwise returns the status to end with, the reason
// already being passed to fileError. The read asks for one byte more than the limit, so a file
// that is too long does not look the same as one that just fits.
std::optional<Exit> loadParamFile(const QString &path, ParamFile *file)
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        return fileError(tr("cannot read %1: %2").arg(path, input.errorString()));
    // More than a file this large is never read, whatever it is.
    const QByteArray content = input.read(protocol::maxParamFileSize + 1);
    *file = checkedParamFile(content);
    if (!file->problem.isEmpty())
        return fileError(tr("%1 %2").arg(path, file->problem));
    return std::nullopt;
}

// The cells of --cells, all of them when it is not given.
std::optional<Exit> chosenCells(const QCommandLineParser &parser, const QCommandLineOption &option,
                                QList<int> *cells)
{
    // Without the option *cells is left as it was, so the caller must set its default first:
    // memRead passes every cell, memWrite the cells the file names.
    if (!parser.isSet(option))
        return std::nullopt;
    const std::optional<QList<int>> chosen = parseCellList(parser.value(option));
    if (!chosen)
        return usageError(
            tr("--cells takes cell numbers 0 to %1, as 13,14,20-25").arg(protocol::lastCell));
    *cells = *chosen;
    return std::nullopt;
}

// Includes lastCell itself, so the list has lastCell + 1 entries.
QList<int> allCells()
{
    QList<int> cells;
    for (int cell = 0; cell <= protocol::lastCell; ++cell)
        cells << cell;
    return cells;
}

// The exit status after a signal ended the work: 128 plus its number.
Exit stoppedBy(int signal)
{
    // SIGINT and SIGTERM are the only signals onStopSignal is installed for, so whatever is not
    // SIGTERM is SIGINT.
    return signal == SIGTERM ? Exit::Terminated : Exit::Interrupted;
}

// Writes the cells in the parameter-file format to path: standard output for
// "-"; a regular file (or the file a link names) is replaced only once the new
// one is completely written; anything else, a FIFO or a device, is written
// into as a shell's redirection would, never replaced. False, with the reason,
// when it cannot be written.
bool writeCellFile(const QString &path, const QMap<int, QString> &values, QString *failure)
{
    QByteArray text;
    {
        // The stream lives in its own block because QTextStream buffers: its destructor flushes
        // the last lines into text, which is measured and written below.
        QTextStream stream(&text, QIODevice::WriteOnly);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            stream << protocol::paramFileLine(it.key(), it.value()) << '\n';
    }
    if (path == QLatin1String("-")) {
        QFile file;
        // A short write counts as a failure too, and flush() is part of the test because an error
        // such as a full disk may show only when the buffer is emptied.
        if (!file.open(stdout, QIODevice::WriteOnly) || file.write(text) != text.size() ||
            !file.flush()) {
            *failure = file.errorString();
            return false;
        }
        return true;
    }
    const QFileInfo info(path);
    // Resolving links first makes the replacement hit the file a link points to and leaves the
    // link in place. canonicalFilePath() returns an empty string for a path that does not exist,
    // so a new file keeps the path as given.
    const QString resolved = info.exists() ? info.canonicalFilePath() : path;
    // A FIFO or device such as /dev/null has to be opened directly: QSaveFile would put a regular
    // file in its place through the rename.
    if (info.exists() && !QFileInfo(resolved).isFile()) {
        QFile file(resolved);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush()) {
            *failure = file.errorString();
            return false;
        }
        return true;
    }
    // The new file reaches the disk before it takes the name, and the name
    // before the command reports success, so a crash leaves the old or the new.
    QSaveFile file(resolved);
    // The order matters: flush() hands Qt's buffer to the kernel, and only then can fsync() force
    // all of it to the disk. Each step runs only if the one before it succeeded. When fsync() is
    // the one that fails, QSaveFile knows of no error, so the reason is taken from errno instead.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush() ||
        ::fsync(file.handle()) != 0) {
        *failure = file.isOpen() && file.error() == QFileDevice::NoError
                       ? QString::fromLocal8Bit(std::strerror(errno))
                       : file.errorString();
        // Leaving without commit() makes QSaveFile discard its temporary file, so an existing file
        // keeps its old content.
        return false;
    }
    if (!file.commit()) {
        *failure = file.errorString();
        return false;
    }
    // The rename done by commit() is a change to the directory, so the directory needs its own
    // fsync() before the new name is sure to survive a crash. A failure from here on is reported
    // although the new file already has its name.
    const QByteArray folder = QFile::encodeName(QFileInfo(resolved).absolutePath());
    const int directory = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || ::fsync(directory) != 0) {
        *failure = QString::fromLocal8Bit(std::strerror(errno));
        // The reason is taken from errno before this close(), which could overwrite it. The
        // descriptor is negative when open() itself failed, and then there is nothing to close.
        if (directory >= 0)
            ::close(directory);
        return false;
    }
    ::close(directory);
    return true;
}

// Reads first and decides about output afterwards: values go either to the --out file or to
// standard output as JSON or text, never to both. The option checks come before the link is
// opened, so a usage error costs no traffic.
Exit memRead(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Reads the parameter cells and prints them, or writes them to a file in the "
           "panel's parameter-file format."));
    const QCommandLineOption cellsOption(QStringLiteral("cells"),
                                         tr("The cells to read, as 13,14,20-25 (default: all)."),
                                         QStringLiteral("LIST"));
    const QCommandLineOption out(QStringLiteral("out"),
                                 tr("Write the cells to this file (- for standard output); "
                                    "only when every cell read can be trusted."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption partial(QStringLiteral("partial"),
                                     tr("With --out, write the trusted cells even when others "
                                        "could not be read."));
    parser.addOptions({cellsOption, out, partial});
    if (const auto done = parseCommand(parser, arguments, QStringLiteral("mem read [options]")))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("mem read takes no arguments"));
    if (parser.isSet(partial) && !parser.isSet(out))
        return usageError(tr("--partial belongs to --out"));
    // All cells are the default that chosenCells leaves alone when --cells is absent.
    QList<int> cells = allCells();
    if (const auto wrong = chosenCells(parser, cellsOption, &cells))
        return *wrong;

    // first() needs a non-empty list, so the context must hold at least one host by the time an
    // action runs.
    const QString host = context.hosts.first();
    const std::unique_ptr<SupplyLink> opened = openLink(context, host);
    if (!opened)
        return Exit::NoConnection;
    SupplyLink &link = *opened;
    Exit exit = Exit::Done;
    const QMap<int, QString> values = readCells(link, cells, &exit);

    if (parser.isSet(out)) {
        // readCells leaves out each cell it could not vouch for, so equal sizes mean that nothing
        // is missing. With 40 cells asked and 38 kept, a plain --out writes no file and reports 2
        // of 40, while --partial writes the 38.
        const bool whole = values.size() == cells.size();
        if (!whole && !parser.isSet(partial)) {
            reportFailure(host, tr("%1 not written: %2 of %3 cells could not be trusted "
                                   "(--partial writes the others)")
                                    .arg(parser.value(out))
                                    .arg(cells.size() - values.size())
                                    .arg(cells.size()));
            return worse(exit, Exit::Refused);
        }
        QString failure;
        if (!writeCellFile(parser.value(out), values, &failure)) {
            reportFailure(host, tr("cannot write %1: %2").arg(parser.value(out), failure));
            return worse(exit, Exit::Refused);
        }
        // A partial file is written as asked, yet the status still takes in Refused, so a script
        // does not take it for a full backup.
        return whole ? exit : worse(exit, Exit::Refused);
    }
    if (context.json) {
        QJsonObject cellObject;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            cellObject.insert(QString::number(it.key()), it.value());
        printOut(jsonOut(QJsonDocument(
            QJsonObject{{QStringLiteral("host"), host}, {QStringLiteral("cells"), cellObject}})));
    } else {
        // Numbers are padded to two columns, so cell 7 prints as " 7" and lines up with 13. Values
        // pass through visibleText here, while the JSON branch above carries them as read.
        QString text;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            text += QString::number(it.key()).rightJustified(2) + QStringLiteral("  ") +
                    visibleText(it.value()) + QLatin1Char('\n');
        printOut(text);
    }
    return exit;
}

// The password from --password-file (stdin for -) or POLVANE_PASSWORD; none
// when neither is given. An empty password is refused here, never sent.
std::optional<Exit> givenPassword(const QCommandLineParser &parser,
                                  const QCommandLineOption &option,
                                  std::optional<QString> *password)
{
    // The option wins over the environment: when it is set, this block returns on every path and
    // POLVANE_PASSWORD is not looked at.
    if (parser.isSet(option)) {
        QFile file;
        const QString name = parser.value(option);
        // The QFile has no name yet, so the comma expression sets it before open(). For "-" the
        // already open stdin is used and no name is needed.
        const bool opened = name == QLatin1String("-")
                                ? file.open(stdin, QIODevice::ReadOnly)
                                : (file.setFileName(name), file.open(QIODevice::ReadOnly));
        if (!opened)
            return fileError(tr("cannot read %1: %2").arg(name, file.errorString()));
        *password = passwordFromFile(file.read(64 * 1024));
        // Two refusals are kept apart: no result at all means the content is not a single line,
        // while a present but empty result is a well-formed file with nothing in it. At most 64
        // KiB are read, which also bounds input from a pipe.
        if (!*password)
            return fileError(tr("%1 is not a password file: it must hold one line").arg(name));
        if ((*password)->isEmpty())
            return fileError(tr("%1 holds an empty password").arg(name));
        return std::nullopt;
    }
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // contains() separates an unset variable from one set to nothing. Unset leaves *password
    // without a value, and memWrite then writes only the free cells; set but empty is a usage
    // error below.
    if (environment.contains(QStringLiteral("POLVANE_PASSWORD")))
        *password = environment.value(QStringLiteral("POLVANE_PASSWORD"));
    if (*password && !protocol::isSendable(**password))
        return usageError(tr("POLVANE_PASSWORD holds a line break"));
    if (*password && (*password)->isEmpty())
        return usageError(tr("POLVANE_PASSWORD is empty"));
    return std::nullopt;
}

// How often, and for how long in all, the re-lock is tried before the memory
// is reported as possibly unlocked: each try may open the link again.
constexpr int relockTries = 3;
// Checked only before a try starts, so one begun at 9.9 seconds may still run past the ten.
constexpr qint64 relockBoundMs = 10000;

// What became of a password sent.
enum class PasswordOutcome { Accepted, Refused, NoReply };

// Sends a password; its answer is unkeyed, so only a link in step tells it
// from an overdue line.
PasswordOutcome sendPassword(SupplyLink &link, const QString &password)
{
    // The result of the check is not used, as the password is sent either way. That matters for
    // relock, where trying to lock is better than giving up; whether the answer counts is settled
    // by reply.trusted.
    if (!link.inStep())
        link.keyedCheck();
    const CellAnswer reply = link.password(password);
    // An untrusted reply is not parsed. A default CellReply stands in for it, so an old line
    // cannot pass for the supply's verdict on this password.
    const protocol::CellReply answer =
        reply.trusted ? protocol::cellReply(reply.reply) : protocol::CellReply();
    switch (answer.outcome) {
    case protocol::CellReply::Value:
        return PasswordOutcome::Accepted;
    case protocol::CellReply::Refused:
        return PasswordOutcome::Refused;
    case protocol::CellReply::NoReply:
        break;
    }
    return PasswordOutcome::NoReply;
}

// Locks the memory with the dummy password, opening the link again when it
// was lost, within relockTries and relockBoundMs. The memory counts as locked
// only once the supply refused the dummy; otherwise the failure names the
// supply and the exit is Exit::Unlocked. A signal meanwhile changes nothing.
Exit relock(SupplyLink &link, const QString &dummy, bool tell)
{
    // QElapsedTimer uses a monotonic clock where the system has one, so a change of the wall clock
    // does not stretch or cut the time allowed.
    QElapsedTimer clock;
    clock.start();
    PasswordOutcome outcome = PasswordOutcome::NoReply;
    for (int attempt = 0; attempt < relockTries && clock.elapsed() < relockBoundMs; ++attempt) {
        // A failed open uses up one of the tries, so a supply that is gone for good ends the loop
        // after three. The outcome then keeps its starting value, NoReply, and the memory is
        // reported as possibly unlocked.
        if (!link.isOpen() && !link.open())
            continue;
        outcome = sendPassword(link, dummy);
        // Any definite answer ends the tries, acceptance included: sending the same dummy again
        // would not be expected to turn out differently.
        if (outcome != PasswordOutcome::NoReply)
            break;
    }
    switch (outcome) {
    case PasswordOutcome::Refused:
        // Success is reported only when the caller asks for it, which memWrite does after a signal
        // or an earlier failure. A clean run stays quiet.
        if (tell)
            reportFailure(link.host(), tr("the memory is locked again"));
        return Exit::Done;
    case PasswordOutcome::Accepted:
        reportFailure(link.host(), tr("the supply accepted the re-lock dummy: the memory may be "
                                      "unlocked"));
        return Exit::Unlocked;
    case PasswordOutcome::NoReply:
        break;
    }
    reportFailure(link.host(),
                  link.withTrouble(tr("no acknowledgement of the re-lock: the memory may be "
                                      "unlocked")));
    return Exit::Unlocked;
}

// An empty list gives an empty array, so the JSON report of a write has the same keys whatever
// happened.
QJsonArray cellArray(const QList<int> &cells)
{
    QJsonArray array;
    for (int cell : cells)
        array.append(cell);
    return array;
}

// Cell numbers become strings because JSON object keys must be strings.
QJsonObject cellObject(const QMap<int, QString> &values)
{
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(QString::number(it.key()), it.value());
    return object;
}

// Prints the writes a restore would make against the supply's present values.
Exit dryRun(const Context &context, SupplyLink &link, const QList<int> &cells,
            const ParamFile &file)
{
    // Collects only read failures. Planned differences do not change the status, so a dry run that
    // could read every cell ends with Done however many writes it lists.
    Exit exit = Exit::Done;
    const QMap<int, QString> present = readCells(link, cells, &exit);
    const QList<PlannedWrite> writes = plannedWrites(cells, file.values, present);
    QJsonArray objects;
    QString text;
    for (const PlannedWrite &write : writes) {
        // A cell that could not be read has no present value and appears as null, which keeps it
        // apart from a cell holding text.
        objects.append(QJsonObject{
            {QStringLiteral("cell"), write.cell},
            {QStringLiteral("supply"), write.present ? QJsonValue(*write.present) : QJsonValue()},
            {QStringLiteral("file"), write.value}});
        // The two texts go into one arg() call on purpose: it replaces %2 and %3 in a single pass,
        // so a value that itself contains "%3" is printed as it is. A line reads cell 13: "5" ->
        // "6", or cell 13: unread -> "6".
        text += tr("cell %1: %2 -> \"%3\"\n")
                    .arg(write.cell)
                    .arg(write.present ? QStringLiteral("\"%1\"").arg(visibleText(*write.present))
                                       : tr("unread"),
                         visibleText(write.value));
    }
    if (context.json)
        printOut(jsonOut(QJsonDocument(QJsonObject{{QStringLiteral("host"), link.host()},
                                                   {QStringLiteral("dry_run"), true},
                                                   {QStringLiteral("writes"), objects}})));
    else
        printOut(text);
    return exit;
}

// Works in stages, each of which can stop the run before the supply is changed: options and file,
// password source, identification, dry run, output state. Once the password may have been taken,
// later failures are gathered in exit instead of returned, because control has to reach relock
// near the end.
Exit memWrite(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Writes the cells a parameter file names, reads each back and reports every "
           "mismatch. Protected cells need the memory password, read from --password-file or "
           "the environment variable POLVANE_PASSWORD; the memory is locked again at the end, "
           "after any failure or signal too. Refused while the output is on, and refused "
           "before anything is written for a file with an empty value, a file that does not "
           "name every cell (unless --cells names the ones meant) or another supply's "
           "identification (unless --force)."));
    const QCommandLineOption cellsOption(
        QStringLiteral("cells"), tr("Write only these of the file's cells, as 13,14,20-25."),
        QStringLiteral("LIST"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          tr("Read the memory password from this file."),
                                          QStringLiteral("F"));
    const QCommandLineOption force(QStringLiteral("force"),
                                   tr("Write even when the file's identification (cell 27) is "
                                      "not the supply's."));
    const QCommandLineOption dryRunOption(
        QStringLiteral("dry-run"),
        tr("Print the writes that would be made against the supply's present values; write "
           "nothing."));
    parser.addOptions({cellsOption, passwordFile, force, dryRunOption});
    parser.addPositionalArgument(QStringLiteral("FILE"), tr("A parameter file."));
    if (const auto done =
            parseCommand(parser, arguments, QStringLiteral("mem write FILE [options]")))
        return *done;
    if (parser.positionalArguments().size() != 1)
        return usageError(tr("mem write takes one parameter file"));
    const QString path = parser.positionalArguments().first();
    ParamFile file;
    if (const auto wrong = loadParamFile(path, &file))
        return *wrong;
    // The file's own cells are the default; --cells replaces the list below, and the file's values
    // are not touched.
    QList<int> cells = file.cells;
    const bool cellsChosen = parser.isSet(cellsOption);
    if (cellsChosen) {
        if (const auto wrong = chosenCells(parser, cellsOption, &cells))
            return *wrong;
        // Needed because values.value() returns an empty string for a missing key: without this
        // check a chosen cell the file does not name would be sent as an empty value.
        for (int cell : cells) {
            if (!file.values.contains(cell))
                return usageError(tr("cell %1 is not in %2").arg(cell).arg(path));
        }
    }
    // What the file alone shows is refused before the supply is asked anything.
    if (const QStringList problems = restoreProblems(file, cells, cellsChosen, {}, true);
        !problems.isEmpty())
        return fileError(
            tr("%1 is not written: %2").arg(path, problems.join(QStringLiteral("; "))));
    // Left without a value for a dry run, which sends none, so --dry-run works without a password
    // at hand.
    std::optional<QString> password;
    if (!parser.isSet(dryRunOption)) {
        if (const auto wrong = givenPassword(parser, passwordFile, &password))
            return *wrong;
    }
    // From here on Ctrl-C or SIGTERM stops the writes, and the memory is
    // locked again before the program ends; a second signal does not skip it.
    stopSignal = 0;
    // Replaces the default action, which would end the process at once and skip the re-lock. From
    // here a signal only sets the flag, and it takes effect at the next place that tests it.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    const QString host = context.hosts.first();
    const std::unique_ptr<SupplyLink> opened = openLink(context, host);
    if (!opened)
        return Exit::NoConnection;
    SupplyLink &link = *opened;

    // Another supply's backup would overwrite this one's identification.
    if (file.values.contains(protocol::identificationCell) && !parser.isSet(force)) {
        Exit read = Exit::Done;
        // If the cell cannot be read, restoreProblems gets no identification instead of an empty
        // one, so a failed read is not mistaken for a supply without a name. The read's own status
        // is merged into the result if the file is refused.
        const QMap<int, QString> id = readCells(link, {protocol::identificationCell}, &read);
        const QStringList problems =
            restoreProblems(file, cells, cellsChosen,
                            id.contains(protocol::identificationCell)
                                ? std::optional<QString>(id.value(protocol::identificationCell))
                                : std::nullopt,
                            false);
        if (!problems.isEmpty()) {
            reportFailure(
                host, tr("%1 is not written: %2").arg(path, problems.join(QStringLiteral("; "))));
            return worse(read, Exit::Refused);
        }
    }
    if (stopSignal)
        return stoppedBy(stopSignal);
    // Branches off before the output check and the password, so a dry run also works while the
    // output is on.
    if (parser.isSet(dryRunOption))
        return dryRun(context, link, cells, file);

    // As in the panel, nothing is written while the output is on.
    const std::optional<int> word = link.keyedCheck() ? link.checkedStatus() : std::optional<int>();
    // Empty both when the keyed check fails and when the status cannot be had. Either way the
    // state of the output is unknown, and that is treated as a reason not to write.
    if (!word) {
        reportFailure(host,
                      link.withTrouble(tr("no reply to MST: cannot tell that the output is off")));
        return Exit::NoConnection;
    }
    // Bit 0 of the status word is set while the output is on. A word of 0x05 gives 1 and stops the
    // write; 0x04 gives 0 and lets it go on, since the other bits are not looked at.
    if (*word & 0x01) {
        reportFailure(host, tr("Power Supply is ON, Switch OFF before write to Mem."));
        return Exit::Refused;
    }
    // The last point where a signal can simply end the run: no password has been sent, so there is
    // nothing to lock again.
    if (stopSignal)
        return stoppedBy(stopSignal);

    Exit exit = Exit::Done;
    QList<int> writable;
    QList<int> protectedCells;
    // With a password every cell is writable; without one, only the free cells are. If 14 is free
    // and 13 is not, a run without a password writes 14 and lists 13 as protected.
    for (int cell : cells)
        (password || protocol::isFreeCell(cell) ? writable : protectedCells) << cell;
    if (!protectedCells.isEmpty()) {
        reportFailure(host, tr("cells %1 are protected and not written: no password given")
                                .arg(cellListText(protectedCells)));
        // The free cells are still written, but the run can no longer end as Done.
        exit = Exit::Refused;
    }
    QList<int> written;
    QList<int> acknowledged;
    QList<int> unacknowledged;
    QList<int> refused;
    QMap<int, QString> readBack;
    // Once the password went out the memory may be unlocked, whatever its
    // answer said, until the supply acknowledges the re-lock.
    bool mayBeUnlocked = false;
    if (password) {
        // Set before the password is sent, so no later path can overlook that the memory may have
        // been opened.
        mayBeUnlocked = true;
        switch (sendPassword(link, *password)) {
        case PasswordOutcome::Accepted:
            break;
        case PasswordOutcome::Refused:
            reportFailure(host, tr("password refused; nothing written"));
            return Exit::Refused;
        case PasswordOutcome::NoReply:
            // The answer may only be slow: the memory may be unlocked.
            reportFailure(host, link.withTrouble(tr("Password: no reply from device")));
            // Emptying the list makes the write loop and the read-back do nothing, while control
            // still reaches the re-lock. An early return here would skip it.
            writable.clear();
            exit = worse(exit, Exit::NoConnection);
            break;
        }
    }

    for (int index = 0; index < writable.size(); ++index) {
        const int cell = writable.at(index);
        // Tested between cells, so an exchange already under way is finished and its cell is
        // recorded before the loop stops.
        if (stopSignal)
            break;
        // After a reply missed, the link shows it is in step before the next write.
        if (!link.inStep() && !link.keyedCheck()) {
            reportFailure(host, link.withTrouble(tr("cells %1: not written: no keyed reply to MST "
                                                    "after a missed reply")
                                                     .arg(cellListText(writable.mid(index)))));
            exit = worse(exit, Exit::NoConnection);
            break;
        }
        const CellAnswer reply = link.writeCell(cell, file.values.value(cell));
        const protocol::CellReply answer =
            reply.trusted ? protocol::cellReply(reply.reply) : protocol::CellReply();
        if (answer.outcome == protocol::CellReply::Refused) {
            reportFailure(host, tr("cell %1: write refused").arg(cell));
            // A refused cell is not added to written, so it is neither read back nor counted as
            // sent.
            refused << cell;
            exit = worse(exit, Exit::Refused);
        } else if (answer.outcome == protocol::CellReply::NoReply) {
            // The acknowledgement may only be late: the read-back decides.
            unacknowledged << cell;
            written << cell;
        } else {
            acknowledged << cell;
            written << cell;
        }
    }
    // Skipped after a signal, so that the re-lock comes sooner, and when the link is closed.
    // readBack then stays empty, and every unacknowledged cell ends up as unconfirmed.
    if (!stopSignal && link.isOpen())
        readBack = readCells(link, written, &exit);
    // Goes over the cells that were read back; those that failed have already been reported by
    // readCells, which also put its status into exit.
    for (auto it = readBack.cbegin(); it != readBack.cend(); ++it) {
        if (it.value() != file.values.value(it.key())) {
            reportFailure(
                host, tr("cell %1 reads back \"%2\", not \"%3\"")
                          .arg(it.key())
                          .arg(visibleText(it.value()), visibleText(file.values.value(it.key()))));
            exit = worse(exit, Exit::Refused);
        }
    }
    // Sorts the writes without an acknowledgement by whether the cell could be read back. Those
    // that could only earn a note and leave the status alone; the others add NoConnection. A
    // differing value has already been reported by the loop above.
    QList<int> unconfirmed;
    QList<int> confirmed;
    for (int cell : unacknowledged)
        (readBack.contains(cell) ? confirmed : unconfirmed) << cell;
    if (!confirmed.isEmpty())
        reportFailure(host, tr("note: cells %1: no acknowledgement of the write; the read-back "
                               "shows it")
                                .arg(cellListText(confirmed)));
    if (!unconfirmed.isEmpty()) {
        reportFailure(host, link.withTrouble(tr("cells %1: no reply to the write, and no "
                                                "read-back to show it")
                                                 .arg(cellListText(unconfirmed))));
        exit = worse(exit, Exit::NoConnection);
    }
    // Copied once, so the message, the re-lock and the final status agree even if a signal arrives
    // in between. One that comes during the re-lock no longer changes the result. If caught is
    // SIGINT and exit is Refused, the run returns Interrupted; Unlocked is still merged in.
    const int caught = stopSignal;
    if (caught)
        reportFailure(host,
                      tr("stopped after %1 of %2 cells").arg(written.size()).arg(writable.size()));
    // True from the start when no password was sent, as this run then did nothing to unlock the
    // memory.
    bool locked = !mayBeUnlocked;
    if (mayBeUnlocked) {
        // The link may have been lost by now; relock opens it again itself, so this call needs no
        // open link. It comes after the read-back, so that the memory is locked only when all work
        // on the cells is over.
        const Exit relocked =
            relock(link, context.relockPassword, caught != 0 || exit != Exit::Done);
        locked = relocked == Exit::Done;
        exit = worse(exit, relocked);
    }
    if (context.json) {
        // Holds the file's values for cells that were acknowledged and for those whose write got
        // no answer, so it can name more cells than "acknowledged" does.
        QJsonObject sent;
        for (int cell : written)
            sent.insert(QString::number(cell), file.values.value(cell));
        printOut(jsonOut(
            QJsonDocument(QJsonObject{{QStringLiteral("host"), host},
                                      {QStringLiteral("sent"), sent},
                                      {QStringLiteral("acknowledged"), cellArray(acknowledged)},
                                      {QStringLiteral("refused"), cellArray(refused)},
                                      {QStringLiteral("read_back"), cellObject(readBack)},
                                      {QStringLiteral("locked"), locked}})));
    }
    // A signal's status stands, unless the memory may be left unlocked.
    if (caught)
        return worse(stoppedBy(caught), exit == Exit::Unlocked ? exit : Exit::Done);
    return exit;
}

// Changes nothing on the supply: it reads the cells the file names and compares them. Cells the
// file leaves out are not read; what that would mean for a write is told through the refusal
// notes.
Exit memDiff(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Lists the cells whose value on the supply differs from a parameter file; exits "
           "with 1 when any does. Says too why mem write would refuse the file: an empty "
           "value, cells it does not name, another supply's identification."));
    parser.addPositionalArgument(QStringLiteral("FILE"), tr("A parameter file."));
    if (const auto done = parseCommand(parser, arguments, QStringLiteral("mem diff FILE")))
        return *done;
    if (parser.positionalArguments().size() != 1)
        return usageError(tr("mem diff takes one parameter file"));
    ParamFile file;
    if (const auto wrong = loadParamFile(parser.positionalArguments().first(), &file))
        return *wrong;

    const QString host = context.hosts.first();
    const std::unique_ptr<SupplyLink> opened = openLink(context, host);
    if (!opened)
        return Exit::NoConnection;
    SupplyLink &link = *opened;
    Exit exit = Exit::Done;
    const QMap<int, QString> values = readCells(link, file.cells, &exit);
    QJsonObject differences;
    QString text;
    // Only cells that were read are compared. One that failed is not listed as a difference, but
    // its failure is already in exit.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString expected = file.values.value(it.key());
        if (it.value() == expected)
            continue;
        differences.insert(QString::number(it.key()),
                           QJsonObject{{QStringLiteral("supply"), it.value()},
                                       {QStringLiteral("file"), expected}});
        text += QStringLiteral("cell %1: supply \"%2\", file \"%3\"\n")
                    .arg(it.key())
                    .arg(visibleText(it.value()), visibleText(expected));
    }
    // What mem write would refuse, as it would say it without --cells and --force.
    const int id = protocol::identificationCell;
    // Asks the same function memWrite uses, so both commands judge a file by the same rules. The
    // notes do not change the status: a file that matches every cell can still end with Done.
    const QStringList refusals = restoreProblems(
        file, file.cells, false,
        values.contains(id) ? std::optional<QString>(values.value(id)) : std::nullopt, false);
    for (const QString &refusal : refusals)
        reportFailure(host, tr("note: mem write would refuse the file: %1").arg(refusal));
    if (context.json)
        printOut(jsonOut(QJsonDocument(QJsonObject{
            {QStringLiteral("host"), host},
            {QStringLiteral("differences"), differences},
            {QStringLiteral("write_refusals"), QJsonArray::fromStringList(refusals)}})));
    else
        printOut(text);
    // A cell that could not be read is no "no difference".
    return differences.isEmpty() ? exit : worse(exit, Exit::Refused);
}

} // namespace

// Expects the command word at index 0 and the action at index 1. value() gives an empty string
// when the action is missing, where at() would assert. rest keeps the action in front, as in
// ["read", "--cells", "13"], because QCommandLineParser takes the first entry for the program name
// and does not parse it.
Exit runMemory(const Context &context, const QStringList &arguments)
{
    const QString action = arguments.value(1);
    const QStringList rest = arguments.mid(1);
    if (action == QLatin1String("read"))
        return memRead(context, rest);
    if (action == QLatin1String("write"))
        return memWrite(context, rest);
    if (action == QLatin1String("diff"))
        return memDiff(context, rest);
    // Reached only when the help option stands in place of the action; in "mem read --help" it is
    // passed on to that action's own parser.
    if (action == QLatin1String("--help") || action == QLatin1String("-h")) {
        printOut(tr("Usage: polvane [global options] mem read|write|diff [options]\n"
                    "The supply's %1 parameter cells.\n\n"
                    "  read [--cells LIST] [--out FILE [--partial]]\n"
                    "                                     print the cells, or save them to FILE\n"
                    "  write FILE [--cells LIST] [--password-file F] [--force] [--dry-run]\n"
                    "                                     write the file's cells and verify them\n"
                    "  diff FILE                          the cells that differ from FILE\n\n"
                    "'polvane mem ACTION --help' tells more.\n")
                     .arg(protocol::cellCount));
        return Exit::Done;
    }
    // Also the end for a mistyped action; the empty case is told apart so that the message does
    // not quote a word nobody typed.
    return usageError(action.isEmpty()
                          ? tr("mem needs an action: read, write or diff")
                          : unknownAction(QStringLiteral("mem"), action,
                                          {QStringLiteral("read"), QStringLiteral("write"),
                                           QStringLiteral("diff")}));
}

} // namespace cli
