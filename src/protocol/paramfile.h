#ifndef PARAMFILE_H
#define PARAMFILE_H

#include <QString>

// The line format of parameter files: "row:value", one line per table row.
namespace memory {

/// One line of a parameter file as read: the row it names and its value.
struct ParamLine {
    int row = 0;
    QString value;
};

/// The file line for a row and its value, without the line end.
QString paramFileLine(int row, const QString &value);

/// Splits a file line at its first ":": the row is the decimal number before it
/// (0 when that is not a number), the value everything after it.
ParamLine parseParamFileLine(const QString &line);

} // namespace memory

#endif
