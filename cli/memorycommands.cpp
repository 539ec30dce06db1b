// SPDX-License-Identifier: MIT
#include "commands.h"
#include "link.h"
#include "report.h"

#include "protocol/cells.h"
#include "protocol/commands.h"
#include "protocol/paramfile.h"
#include "protocol/readingformat.h"
#include "protocol/readingvalues.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QTextStream>

namespace cli {

namespace {

// Reads the cells; those whose read failed are reported and left out.
QMap<int, QString> readCells(SupplyLink &link, const QList<int> &cells, Exit *exit)
{
    QMap<int, QString> values;
    for (int cell : cells) {
        const memory::CellReply answer = memory::cellReadReply(link.readCell(cell));
        switch (answer.outcome) {
        case memory::CellReply::Value:
            values.insert(cell, answer.value);
            break;
        case memory::CellReply::Refused:
            reportFailure(link.host(), tr("cell %1: read refused").arg(cell));
            *exit = worse(*exit, Exit::Refused);
            break;
        case memory::CellReply::NoReply:
            reportFailure(link.host(), tr("cell %1: no reply to the read").arg(cell));
            *exit = worse(*exit, Exit::NoConnection);
            break;
        }
    }
    return values;
}

std::optional<Exit> loadParamFile(const QString &path, ParamFile *file)
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly | QIODevice::Text))
        return usageError(tr("cannot read %1: %2").arg(path, input.errorString()));
    // A file this large is no parameter file, whatever its lines.
    if (input.size() > memory::maxParamFileSize)
        return usageError(tr("%1 is too large for a parameter file").arg(path));
    QTextStream in(&input);
    *file = parseParamFile(in.readAll());
    if (file->badLine > 0)
        return usageError(tr("%1, line %2: not a parameter line (cell:value, cell 0 to 30)")
                              .arg(path)
                              .arg(file->badLine));
    return std::nullopt;
}

// The cells of --cells, all of them when it is not given.
std::optional<Exit> chosenCells(const QCommandLineParser &parser, const QCommandLineOption &option,
                                QList<int> *cells)
{
    if (!parser.isSet(option))
        return std::nullopt;
    const std::optional<QList<int>> chosen = parseCellList(parser.value(option));
    if (!chosen)
        return usageError(tr("--cells takes cell numbers 0 to 30, as 13,14,20-25"));
    *cells = *chosen;
    return std::nullopt;
}

QList<int> allCells()
{
    QList<int> cells;
    for (int cell = 0; cell <= 30; ++cell)
        cells << cell;
    return cells;
}

Exit memRead(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Reads the parameter cells and prints them, or writes them to a file in the "
           "panel's parameter-file format."));
    const QCommandLineOption cellsOption(QStringLiteral("cells"),
                                         tr("The cells to read, as 13,14,20-25 (default: all)."),
                                         QStringLiteral("LIST"));
    const QCommandLineOption out(QStringLiteral("out"), tr("Write the cells to this file."),
                                 QStringLiteral("FILE"));
    parser.addOptions({cellsOption, out});
    if (const auto done = parseCommand(parser, arguments, QStringLiteral("mem read [options]")))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("mem read takes no arguments"));
    QList<int> cells = allCells();
    if (const auto wrong = chosenCells(parser, cellsOption, &cells))
        return *wrong;

    const QString host = context.hosts.first();
    const std::unique_ptr<SupplyLink> opened = openLink(context, host);
    if (!opened)
        return Exit::NoConnection;
    SupplyLink &link = *opened;
    Exit exit = Exit::Done;
    const QMap<int, QString> values = readCells(link, cells, &exit);

    if (parser.isSet(out)) {
        // The old file is replaced only once the new one is completely written.
        QSaveFile file(parser.value(out));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
            reportFailure(host, tr("cannot write %1: %2").arg(file.fileName(), file.errorString()));
            return worse(exit, Exit::Usage);
        }
        QTextStream stream(&file);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // A line break would split the line, and its rest would set another cell.
            if (!memory::isSendable(it.value())) {
                reportFailure(host,
                              tr("cell %1: value holds a line break; left out").arg(it.key()));
                exit = worse(exit, Exit::Refused);
                continue;
            }
            stream << memory::paramFileLine(it.key(), it.value()) << '\n';
        }
        stream.flush();
        if (stream.status() != QTextStream::Ok || !file.commit()) {
            reportFailure(host, tr("cannot write %1").arg(file.fileName()));
            return worse(exit, Exit::Usage);
        }
        return exit;
    }
    if (context.json) {
        QJsonObject cellObject;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            cellObject.insert(QString::number(it.key()), it.value());
        printOut(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("host"), host},
                                                             {QStringLiteral("cells"), cellObject}})
                                       .toJson(QJsonDocument::Indented)));
    } else {
        QString text;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            text += QString::number(it.key()).rightJustified(2) + QStringLiteral("  ") +
                    visibleText(it.value()) + QLatin1Char('\n');
        printOut(text);
    }
    return exit;
}

// The password from --password-file or POLVANE_PASSWORD; empty when neither is given.
std::optional<Exit> givenPassword(const QCommandLineParser &parser,
                                  const QCommandLineOption &option,
                                  std::optional<QString> *password)
{
    if (parser.isSet(option)) {
        QFile file(parser.value(option));
        if (!file.open(QIODevice::ReadOnly))
            return usageError(tr("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        *password = passwordFromFile(file.readAll());
        if (!*password)
            return usageError(
                tr("%1 is not a password file: it must hold one line").arg(file.fileName()));
        return std::nullopt;
    }
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (environment.contains(QStringLiteral("POLVANE_PASSWORD")))
        *password = environment.value(QStringLiteral("POLVANE_PASSWORD"));
    if (*password && !memory::isSendable(**password))
        return usageError(tr("POLVANE_PASSWORD holds a line break"));
    return std::nullopt;
}

// Sends a password; the outcome is reported in words that never carry the password.
Exit sendPassword(SupplyLink &link, const QString &password, bool relock)
{
    const memory::CellReply answer = memory::cellReply(link.password(password));
    switch (answer.outcome) {
    case memory::CellReply::Value:
        if (!relock)
            return Exit::Done;
        reportFailure(link.host(), tr("the supply accepted the re-lock dummy: the memory stays "
                                      "unlocked"));
        return Exit::Refused;
    case memory::CellReply::Refused:
        if (relock)
            return Exit::Done;
        reportFailure(link.host(), tr("password refused; nothing written"));
        return Exit::Refused;
    case memory::CellReply::NoReply:
        break;
    }
    reportFailure(link.host(), relock ? tr("no reply to the re-lock: the memory may be unlocked")
                                      : tr("Password: no reply from device"));
    return Exit::NoConnection;
}

Exit memWrite(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Writes the cells a parameter file names, reads each back and reports every "
           "mismatch. Protected cells need the memory password, read from --password-file or "
           "the environment variable POLVANE_PASSWORD; the memory is locked again at the end. "
           "Refused while the output is on."));
    const QCommandLineOption cellsOption(
        QStringLiteral("cells"), tr("Write only these of the file's cells, as 13,14,20-25."),
        QStringLiteral("LIST"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          tr("Read the memory password from this file."),
                                          QStringLiteral("F"));
    parser.addOptions({cellsOption, passwordFile});
    parser.addPositionalArgument(QStringLiteral("FILE"), tr("A parameter file."));
    if (const auto done =
            parseCommand(parser, arguments, QStringLiteral("mem write FILE [options]")))
        return *done;
    if (parser.positionalArguments().size() != 1)
        return usageError(tr("mem write takes one parameter file"));
    ParamFile file;
    if (const auto wrong = loadParamFile(parser.positionalArguments().first(), &file))
        return *wrong;
    if (file.cells.isEmpty())
        return usageError(tr("%1 names no cells").arg(parser.positionalArguments().first()));
    QList<int> cells = file.cells;
    if (parser.isSet(cellsOption)) {
        if (const auto wrong = chosenCells(parser, cellsOption, &cells))
            return *wrong;
        for (int cell : cells) {
            if (!file.values.contains(cell))
                return usageError(
                    tr("cell %1 is not in %2").arg(cell).arg(parser.positionalArguments().first()));
        }
    }
    std::optional<QString> password;
    if (const auto wrong = givenPassword(parser, passwordFile, &password))
        return *wrong;
    for (int cell : cells) {
        if (!memory::isSendable(file.values.value(cell)))
            return usageError(tr("cell %1: the value holds a control character").arg(cell));
    }

    const QString host = context.hosts.first();
    const std::unique_ptr<SupplyLink> opened = openLink(context, host);
    if (!opened)
        return Exit::NoConnection;
    SupplyLink &link = *opened;

    // As in the panel, nothing is written while the output is on.
    const QString status = link.reading(devlink::read_status);
    const std::optional<int> word =
        status.contains(QLatin1Char('\r')) ? supply::statusWordFromReply(status) : std::nullopt;
    if (!word) {
        reportFailure(host, tr("no reply to MST: cannot tell that the output is off"));
        return Exit::NoConnection;
    }
    if (*word & 0x01) {
        reportFailure(host, tr("Power Supply is ON, Switch OFF before write to Mem."));
        return Exit::Refused;
    }

    Exit exit = Exit::Done;
    QList<int> writable;
    QList<int> protectedCells;
    for (int cell : cells)
        (password || memory::isFreeCell(cell) ? writable : protectedCells) << cell;
    if (!protectedCells.isEmpty()) {
        reportFailure(host, tr("cells %1 are protected and not written: no password given")
                                .arg(cellListText(protectedCells)));
        exit = Exit::Refused;
    }
    if (password) {
        if (const Exit unlocked = sendPassword(link, *password, false); unlocked != Exit::Done)
            return unlocked;
    }

    QList<int> written;
    for (int cell : writable) {
        const memory::CellReply answer =
            memory::cellReply(link.writeCell(cell, file.values.value(cell)));
        if (answer.outcome == memory::CellReply::Refused) {
            reportFailure(host, tr("Error writing in cell N%1").arg(cell));
            exit = worse(exit, Exit::Refused);
        } else if (answer.outcome == memory::CellReply::NoReply) {
            reportFailure(host, tr("cell %1: no reply to the write").arg(cell));
            exit = worse(exit, Exit::NoConnection);
        } else {
            written << cell;
        }
    }
    const QMap<int, QString> readBack = readCells(link, written, &exit);
    for (auto it = readBack.cbegin(); it != readBack.cend(); ++it) {
        if (it.value() != file.values.value(it.key())) {
            reportFailure(
                host, tr("cell %1 reads back \"%2\", not \"%3\"")
                          .arg(it.key())
                          .arg(visibleText(it.value()), visibleText(file.values.value(it.key()))));
            exit = worse(exit, Exit::Refused);
        }
    }
    if (password)
        exit = worse(exit, sendPassword(link, context.relockPassword, true));
    return exit;
}

Exit memDiff(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Lists the cells whose value on the supply differs from a parameter file; exits "
           "with 1 when any does."));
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
    if (context.json)
        printOut(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("host"), host},
                                      {QStringLiteral("differences"), differences}})
                .toJson(QJsonDocument::Indented)));
    else
        printOut(text);
    return differences.isEmpty() ? exit : worse(exit, Exit::Refused);
}

} // namespace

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
    if (action == QLatin1String("--help") || action == QLatin1String("-h")) {
        printOut(tr("Usage: polvane [global options] mem read|write|diff [options]\n"
                    "The supply's 31 parameter cells.\n\n"
                    "  read [--cells LIST] [--out FILE]   print the cells, or save them to FILE\n"
                    "  write FILE [--cells LIST] [--password-file F]\n"
                    "                                     write the file's cells and verify them\n"
                    "  diff FILE                          the cells that differ from FILE\n\n"
                    "'polvane mem ACTION --help' tells more.\n"));
        return Exit::Done;
    }
    return usageError(action.isEmpty() ? tr("mem needs an action: read, write or diff")
                                       : tr("unknown mem action %1").arg(action));
}

} // namespace cli
