// SPDX-License-Identifier: MIT
// Reply fields, the NUL cut, and the decimal and port texts: every reply and
// every typed number passes through these before anything is shown or sent.
#include "fuzzcheck.h"
#include "protocol/replyfields.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzcheck::bytes(data, size);

    const QString latin1 = protocol::latin1UpToNul(input);
    const int nul = input.indexOf('\0');
    FUZZ_CHECK(latin1.size() == (nul < 0 ? input.size() : nul), input);
    FUZZ_CHECK(!latin1.contains(QChar(0)), input);
    FUZZ_CHECK(latin1.toLatin1() == input.left(latin1.size()), input);

    const QString utf8 = protocol::utf8UpToNul(input);
    FUZZ_CHECK(!utf8.contains(QChar(0)), input);

    // The fields joined again at ":" give the reply back, and the one past the
    // last is empty.
    const int count = latin1.count(QLatin1Char(':')) + 1;
    QStringList fields;
    for (int n = 0; n < count; ++n) {
        const QString piece = protocol::field(latin1, n);
        FUZZ_CHECK(!piece.contains(QLatin1Char(':')), latin1);
        fields << piece;
    }
    FUZZ_CHECK(fields.join(QLatin1Char(':')) == latin1, latin1);
    FUZZ_CHECK(protocol::field(latin1, count).isEmpty(), latin1);

    const int decimal = protocol::decimalOrZero(latin1);
    FUZZ_CHECK(protocol::decimalOrZero(QString::number(decimal)) == decimal, latin1);

    quint16 port = 0;
    if (protocol::parsePort(latin1, &port)) {
        FUZZ_CHECK(port >= 1, latin1);
        FUZZ_CHECK(QString::number(port) == QString::number(latin1.trimmed().toInt()), latin1);
    }
    return 0;
}
