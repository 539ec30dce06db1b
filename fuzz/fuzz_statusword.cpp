// SPDX-License-Identifier: MIT
// The status word read from a reply, and the display decided from any word:
// one output text, one fault text, and a message exactly when a fault shows.
#include "fuzzcheck.h"
#include "protocol/readingformat.h"
#include "protocol/replyfields.h"
#include "protocol/statusword.h"

#include <cstring>

namespace {

void checkDisplay(int word, const QString &shown)
{
    const protocol::StatusDisplay display = protocol::statusDisplay(word);
    const bool on = word & 0x01;
    FUZZ_CHECK(display.outputText == QLatin1String(on ? "ON" : "OFF"), shown);
    FUZZ_CHECK(display.outputTint == (on ? protocol::Tint::On : protocol::Tint::Neutral), shown);

    // The first set bit in the order of urgency decides the fault text.
    static const struct {
        int mask;
        const char *text;
    } order[] = {{0x04, "V DC"}, {0x08, "Temp"},    {0x10, "Temp"},   {0x20, "Load"},
                 {0x40, "OVC"},  {0x80, "CrowBar"}, {0x02, "DC Bulk"}};
    const char *expected = "No";
    for (const auto &row : order) {
        if (word & row.mask) {
            expected = row.text;
            break;
        }
    }
    FUZZ_CHECK(display.faultText == QLatin1String(expected), shown);
    const bool quiet = std::strcmp(expected, "No") == 0;
    FUZZ_CHECK(display.measurementsNeutral == quiet, shown);
    FUZZ_CHECK((display.message == nullptr) == quiet, shown);
    if (quiet)
        FUZZ_CHECK(display.faultTint == protocol::Tint::Neutral, shown);
    if (word & 0x04)
        FUZZ_CHECK(display.faultyMeasurement == protocol::Measurement::DcLink, shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzcheck::bytes(data, size);
    const QString reply = protocol::latin1UpToNul(input);

    const std::optional<int> word = protocol::statusWordFromReply(reply);
    bool ok = false;
    const int reference = protocol::field(reply, 1).toInt(&ok, 16);
    FUZZ_CHECK(word.has_value() == ok && (!ok || *word == reference), reply);
    if (word)
        checkDisplay(*word, reply);

    // The display rule also holds for words no reply could carry.
    if (size >= 4) {
        qint32 raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        checkDisplay(raw, reply);
    }
    return 0;
}
