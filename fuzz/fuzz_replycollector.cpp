// SPDX-License-Identifier: MIT
// The reply collector fed a supply's bytes in pieces: it never keeps more than
// its bound, its kept reply never starts with another command's line, and a
// reply it calls complete holds a CR.
#include "fuzzcheck.h"
#include "protocol/linkrules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the command, the second the size of each piece.
    const char *const commands[] = {"MRP\r\n", "MST\r\n", "MRG:27\r\n", "MRSR\r\n", "TEST\r\n"};
    const QByteArray command(commands[data[0] % 5]);
    const int piece = 1 + data[1] % 64;
    const QByteArray input = fuzzcheck::bytes(data + 2, size - 2);

    protocol::ReplyCollector reply(command);
    for (int at = 0; at < input.size() && !reply.complete(); at += piece)
        reply.add(input.mid(at, piece));

    const QString shown = QString::fromLatin1(input);
    FUZZ_CHECK(reply.bytes().size() <= protocol::replyLimit, shown);
    FUZZ_CHECK(reply.complete() == reply.bytes().contains('\r'), shown);
    if (reply.overflowed())
        FUZZ_CHECK(reply.bytes().size() == protocol::replyLimit, shown);
    const int end = reply.bytes().indexOf('\r');
    if (end >= 0)
        FUZZ_CHECK(!protocol::isStaleReply(reply.bytes().left(end), command), shown);
    return 0;
}
