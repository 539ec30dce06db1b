// SPDX-License-Identifier: MIT
// The link engine's exchange state machine driven by a fuzzed script of
// supply events: commands asked, answered late or never or with noise or a
// flood in place of the answer, answers delivered in pieces, time passing and
// closes. A supply answers each command once, in order, and keys its answers:
// what comes before the first ":" is the command's keyword, with or without
// "#"; the link has seen the test command's answer on each connection, and
// is reopened whenever the machine's verdict says so, as Link does.
//
// Every answer is stamped: its value names its command and the number of the
// command line it answers, so a stale, shifted or other command's value
// cannot pass for the right one. The oracle knows which command line each
// exchange sent and asserts both ways:
// - every reading or unkeyed reply delivered (usable) that holds a value is
//   the supply's answer to that very line;
// - every answer that is on time is delivered. An answer is on time when it
//   is whole and well-formed and every byte of it reaches the link while the
//   link collects the reply to its very command line. When, since the link
//   opened, no noise nor flood came and every answer that came was on time,
//   nothing was on its way when the exchange began, and the supply answered
//   each command line of the exchange on time, the reply is usable and is
//   that answer. Answers the supply never gave may leave lines owed that the
//   link cannot settle: a reading's own command, or for an unkeyed command
//   the check's, never answered since the link opened, lifts the rule.
// Besides, every reply stays within its bound and the machine ends each
// exchange within its waits.
#include "engine/exchangemachine.h"
#include "fuzzcheck.h"
#include "protocol/commands.h"

#include <QList>

namespace {

// The supply's answer to the n-th command line, keyed as the supply keys it.
// The stamp n/10000 stays below the gap between two commands' values.
QByteArray answerBody(const QByteArray &command, int n)
{
    const QByteArray keyword = protocol::keywordOf(command);
    const QByteArray stamp = QByteArray::number(n).rightJustified(4, '0');
    if (keyword == "MRI")
        return "MRI:1." + stamp;
    if (keyword == "MRV")
        return "MRV:12." + stamp + " V";
    if (keyword == "MST")
        return "MST:" + QByteArray::number(n, 16).rightJustified(4, '0').toUpper();
    if (keyword == "MRP")
        return "MRP:48." + stamp;
    if (keyword == "MRT")
        return "MRT:31." + stamp;
    if (keyword == "MRTS")
        return "MRTS:32." + stamp;
    if (keyword == "MRSR")
        return "#MRSR:10." + stamp;
    if (keyword == "MVER")
        return "MVER:K71:" + stamp;
    if (keyword == "MON")
        return "MON:OK " + stamp;
    // A cell's value names its cell and the line.
    const QByteArray cell = command.mid(4, command.indexOf('\r') - 4);
    return "C" + cell + "V" + stamp;
}

// What a reply holds of its line: from its first byte that is neither CR nor
// LF, without a "#", up to its CR.
QByteArray lineOf(const QByteArray &bytes)
{
    const int end = bytes.indexOf('\r');
    QByteArray line = end < 0 ? bytes : bytes.left(end);
    while (line.startsWith('\n') || line.startsWith('\r'))
        line.remove(0, 1);
    if (line.startsWith('#'))
        line.remove(0, 1);
    return line;
}

bool hasDigit(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (c >= '0' && c <= '9')
            return true;
    }
    return false;
}

// Noise holds no digit, so it can never forge a value, and no letters that
// spell a command the link sends, so it never forges the key a check relies
// on; it can name one the link never sends (MOFF), a stale key.
const char noiseAlphabet[] = {'x', 'X', '#', ':', ' ', '\n', '\0', 'M', 'O', 'F', 'z', '-'};

struct Script {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

// A command line the link sent and the supply has not answered yet.
struct Asked {
    QByteArray command;
    int number;
};

// Where the supply's whole answer to a command line lies in all it sent.
struct Answered {
    int number;
    qint64 from;
    qint64 to;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // FUZZ_TRACE=1 prints each event, to read a finding.
    static const bool trace = qEnvironmentVariableIsSet("FUZZ_TRACE");
    Script script{data, size};
    const int answerWait = 10 + script.next() % 100;
    engine::ExchangeMachine machine(answerWait);
    // The longest exchange: the last one's late line, each keyed check with
    // its own late line, then the command (a reading's waits outlast an
    // unkeyed command's).
    const qint64 readingMs = qint64(engine::ExchangeMachine::readingWaits) * answerWait;
    const qint64 boundMs =
        protocol::lateLineBoundMs +
        protocol::LinkHealth::trustChecks * (readingMs + protocol::lateLineBoundMs) + readingMs;
    qint64 now = 0;

    QList<Asked> unanswered; // asked, not yet answered, oldest first
    QByteArray outbox;       // what the supply has sent and the link not yet read
    qint64 sentBytes = 0;    // all the supply ever sent, and all the link read
    qint64 readBytes = 0;
    int lines = 0; // command lines sent, for the stamps

    // The present exchange.
    QByteArray asked;
    engine::Kind askedKind = engine::Kind::Reading;
    qint64 begun = 0;
    int ownNumber = -1;     // the number of its own command line, once sent
    QByteArray ownAnswer;   // the supply's whole answer to it, once sent
    qint64 ownTo = -1;      // where that answer ends in what the supply sent
    bool ownLate = false;   // a byte of it reached the link while not collecting it
    bool onTimeDue = false; // nothing was on its way when the exchange began
    // Since the link opened: noise, a flood or an answer not on time came;
    // the keywords of the commands never answered.
    bool murky = false;
    QList<QByteArray> lost;
    QList<Answered> unread;    // the whole answers not yet read, oldest first
    int collectingNumber = -1; // the command line whose reply is being collected

    const auto shown = [&] { return QString::fromLatin1(fuzzcheck::bytes(data, size).toHex()); };

    const auto open = [&] {
        machine.reset();
        // The link has seen the supply key its replies: the test command's answer.
        machine.probed("TEST:OK\r");
        unanswered.clear();
        // What the old connection still held never reaches the new one.
        sentBytes -= outbox.size();
        outbox.clear();
        ownTo = -1;
        murky = false;
        lost.clear();
        unread.clear();
        collectingNumber = -1;
    };

    const auto check = [&] {
        const QByteArray wire = machine.takeSend();
        if (!wire.isEmpty()) {
            unanswered.append(Asked{wire, ++lines});
            collectingNumber = lines;
            if (wire == asked && ownNumber < 0)
                ownNumber = lines;
            if (trace)
                std::fprintf(stderr, "  sent %d %s\n", lines,
                             fuzzcheck::printable(wire).constData());
        }
        if (!machine.done())
            return;
        const engine::Reply reply = machine.takeReply();
        if (trace)
            std::fprintf(stderr, "  reply to %d %s: [%s] complete %d trusted %d\n", ownNumber,
                         fuzzcheck::printable(asked).constData(),
                         fuzzcheck::printable(reply.bytes.left(60)).constData(), reply.complete,
                         reply.trusted);
        FUZZ_CHECK(reply.bytes.size() <= protocol::replyLimit, shown());
        FUZZ_CHECK(reply.complete == reply.bytes.contains('\r'), shown());
        FUZZ_CHECK(now - begun <= boundMs, shown());
        const QByteArray own = ownNumber < 0 ? QByteArray() : answerBody(asked, ownNumber);
        const bool delivered = reply.usable() && lineOf(reply.bytes) == lineOf(own);
        if (reply.usable() && askedKind != engine::Kind::Command && hasDigit(reply.bytes))
            FUZZ_CHECK(delivered, shown());
        collectingNumber = -1;
        const QByteArray ownKey = protocol::keywordOf(asked);
        const bool settleable =
            askedKind == engine::Kind::Unkeyed ? !lost.contains("MRSR") : !lost.contains(ownKey);
        const bool onTime =
            onTimeDue && !murky && settleable && ownTo >= 0 && ownTo <= readBytes && !ownLate;
        if (onTime)
            FUZZ_CHECK(delivered, shown());
        if (machine.lossVerdict() != engine::Trouble::None) {
            if (trace)
                std::fprintf(stderr, "  link reopened: %s\n",
                             engine::troubleText(machine.lossVerdict()).toLatin1().constData());
            open();
        }
    };

    open();

    const char *const readings[] = {protocol::read_c,        protocol::read_volt,
                                    protocol::read_status,   protocol::read_dc_link,
                                    protocol::read_Mos_temp, protocol::read_Shunt_temp};
    int steps = 0;
    while (script.more() && ++steps < 2000) {
        const uint8_t op = script.next();
        if (trace)
            std::fprintf(stderr, "t=%lld op %d phase %d outbox [%s] unanswered %d owed %d\n", now,
                         op % 8, int(machine.phase()),
                         fuzzcheck::printable(outbox.left(60)).constData(), int(unanswered.size()),
                         int(machine.health().overdueCommands().size()));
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
            ownNumber = -1;
            ownTo = -1;
            ownLate = false;
            // Nothing is on its way but the LF of the last CR LF.
            onTimeDue = unanswered.isEmpty() && (outbox.isEmpty() || outbox == "\n");
            machine.begin(asked, askedKind, now);
            check();
            break;
        }
        case 1: { // the supply answers its oldest command, keyed one way or another
            if (unanswered.isEmpty())
                break;
            const uint8_t form = script.next();
            const Asked oldest = unanswered.takeFirst();
            QByteArray line = answerBody(oldest.command, oldest.number);
            if ((form & 1) && !line.startsWith('#') && !line.startsWith('C'))
                line.prepend('#');
            if (form & 2)
                line.prepend('\n');
            line += (form & 4) ? "\r\n" : "\r";
            unread.append(Answered{oldest.number, sentBytes, sentBytes + line.indexOf('\r') + 1});
            if (oldest.number == ownNumber)
                ownTo = unread.last().to;
            outbox += line;
            sentBytes += line.size();
            break;
        }
        case 2: // the supply never answers its oldest command
            if (!unanswered.isEmpty())
                lost.append(protocol::keywordOf(unanswered.takeFirst().command));
            break;
        case 3: { // bytes reach the link
            const int count = 1 + script.next() % 64;
            const QByteArray chunk = outbox.left(count);
            outbox.remove(0, chunk.size());
            const int collecting =
                machine.phase() == engine::ExchangeMachine::Phase::Collecting && !machine.done()
                    ? collectingNumber
                    : -1;
            for (const Answered &answer : unread) {
                if (answer.from < readBytes + chunk.size() && answer.to > readBytes &&
                    answer.number != collecting) {
                    murky = true;
                    if (answer.number == ownNumber)
                        ownLate = true;
                }
            }
            readBytes += chunk.size();
            while (!unread.isEmpty() && unread.first().to <= readBytes)
                unread.removeFirst();
            machine.bytes(chunk, now);
            check();
            break;
        }
        case 4: { // the supply answers its oldest command with a noise line
            if (unanswered.isEmpty())
                break;
            unanswered.removeFirst();
            murky = true;
            QByteArray noise;
            const int length = script.next() % 24;
            for (int i = 0; i < length; ++i)
                noise += noiseAlphabet[script.next() % sizeof(noiseAlphabet)];
            outbox += noise.replace('\r', 'x') + '\r';
            sentBytes += noise.size() + 1;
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
            open();
            break;
        case 7: { // the supply answers its oldest command with a flood without CR
            if (unanswered.isEmpty())
                break;
            unanswered.removeFirst();
            murky = true;
            const int count = 1 + script.next() * 32;
            outbox += QByteArray(count, 'x');
            sentBytes += count;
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
