// SPDX-License-Identifier: MIT
// A cell command's reply as the panel collects it (UTF-8 up to a NUL): the
// value never holds the CR, a refusal is recognised, and an incomplete reply
// is never taken for a value; a read is refused only by a value of exactly NAK.
#include "fuzzcheck.h"
#include "protocol/cells.h"
#include "protocol/replyfields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString reply = protocol::utf8UpToNul(fuzzcheck::bytes(data, size));
    const protocol::CellReply answer = protocol::cellReply(reply);

    FUZZ_CHECK(!answer.value.contains(QLatin1Char('\r')), reply);
    FUZZ_CHECK(reply.startsWith(answer.value), reply);
    const bool complete = reply.contains(QLatin1Char('\r'));
    const bool refused = answer.value.contains(QLatin1String("NAK"));
    if (complete)
        FUZZ_CHECK(answer.value == reply.left(reply.indexOf(QLatin1Char('\r'))), reply);
    switch (answer.outcome) {
    case protocol::CellReply::Value:
        FUZZ_CHECK(complete && !refused, reply);
        break;
    case protocol::CellReply::Refused:
        FUZZ_CHECK(refused, reply);
        break;
    case protocol::CellReply::NoReply:
        FUZZ_CHECK(!complete && !refused, reply);
        break;
    }

    // A read is refused only by a value of exactly NAK; anything else reads as a write reply does.
    const protocol::CellReply read = protocol::cellReadReply(reply);
    FUZZ_CHECK(read.value == answer.value, reply);
    if (answer.value == QLatin1String("NAK"))
        FUZZ_CHECK(read.outcome == protocol::CellReply::Refused, reply);
    else if (answer.outcome == protocol::CellReply::Refused)
        FUZZ_CHECK(read.outcome ==
                       (complete ? protocol::CellReply::Value : protocol::CellReply::NoReply),
                   reply);
    else
        FUZZ_CHECK(read.outcome == answer.outcome, reply);

    // A value may go back to the supply only when it is one line.
    const bool oneLine = !reply.contains(QLatin1Char('\r')) && !reply.contains(QLatin1Char('\n')) &&
                         !reply.contains(QChar(0));
    FUZZ_CHECK(protocol::isSendable(reply) == oneLine, reply);
    return 0;
}
