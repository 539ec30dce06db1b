// SPDX-License-Identifier: MIT
#ifndef CELLS_H
#define CELLS_H

#include <QString>
#include <QtGlobal>

#include <optional>

// Decisions about parameter cells that need neither a socket nor a widget.
namespace protocol {

/// The supply's parameter cells, numbered 0 to lastCell.
inline constexpr int cellCount = 31;
inline constexpr int lastCell = cellCount - 1;

/// The cell that holds the supply's identification text.
inline constexpr int identificationCell = 27;

/// The cells anyone may edit and write while connected, locked or not.
extern const qint32 MEM_FREE_CELLS[6];

/// True when the cell is one of MEM_FREE_CELLS.
bool isFreeCell(int cell);

/// What a cell command's reply amounts to.
struct CellReply {
    enum Outcome { Value, NoReply, Refused };
    Outcome outcome = NoReply;
    QString value;
};

/// Reads a collected reply to a cell write: its value is the text before the
/// first CR; a value that isRefusal() is a refusal, and a reply without a CR is no reply.
CellReply cellReply(const QString &reply);

/// Reads a collected reply to a cell read as cellReply does, except that only
/// a value that is refusalText exactly is a refusal: a cell may well hold text
/// with those letters.
CellReply cellReadReply(const QString &reply);

/// True when the text can travel as one command argument: no CR, LF or NUL.
bool isSendable(const QString &text);

/// Why a write run may not start, from the last status word read on the present link (none
/// before the first is read): a word with bit 0 set says the output is on, and no word says
/// nothing yet, or, when statusUnreadable says the link's status replies could not be read,
/// that the output state is unknown. Null when a word shows the output off and the run may
/// start.
const char *writeRunRefusal(std::optional<int> linkStatusWord, bool statusUnreadable);

} // namespace protocol

#endif
