// SPDX-License-Identifier: MIT
#ifndef PARAMFILE_H
#define PARAMFILE_H

#include "protocol/cells.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The line format of parameter files: "row:value", one line per table row.
namespace protocol {

/// The rows a parameter file may name: one per parameter cell.
constexpr int paramFileRows = cellCount;

/// The largest file taken as a parameter file; a full one holds a few hundred bytes.
constexpr int maxParamFileSize = 1024 * 1024;

/// One line of a parameter file as read: the row it names and its value.
struct ParamLine {
    int row = 0;
    QString value;
};

/// A parameter file as read: the lines taken, in file order, and how many others were skipped.
struct ParamFile {
    /// False when the file is larger than maxParamFileSize or has no valid line at all.
    bool accepted = false;
    QList<ParamLine> lines;
    int skipped = 0;
};

/// The file line for a row and its value, without the line end.
QString paramFileLine(int row, const QString &value);

/// Takes a file line of the form decimal digits, ":" and a value (possibly
/// empty, possibly holding ":"), with a row from 0 to lastCell; false for any other line.
bool parseParamFileLine(const QString &line, ParamLine *parsed);

/// Reads a whole file, in the system's encoding as it was saved in: CR, LF and
/// CR LF each end a line, and every line parseParamFileLine does not take is skipped.
ParamFile readParamFile(const QByteArray &content);

} // namespace protocol

#endif
