// SPDX-License-Identifier: MIT
// Parameter files: whatever a file holds, only rows 0 to 30 come out of it, a
// file read is taken again unchanged once written out, and a row written out
// and read back is the row and value it was.
#include "fuzzcheck.h"
#include "protocol/paramfile.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzcheck::bytes(data, size);

    const protocol::ParamFile file = protocol::readParamFile(input);
    FUZZ_CHECK(file.accepted == !file.lines.isEmpty(), input);
    FUZZ_CHECK(file.lines.size() + file.skipped <= input.count('\r') + input.count('\n') + 1,
               input);
    QString written;
    for (const protocol::ParamLine &line : file.lines) {
        FUZZ_CHECK(line.row >= 0 && line.row < protocol::paramFileRows, input);
        FUZZ_CHECK(!line.value.contains(QLatin1Char('\r')) &&
                       !line.value.contains(QLatin1Char('\n')),
                   input);
        written += protocol::paramFileLine(line.row, line.value) + QLatin1Char('\n');
    }
    // Only where the system encoding spells every character of the value.
    const QByteArray again = written.toLocal8Bit();
    if (QString::fromLocal8Bit(again) == written) {
        const protocol::ParamFile reread = protocol::readParamFile(again);
        FUZZ_CHECK(reread.skipped == 0 && reread.lines.size() == file.lines.size(), input);
        for (int i = 0; i < file.lines.size(); ++i)
            FUZZ_CHECK(reread.lines.at(i).row == file.lines.at(i).row &&
                           reread.lines.at(i).value == file.lines.at(i).value,
                       input);
    }

    // One line: taken exactly when it is digits naming a row, ":" and anything.
    QString line = QString::fromUtf8(input);
    line.remove(QLatin1Char('\n'));
    line.remove(QLatin1Char('\r'));
    protocol::ParamLine parsed;
    const bool taken = protocol::parseParamFileLine(line, &parsed);
    const int colon = line.indexOf(QLatin1Char(':'));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString prefix = colon < 0 ? QString() : line.left(colon);
    bool number = false;
    const qulonglong row = prefix.toULongLong(&number);
    const bool expected =
        colon > 0 && digits.match(prefix).hasMatch() && number && row < protocol::paramFileRows;
    FUZZ_CHECK(taken == expected, line);
    if (taken)
        FUZZ_CHECK(parsed.row == int(row) && parsed.value == line.mid(colon + 1), line);

    // Every table row with any one-line value survives the write and the read.
    if (size < 1)
        return 0;
    const int tableRow = data[0] % protocol::paramFileRows;
    QString value = QString::fromUtf8(input.mid(1));
    value.remove(QLatin1Char('\n'));
    value.remove(QLatin1Char('\r'));
    const QString one = protocol::paramFileLine(tableRow, value);
    protocol::ParamLine read;
    FUZZ_CHECK(protocol::parseParamFileLine(one, &read), value);
    FUZZ_CHECK(read.row == tableRow && read.value == value, value);
    return 0;
}
