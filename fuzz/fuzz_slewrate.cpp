// SPDX-License-Identifier: MIT
// The slew-rate reply: only a reply that begins with "#MRSR:" and carries a
// number may change the slew rate shown.
#include "fuzzcheck.h"
#include "protocol/replyfields.h"
#include "protocol/setpoint.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString reply = protocol::utf8UpToNul(fuzzcheck::bytes(data, size));
    const std::optional<double> rate = protocol::slewRateFromReply(reply);
    const QString text = reply.trimmed();
    if (!text.startsWith(QLatin1String("#MRSR:")))
        FUZZ_CHECK(!rate, reply);
    if (!rate)
        return 0;
    // A value that is no number at all must not reach the spin box, which would
    // clamp it to a bound and send that back on the next set.
    FUZZ_CHECK(std::isfinite(*rate), reply);
    FUZZ_CHECK(*rate == protocol::field(text, 1).toDouble(), reply);
    // The value goes back out with one decimal; that text reads as a number again.
    bool ok = false;
    protocol::slewRateText(*rate).toDouble(&ok);
    FUZZ_CHECK(ok, reply);
    return 0;
}
