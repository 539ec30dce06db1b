// SPDX-License-Identifier: MIT
// The link engine's exchange state machine driven by a fuzzed script of
// supply events: commands asked, answered late or never or with noise or a
// flood in place of the answer, answers delivered in pieces, time passing and
// closes. A supply answers each command once, in order, and keys its answers:
// what comes before the first ":" is the command's keyword, with or without
// "#"; the link has seen the test command's answer on each connection. The oracle knows which
// command each exchange asked, and every answer carries a value of its own
// command alone: no exchange ever returns another reading's value, or another
// cell's, as its own; every reply stays within its bound; the machine always
// ends each exchange within its waits.
#include "engine/exchangemachine.h"
#include "fuzzcheck.h"
#include "protocol/commands.h"
#include "protocol/readings.h"

#include <QList>

namespace {

// The supply's answer line to each command, keyed as the supply keys it.
QByteArray answerBody(const QByteArray &command)
{
    const QByteArray keyword = protocol::keywordOf(command);
    if (keyword == "MRI")
        return "MRI:1.5000";
    if (keyword == "MRV")
        return "MRV:12.345 V";
    if (keyword == "MST")
        return "MST:0003";
    if (keyword == "MRP")
        return "MRP:48.00";
    if (keyword == "MRT")
        return "MRT:31.00";
    if (keyword == "MRTS")
        return "MRTS:32.00";
    if (keyword == "MRSR")
        return "#MRSR:10.0";
    if (keyword == "MON")
        return "MON:OK";
    if (keyword == "TEST")
        return "TEST:OK";
    // A cell's value names its cell, in digits no noise line holds.
    const QByteArray cell = command.mid(4, command.indexOf('\r') - 4);
    return "C" + cell + "V" + QByteArray::number(cell.toInt() * 7 + 100);
}

double ownValue(protocol::Reading reading)
{
    switch (reading) {
    case protocol::Reading::Current:
        return 1.5;
    case protocol::Reading::Voltage:
        return 12.345;
    case protocol::Reading::Status:
        return 3;
    case protocol::Reading::DcLink:
        return 48.0;
    case protocol::Reading::MosfetTemp:
        return 31.0;
    case protocol::Reading::ShuntTemp:
        return 32.0;
    }
    return -1;
}

// Noise holds no digit, no hexadecimal letter and nothing that reads as a
// number, so it can never forge a value.
const char noiseAlphabet[] = {'x', 'X', '#', ':', ' ', '\n', '\0', 'M', 'R', 'S', 'T', 'z', '-'};

struct Script {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // FUZZ_TRACE=1 prints each event, to read a finding.
    static const bool trace = qEnvironmentVariableIsSet("FUZZ_TRACE");
    Script script{data, size};
    const int answerWait = 10 + script.next() % 100;
    engine::ExchangeMachine machine(answerWait);
    machine.reset();
    qint64 now = 0;

    QList<QByteArray> unanswered; // asked, not yet answered, oldest first
    QByteArray outbox;            // what the supply has sent and the link not yet read
    QByteArray asked;             // the command the present exchange is for
    engine::Kind askedKind = engine::Kind::Reading;
    qint64 begun = 0;

    const auto shown = [&] { return QString::fromLatin1(fuzzcheck::bytes(data, size).toHex()); };

    const auto check = [&] {
        const QByteArray wire = machine.takeSend();
        if (!wire.isEmpty()) {
            unanswered.append(wire);
            if (trace)
                std::fprintf(stderr, "  sent %s\n", fuzzcheck::printable(wire).constData());
        }
        if (!machine.done())
            return;
        const engine::Reply reply = machine.takeReply();
        if (trace)
            std::fprintf(stderr, "  reply to %s: [%s] complete %d trusted %d\n",
                         fuzzcheck::printable(asked).constData(),
                         fuzzcheck::printable(reply.bytes.left(60)).constData(), reply.complete,
                         reply.trusted);
        FUZZ_CHECK(reply.bytes.size() <= protocol::replyLimit, shown());
        FUZZ_CHECK(reply.complete == reply.bytes.contains('\r'), shown());
        // 20 answer waits, a late line (at most 1 s) and a keyed check before it.
        FUZZ_CHECK(now - begun <= 2 * (protocol::lateLineBoundMs + 20 * answerWait) + 1, shown());
        if (!reply.usable())
            return;
        if (askedKind == engine::Kind::Reading) {
            for (int i = 0; i < protocol::readingCount; ++i) {
                const protocol::ReadingRow &row = protocol::readingRows()[i];
                if (asked != row.command)
                    continue;
                const std::optional<double> value =
                    row.value(protocol::completeReplyText(reply.bytes));
                if (value)
                    FUZZ_CHECK(qAbs(*value - ownValue(row.reading)) < 1e-9, shown());
            }
        } else if (askedKind == engine::Kind::Unkeyed) {
            // A trusted cell reply with digits is its own cell's value.
            const QByteArray line = reply.bytes.left(reply.bytes.indexOf('\r'));
            bool digits = false;
            for (const char c : line)
                digits = digits || (c >= '0' && c <= '9');
            if (digits)
                FUZZ_CHECK(line == answerBody(asked), shown());
        }
    };

    // The link has seen the supply key its replies: the test command's answer.
    machine.probed("TEST:OK\r");

    const char *const readings[] = {protocol::read_c,        protocol::read_volt,
                                    protocol::read_status,   protocol::read_dc_link,
                                    protocol::read_Mos_temp, protocol::read_Shunt_temp};
    int steps = 0;
    while (script.more() && ++steps < 2000) {
        const uint8_t op = script.next();
        if (trace)
            std::fprintf(stderr, "t=%lld op %d phase %d outbox [%s] unanswered %d\n", now, op % 8,
                         int(machine.phase()), fuzzcheck::printable(outbox.left(60)).constData(),
                         int(unanswered.size()));
        switch (op % 8) {
        case 0: { // the link starts an exchange
            if (machine.phase() != engine::ExchangeMachine::Phase::Idle)
                break;
            const uint8_t pick = script.next() % 9;
            if (pick < 6) {
                asked = readings[pick];
                askedKind = engine::Kind::Reading;
            } else if (pick == 6) {
                asked = protocol::on;
                askedKind = engine::Kind::Command;
            } else {
                asked = QByteArray(protocol::read_mem_n) + QByteArray::number(script.next() % 31) +
                        protocol::ender;
                askedKind = engine::Kind::Unkeyed;
            }
            begun = now;
            machine.begin(asked, askedKind, now);
            check();
            break;
        }
        case 1: { // the supply answers its oldest command, keyed one way or another
            if (unanswered.isEmpty())
                break;
            const uint8_t form = script.next();
            QByteArray line = answerBody(unanswered.takeFirst());
            if ((form & 1) && !line.startsWith('#') && !line.startsWith('C'))
                line.prepend('#');
            if (form & 2)
                line.prepend('\n');
            line += (form & 4) ? "\r\n" : "\r";
            outbox += line;
            break;
        }
        case 2: // the supply never answers its oldest command
            if (!unanswered.isEmpty())
                unanswered.removeFirst();
            break;
        case 3: { // bytes reach the link
            const int count = 1 + script.next() % 64;
            const QByteArray chunk = outbox.left(count);
            outbox.remove(0, chunk.size());
            machine.bytes(chunk, now);
            check();
            break;
        }
        case 4: { // the supply answers its oldest command with a noise line
            if (unanswered.isEmpty())
                break;
            unanswered.removeFirst();
            QByteArray noise;
            const int length = script.next() % 24;
            for (int i = 0; i < length; ++i)
                noise += noiseAlphabet[script.next() % sizeof(noiseAlphabet)];
            outbox += noise.replace('\r', 'x') + '\r';
            break;
        }
        case 5: { // time passes, and the machine's waits end when due
            const qint64 until = now + 4 * qint64(script.next());
            while (machine.deadline() >= 0 && machine.deadline() <= until) {
                now = qMax(now, machine.deadline());
                machine.timeout(now);
                check();
            }
            now = until;
            break;
        }
        case 6: // the link closes, and a new one opens
            machine.closed(now);
            check();
            machine.reset();
            machine.probed("TEST:OK\r");
            unanswered.clear();
            outbox.clear();
            break;
        case 7: { // the supply answers its oldest command with a flood without CR
            if (unanswered.isEmpty())
                break;
            unanswered.removeFirst();
            const int count = 1 + script.next() * 32;
            outbox += QByteArray(count, 'x');
            break;
        }
        }
        // Every wait ends by itself: the machine never waits without a deadline.
        if (machine.phase() != engine::ExchangeMachine::Phase::Idle)
            FUZZ_CHECK(machine.deadline() >= now || machine.done(), shown());
    }
    // Left alone, a running exchange ends within its bound.
    while (machine.deadline() >= 0) {
        now = qMax(now, machine.deadline());
        machine.timeout(now);
        check();
    }
    FUZZ_CHECK(machine.phase() == engine::ExchangeMachine::Phase::Idle, shown());
    return 0;
}
