// SPDX-License-Identifier: MIT
#include "protocol/paramfile.h"

namespace protocol {

// Writes and reads the "row:value" lines of a parameter file. readParamFile cuts the content into
// lines and gives each to parseParamFileLine; a refused line is counted and reading goes on, so
// one good line is enough for the file to be accepted.
QString paramFileLine(int row, const QString &value)
{
    return QString::number(row) + QLatin1Char(':') + value;
}

bool parseParamFileLine(const QString &line, ParamLine *parsed)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    // Refuses both a missing ":" (-1) and an empty row number (0).
    if (colon <= 0)
        return false;
    int row = 0;
    for (int i = 0; i < colon; ++i) {
        const QChar digit = line.at(i);
        if (digit < QLatin1Char('0') || digit > QLatin1Char('9'))
            return false;
        row = row * 10 + digit.digitValue();
        // Stops before a long run of digits can overflow.
        if (row >= paramFileRows)
            return false;
    }
    // parsed is written only once the whole row number has passed, so a refused line leaves it
    // untouched.
    parsed->row = row;
    // Everything after the first ":" is the value, so a value holding ":"
    // comes back as it was saved.
    parsed->value = line.mid(colon + 1);
    return true;
}

ParamFile readParamFile(const QByteArray &content)
{
    ParamFile file;
    if (content.size() > maxParamFileSize)
        return file;
    const QString text = QString::fromLocal8Bit(content);
    int start = 0;
    while (start < text.size()) {
        int end = start;
        while (end < text.size() && text.at(end) != QLatin1Char('\r') &&
               text.at(end) != QLatin1Char('\n'))
            ++end;
        ParamLine line;
        if (parseParamFileLine(text.mid(start, end - start), &line))
            file.lines << line;
        else
            ++file.skipped;
        // Takes CR LF as one line end; otherwise the LF would count as an extra, skipped empty
        // line.
        if (end + 1 < text.size() && text.at(end) == QLatin1Char('\r') &&
            text.at(end + 1) == QLatin1Char('\n'))
            ++end;
        start = end + 1;
    }
    file.accepted = !file.lines.isEmpty();
    return file;
}

} // namespace protocol
