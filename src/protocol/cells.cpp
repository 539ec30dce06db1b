// SPDX-License-Identifier: MIT
#include "protocol/cells.h"

#include "protocol/replyfields.h"

#include <algorithm>
#include <iterator>

namespace protocol {

// Decides what may be done with parameter cells and what their replies mean, working only on
// values passed in and keeping no state between calls.
const qint32 MEM_FREE_CELLS[6] = {13, 14, 15, 27, 29, 30};

bool isFreeCell(int cell)
{
    return std::find(std::begin(MEM_FREE_CELLS), std::end(MEM_FREE_CELLS), cell) !=
           std::end(MEM_FREE_CELLS);
}

namespace {

CellReply parseCellReply(const QString &reply, bool refusedAnywhere)
{
    const int cr = reply.indexOf(QLatin1Char('\r'));
    CellReply result;
    result.value = cr < 0 ? reply : reply.left(cr);
    if (refusedAnywhere ? isRefusal(result.value) : result.value == QLatin1String(refusalText))
        result.outcome = CellReply::Refused;
    else if (cr < 0)
        result.outcome = CellReply::NoReply;
    else
        result.outcome = CellReply::Value;
    return result;
}

} // namespace

CellReply cellReply(const QString &reply)
{
    return parseCellReply(reply, true);
}

CellReply cellReadReply(const QString &reply)
{
    return parseCellReply(reply, false);
}

bool isSendable(const QString &text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) &&
           !text.contains(QChar(0));
}

const char *writeRunRefusal(std::optional<int> linkStatusWord, bool statusUnreadable)
{
    if (!linkStatusWord && statusUnreadable)
        return QT_TRANSLATE_NOOP("VisualPolvane", "The supply's status word cannot be read, so "
                                                  "the output state is unknown.");
    if (!linkStatusWord)
        return QT_TRANSLATE_NOOP("VisualPolvane",
                                 "The output state has not been read yet: try again in a moment.");
    if (*linkStatusWord & 1)
        return QT_TRANSLATE_NOOP("VisualPolvane",
                                 "Power Supply is ON, Switch OFF before write to Mem.");
    return nullptr;
}

} // namespace protocol
