// SPDX-License-Identifier: MIT
// polvane's parsing of what an operator types and hands it: the command line
// (global options after the command, negative numbers), cell lists, password
// files and parameter files. Whatever comes in, nothing is lost or made up
// on the command line, a cell list is ascending cells 0 to 30 that read back
// the same, a password holds no line end or NUL, and a parameter file taken
// holds clean values for cells 0 to 30 only.
#include "decisions.h"
#include "fuzzcheck.h"

#include <algorithm>

namespace {

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzcheck::bytes(data, size);
    const QString text = QString::fromUtf8(input);

    // The command line, one argument per line.
    const QStringList arguments =
        QStringList{QStringLiteral("polvane")} + text.split(QLatin1Char('\n'));
    const QStringList reordered = cli::globalOptionsFirst(
        arguments, {"--host", "--port", "--timeout"}, {"--tcp", "--udp", "--json"});
    FUZZ_CHECK(reordered.size() == arguments.size() && reordered.first() == arguments.first(),
               text);
    FUZZ_CHECK(sorted(reordered) == sorted(arguments), text);
    const QStringList numbersLast = cli::negativeNumbersLast(arguments.mid(1), {"--min", "--max"});
    QStringList withoutSeparator = numbersLast;
    if (!arguments.contains(QStringLiteral("--")) && numbersLast.size() == arguments.size())
        withoutSeparator.removeOne(QStringLiteral("--"));
    FUZZ_CHECK(sorted(withoutSeparator) == sorted(arguments.mid(1)), text);

    // A cell list.
    if (const std::optional<QList<int>> cells = cli::parseCellList(text)) {
        FUZZ_CHECK(!cells->isEmpty(), text);
        for (int i = 0; i < cells->size(); ++i) {
            FUZZ_CHECK(cells->at(i) >= 0 && cells->at(i) <= 30, text);
            FUZZ_CHECK(i == 0 || cells->at(i - 1) < cells->at(i), text);
        }
        FUZZ_CHECK(cli::parseCellList(cli::cellListText(*cells)) == cells, text);
    }

    // A password file.
    if (const std::optional<QString> password = cli::passwordFromFile(input)) {
        FUZZ_CHECK(!password->contains(QLatin1Char('\r')) &&
                       !password->contains(QLatin1Char('\n')) && !password->contains(QChar(0)),
                   text);
    }

    // A parameter file.
    const cli::ParamFile file = cli::checkedParamFile(input);
    if (file.problem.isEmpty()) {
        FUZZ_CHECK(!file.cells.isEmpty() && file.cells.size() == file.values.size(), text);
        for (int i = 0; i < file.cells.size(); ++i) {
            FUZZ_CHECK(file.cells.at(i) >= 0 && file.cells.at(i) <= 30, text);
            FUZZ_CHECK(i == 0 || file.cells.at(i - 1) < file.cells.at(i), text);
            FUZZ_CHECK(
                cli::cellValueProblem(file.values.value(file.cells.at(i)).toUtf8()).isEmpty(),
                text);
        }
    } else {
        FUZZ_CHECK(file.cells.isEmpty() || !file.problem.isEmpty(), text);
    }

    // A number typed with a comma gets the hint, and never a crash.
    FUZZ_CHECK(cli::notANumber(text).startsWith(QStringLiteral("not a number: ")), text);
    return 0;
}
