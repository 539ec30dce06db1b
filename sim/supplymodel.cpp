// SPDX-License-Identifier: MIT
#include "supplymodel.h"

#include <QHostAddress>
#include <QRandomGenerator>

#include <cmath>

namespace sim {

namespace {

// The load the supply drives, and what the wiring adds on top of it.
constexpr double loadOhms = 0.25;
constexpr double leadDropVolts = 0.03;
constexpr double nominalDcLink = 48.0;
// At 10 A the link sags by 0.2 V, from 48.0 to 47.8 V before variation.
constexpr double dcLinkSagPerAmp = 0.02;
constexpr double ambient = 25.0;
// Steady temperature rise per square ampere and the lag towards it.
constexpr double mosfetRisePerA2 = 0.1;
// After one time constant about 63% of the way to the steady temperature is covered.
constexpr double mosfetTauSeconds = 8.0;
constexpr double shuntRisePerA2 = 0.07;
constexpr double shuntTauSeconds = 15.0;
// Flags in the low byte of the status word, the part that stampedStatusWord() keeps.
constexpr int bitOutputOn = 0x01;
constexpr int bitMosfetOverTemp = 0x08;
constexpr int bitShuntOverTemp = 0x10;
constexpr int floodDefaultBytes = 64 * 1024;
constexpr int longLineDefaultBytes = 1024 * 1024;
constexpr int splitDefaultMs = 30;

// Starts with the colon because it is appended to the keyword, as in "MON:OK\r"; NAK and ERR go
// out without a keyword.
const QByteArray ok = QByteArrayLiteral(":OK\r");
const QByteArray nak = QByteArrayLiteral("NAK\r");
const QByteArray err = QByteArrayLiteral("ERR\r");
// checkPassword() refuses this text even if it equals the configured password, so sending it locks
// the cells in every case.
const QString relockDummy = QStringLiteral("Wuxol");

// Fixed notation without a minus sign on a value that prints as zero.
QByteArray fixed(double value, int decimals)
{
    QByteArray text = QByteArray::number(value, 'f', decimals);
    // A printed zero has only '0' besides its sign and point: "-0.0000" has 7 characters and 5
    // zeros, so the sign goes, while "-0.0010" has 4 and keeps it. The count assumes a decimal
    // point, so decimals must be at least 1.
    if (text.startsWith('-') && text.count('0') == text.size() - 2)
        text.remove(0, 1);
    return text;
}

bool parseNumber(const QString &text, double *value)
{
    bool valid = false;
    *value = text.trimmed().toDouble(&valid);
    return valid && std::isfinite(*value);
}

// The part of a reply before its CR, where a fault may cut or insert bytes.
int bodyLength(const QByteArray &reply)
{
    // Without a CR the whole reply counts as body.
    const int cr = reply.indexOf('\r');
    return cr < 0 ? reply.size() : cr;
}

} // namespace

// Removes at most one LF and then one CR, in that order, so "MON\r\n", "MON\n" and "MON\r" all
// become "MON".
QByteArray stripLineEnd(const QByteArray &item)
{
    QByteArray line = item;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

QByteArray commandKeyword(const QByteArray &command)
{
    const QByteArray line = stripLineEnd(command);
    const int colon = line.indexOf(':');
    return colon < 0 ? line : line.left(colon);
}

// Cells that writeCell() accepts without the password. setCell() does not ask, so direct callers
// bypass the lock.
bool isFreeCell(int number)
{
    return number == 13 || number == 14 || number == 15 || number == 27 || number == 29 ||
           number == 30;
}

// The position in the list is the cell number, so inserting an entry would shift all later cells.
// Cells 20 and 21 hold the over-temperature limits (85 and 70) and cell 30 the slew rate.
QStringList defaultCells()
{
    return {QStringLiteral("0.0"),         QStringLiteral("1.0"),
            QStringLiteral("0.0"),         QStringLiteral("0.0"),
            QStringLiteral("20.0"),        QStringLiteral("0.0"),
            QStringLiteral("1.0"),         QStringLiteral("0.0"),
            QStringLiteral("0.0"),         QStringLiteral("0.0"),
            QStringLiteral("1.0"),         QStringLiteral("0.0"),
            QStringLiteral("0.0"),         QStringLiteral("0.8"),
            QStringLiteral("0.05"),        QStringLiteral("0.0"),
            QStringLiteral("0"),           QStringLiteral("0"),
            QStringLiteral("10"),          QStringLiteral("100"),
            QStringLiteral("85"),          QStringLiteral("70"),
            QStringLiteral("PV2026-0042"), QStringLiteral("40.0"),
            QStringLiteral("0"),           QStringLiteral("0"),
            QStringLiteral("2026-11-02"),  QStringLiteral("POLVANE-SIM 20-10"),
            QStringLiteral("0"),           QStringLiteral("1"),
            QStringLiteral("10.0")};
}

// Each row gives keyword, base, step, period, decimals and unit. The table is static, so the
// pointers stampOf() hands out stay valid.
const QList<Stamp> &stamps()
{
    // Steps of a thousandth where faces show three decimals, of a tenth where
    // they show one; the ranges lie far apart from each other.
    static const QList<Stamp> table = {
        {"MRI", 3.0, 0.001, 1000, 4, ""}, {"MRV", 12.0, 0.001, 1000, 3, " V"},
        {"MRT", 20.0, 0.1, 50, 2, ""},    {"MRTS", 30.0, 0.1, 50, 2, ""},
        {"MRP", 40.0, 0.1, 50, 2, ""},
    };
    return table;
}

// Returns null for a keyword without a row. MST is one of these, as its number goes into the
// status word instead.
const Stamp *stampOf(const QByteArray &keyword)
{
    for (const Stamp &stamp : stamps()) {
        if (keyword == stamp.keyword)
            return &stamp;
    }
    return nullptr;
}

double stampedValue(const Stamp &stamp, qint64 sequence)
{
    // The modulo keeps a value in its own range: MRI number 1002 gives 3.0 + 0.001 * 2 = 3.002,
    // the same as number 2.
    return stamp.base + stamp.step * double(sequence % stamp.period);
}

int stampedStatusWord(int word, qint64 sequence)
{
    // The high byte runs from 1 to 255 and then repeats, so a stamped word never has 0 there. Word
    // 0x01 with sequence 2 becomes 0x0301.
    return (word & 0xFF) | int(sequence % 255 + 1) << 8;
}

QString stampedCell(int number, qint64 sequence)
{
    // Neither ':' nor '#', which would make it look keyed or marked.
    return QStringLiteral("cell %1 read %2").arg(number).arg(sequence);
}

bool isLoopbackAddress(const QString &text)
{
    // Only the full dotted form, so "127.1" or a host name never slips through.
    const QStringList parts = text.split(QLatin1Char('.'));
    // Fewer or more than four parts are refused before any number is parsed.
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        bool valid = false;
        const int byte = part.toInt(&valid);
        // The digit check turns down a leading sign or space, which toInt() alone would accept.
        if (!valid || part.isEmpty() || !part.at(0).isDigit() || byte < 0 || byte > 255)
            return false;
    }
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol &&
           (address.toIPv4Address() >> 24) == 127;
}

SupplyModel::SupplyModel(const QString &secret) : password(secret), cells(defaultCells())
{
    // Takes the ramp rate from the default text of cell 30, so both start out equal; the member's
    // initial value serves as the fallback.
    slew = cellNumber(30, slew);
}

QByteArray SupplyModel::answer(const QByteArray &command, qint64 *sequence)
{
    const QByteArray line = stripLineEnd(command);
    // Only the first colon separates, so "MWG:13:0.9" gives the keyword "MWG" and the argument
    // "13:0.9".
    const int colon = line.indexOf(':');
    const QByteArray keyword = colon < 0 ? line : line.left(colon);
    const QString argument = colon < 0 ? QString() : QString::fromUtf8(line.mid(colon + 1));
    // The number of earlier requests with this keyword, 0 for the first. It is read before the
    // reply is built, so a stamped reply and *sequence carry the same number.
    const qint64 count = counts.value(keyword);
    if (sequence)
        *sequence = count;
    // A refused command (NAK) still uses up a number; ERR does not.
    const QByteArray text = reply(keyword, argument, colon >= 0, count);
    // Unknown keywords are not counted, so junk on the line cannot grow the count.
    if (text != err)
        counts.insert(keyword, count + 1);
    return text;
}

// Builds the reply with the number the next request of this keyword would get, and leaves the
// count unchanged.
QByteArray SupplyModel::readingReply(const QByteArray &keyword) const
{
    return readingReply(keyword, counts.value(keyword));
}

QByteArray SupplyModel::readingReply(const QByteArray &keyword, qint64 sequence) const
{
    if (keyword == "MST") {
        // The word prints as at least four hex digits, so 0x09 becomes "MST:0009".
        const int word = stampingOn ? stampedStatusWord(statusWord(), sequence) : statusWord();
        return "MST:" + QByteArray::number(word, 16).toUpper().rightJustified(4, '0') + '\r';
    }
    // Stamped values take the place of the measured ones, so this must come before the plain
    // readings below.
    if (stampingOn) {
        if (const Stamp *stamp = stampOf(keyword))
            return keyword + ':' + fixed(stampedValue(*stamp, sequence), stamp->decimals) +
                   stamp->unit + '\r';
    }
    if (keyword == "MRI")
        return "MRI:" + fixed(measuredCurrent(), 4) + '\r';
    if (keyword == "MRV")
        return "MRV:" + fixed(outputVoltage(), 3) + " V\r";
    if (keyword == "MRT")
        return "MRT:" + fixed(mosfetTemp, 2) + '\r';
    if (keyword == "MRTS")
        return "MRTS:" + fixed(shuntTemp, 2) + '\r';
    if (keyword == "MRP")
        return "MRP:" + fixed(dcLinkVoltage(), 2) + '\r';
    // Empty means "not a reading"; reply() relies on this to go on to the other commands.
    return QByteArray();
}

QByteArray SupplyModel::reply(const QByteArray &keyword, const QString &argument, bool hasArgument,
                              qint64 sequence)
{
    if (keyword == "TEST")
        return "TEST" + ok;
    const QByteArray reading = readingReply(keyword, sequence);
    if (!reading.isEmpty())
        return reading;
    if (keyword == "MVER")
        return QByteArrayLiteral("MVER:K71:POLVANE-SIM 20-10:2.3:\r");
    if (keyword == "MON" || keyword == "MOFF") {
        // Only the output flag changes. The setpoint stays, and a running ramp goes on in step()
        // even while the output is off.
        output = keyword == "MON";
        return keyword + ok;
    }
    if (keyword == "MRESET") {
        // Clears the injected bits alone. The over-temperature bits are worked out anew in
        // statusWord() and stay set while the part is too hot.
        injectedFaults = 0;
        return keyword + ok;
    }
    if (keyword == "MWI")
        return hasArgument ? setCurrent(keyword, argument, false) : nak;
    if (keyword == "MRM")
        return hasArgument ? setCurrent(keyword, argument, true) : nak;
    if (keyword == "MWSR")
        return hasArgument ? setSlewRate(argument) : nak;
    // This reply carries a leading '#' of its own, which is why staleReply() checks for one before
    // adding it.
    if (keyword == "MRSR")
        return "#MRSR:" + fixed(slew, 1) + '\r';
    if (keyword == "MRG")
        return hasArgument ? readCell(argument, sequence) : nak;
    if (keyword == "MWG")
        return hasArgument ? writeCell(argument) : nak;
    if (keyword == "PASSWORD")
        return checkPassword(argument);
    // Reserved for unknown keywords, because answer() recognises them by this very text and leaves
    // them uncounted.
    return err;
}

QByteArray SupplyModel::setCurrent(const QByteArray &keyword, const QString &argument, bool ramp)
{
    // STOP is understood for MRM only and freezes the setpoint where the ramp has got to. For MWI
    // it fails to parse as a number and gets NAK.
    if (ramp && argument.trimmed() == QLatin1String("STOP")) {
        rampRunning = false;
        target = present;
        return keyword + ok;
    }
    double value = 0.0;
    if (!parseNumber(argument, &value))
        return nak;
    target = value;
    // MWI also ends a ramp in progress and jumps to the value at once, while MRM leaves the
    // movement to step().
    rampRunning = ramp;
    if (!ramp)
        present = value;
    return keyword + ok;
}

QByteArray SupplyModel::setSlewRate(const QString &argument)
{
    double value = 0.0;
    // step() takes the direction from the target, so the rate must not be negative. Zero is
    // accepted and holds a ramp where it is.
    if (!parseNumber(argument, &value) || value < 0.0)
        return nak;
    slew = value;
    // Keeps cell 30 equal to the rate, so "MRG:30" reads back what MWSR set; setCell() does the
    // same the other way round.
    cells[30] = argument.trimmed();
    return "MWSR" + ok;
}

QByteArray SupplyModel::readCell(const QString &argument, qint64 sequence) const
{
    bool valid = false;
    const int number = argument.trimmed().toInt(&valid);
    if (!valid || number < 0 || number >= cellCount)
        return nak;
    // The reply is the bare cell text without keyword or number, as in "10.0\r" for cell 30.
    return (stampingOn ? stampedCell(number, sequence) : cells.at(number)).toUtf8() + '\r';
}

QByteArray SupplyModel::writeCell(const QString &argument)
{
    const int colon = argument.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return nak;
    bool valid = false;
    const int number = argument.left(colon).trimmed().toInt(&valid);
    if (!valid || number < 0 || number >= cellCount)
        return nak;
    if (!isFreeCell(number) && !isUnlocked)
        return nak;
    // The value is everything after the second colon of the command, stored untrimmed, so it may
    // contain colons itself.
    setCell(number, argument.mid(colon + 1));
    return "MWG" + ok;
}

QByteArray SupplyModel::checkPassword(const QString &argument)
{
    // Assigned on every attempt, so a wrong password also locks a supply that was unlocked.
    isUnlocked = argument == password && argument != relockDummy;
    return isUnlocked ? "PASSWORD" + ok : nak;
}

void SupplyModel::setVariation(quint32 seed)
{
    variation = Variation(seed);
    // Both temperatures start at the new air temperature; heat built up before is dropped.
    mosfetTemp = shuntTemp = ambient + variation.ambientOffset();
}

void SupplyModel::step(double seconds)
{
    // Keeps a zero or backward time step from moving the ramp or the temperatures.
    if (seconds <= 0.0)
        return;
    variation.step(seconds);
    if (rampRunning) {
        const double room = target - present;
        const double reach = slew * seconds;
        // Lands exactly on the target instead of swinging around it. At 10 A/s and 0.1 s steps, a
        // ramp from 0 to 2.5 A goes 1.0, 2.0, 2.5 and ends.
        if (std::abs(room) <= reach) {
            present = target;
            rampRunning = false;
        } else {
            present += room > 0 ? reach : -reach;
        }
    }
    // Read after the ramp has moved, so the heating uses the current at the end of the step.
    const double current = measuredCurrent();
    const double air = ambient + variation.ambientOffset();
    const double mosfetSteady = air + mosfetRisePerA2 * current * current;
    const double shuntSteady = air + shuntRisePerA2 * current * current;
    // The exponential form cannot overshoot however long the step is. At 10 A in 25-degree air the
    // steady value is 35, and 8 s from cold gives about 31.3.
    mosfetTemp += (mosfetSteady - mosfetTemp) * (1.0 - std::exp(-seconds / mosfetTauSeconds));
    shuntTemp += (shuntSteady - shuntTemp) * (1.0 - std::exp(-seconds / shuntTauSeconds));
}

// Clears the output, the setpoint, the ramp and the unlock. Cells, slew rate, temperatures,
// injected faults and request counts carry over.
void SupplyModel::restart()
{
    output = false;
    present = 0.0;
    target = 0.0;
    rampRunning = false;
    isUnlocked = false;
}

int SupplyModel::statusWord() const
{
    int word = injectedFaults;
    if (output)
        word |= bitOutputOn;
    // The limit is read from its cell on each call, so a new cell value takes effect at once; text
    // that is no number falls back to 85.
    if (mosfetTemp > cellNumber(20, 85.0))
        word |= bitMosfetOverTemp;
    if (shuntTemp > cellNumber(21, 70.0))
        word |= bitShuntOverTemp;
    return word;
}

double SupplyModel::outputVoltage() const
{
    const double current = measuredCurrent();
    // Without current there is neither lead drop nor noise, so the reading is exactly zero.
    if (current == 0.0)
        return 0.0;
    // The lead drop follows the sign of the current: 4 A gives 1.03 V and -4 A gives -1.03 V,
    // before noise.
    return loadOhms * current + std::copysign(leadDropVolts, current) + variation.voltageNoise();
}

double SupplyModel::dcLinkVoltage() const
{
    return nominalDcLink + variation.dcLinkOffset() - dcLinkSagPerAmp * std::abs(measuredCurrent());
}

QString SupplyModel::cell(int number) const
{
    // A number out of range gives an empty string.
    return number >= 0 && number < cellCount ? cells.at(number) : QString();
}

void SupplyModel::setCell(int number, const QString &value)
{
    if (number < 0 || number >= cellCount)
        return;
    // The text is stored even if it is no usable rate; in cell 30 such text leaves the slew rate
    // as it was.
    cells[number] = value;
    double rate = 0.0;
    if (number == 30 && parseNumber(value, &rate) && rate >= 0.0)
        slew = rate;
}

// The number must be a valid index, since cells.at() does not tolerate any other.
double SupplyModel::cellNumber(int number, double fallback) const
{
    double value = 0.0;
    return parseNumber(cells.at(number), &value) ? value : fallback;
}

QByteArray otherReading(const QByteArray &keyword)
{
    // Each reading names the next one; anything else names the voltage.
    static const QByteArray cycle[] = {"MRI", "MRV", "MRP", "MRTS", "MRT", "MST"};
    const int count = int(sizeof(cycle) / sizeof(cycle[0]));
    for (int i = 0; i < count; ++i) {
        // The modulo wraps the last entry to the first, so MST names MRI, and a listed keyword
        // never names itself.
        if (cycle[i] == keyword)
            return cycle[(i + 1) % count];
    }
    return "MRV";
}

QByteArray staleReply(const QByteArray &reply, const QByteArray &otherReply, Fault fault)
{
    // A command that gets no answer must not get a stale one either.
    if (reply.isEmpty())
        return reply;
    const QByteArray marked = otherReply.startsWith('#') ? otherReply : '#' + otherReply;
    if (fault == Fault::StaleInstead)
        return marked;
    // The stale line keeps its own CR, so the receiver sees LF, the marked reply and then the
    // proper reply in one piece.
    if (fault == Fault::StaleAfterLf)
        return '\n' + marked + reply;
    return reply;
}

// Turns a reply into portions with delays plus flags for ending the connection; it sends nothing
// itself.
Delivery planDelivery(const QByteArray &reply, Fault fault, int parameter, QRandomGenerator *random)
{
    Delivery delivery;
    // An empty reply plans nothing at all, so the faults that drop the connection do not act on it
    // either.
    if (reply.isEmpty() || fault == Fault::Silent)
        return delivery;
    switch (fault) {
    // These go out whole and without delay as far as this plan is concerned; whatever else sets
    // them apart is not expressed here.
    case Fault::None:
    case Fault::Silent:
    case Fault::DelayedOnce:
    case Fault::RandomDelay:
    case Fault::Stream:
    case Fault::StaleAfterLf:
    case Fault::StaleInstead:
    case Fault::UnansweredMon:
    case Fault::CloseAfterStatus:
        delivery.portions.append({reply, 0});
        break;
    case Fault::RandomUpTo:
        // The parameter is taken as the delay itself; nothing random is drawn here.
        delivery.portions.append({reply, parameter});
        break;
    case Fault::StreamOnly:
    case Fault::Trickle:
        break;
    case Fault::CloseBefore:
    case Fault::ResetBefore:
        delivery.dropAfter = true;
        delivery.reset = fault == Fault::ResetBefore;
        break;
    case Fault::ResetInside:
        // A one-byte reply has no first half, and the check avoids planning an empty portion.
        if (reply.size() / 2 > 0)
            delivery.portions.append({reply.left(reply.size() / 2), 0});
        delivery.dropAfter = true;
        delivery.reset = true;
        break;
    case Fault::CloseAfter:
    case Fault::ResetAfter:
        delivery.portions.append({reply, 0});
        delivery.dropAfter = true;
        delivery.reset = fault == Fault::ResetAfter;
        break;
    case Fault::LongLine: {
        // Digits, so a face that kept a piece of it would show a number far
        // outside every reading's range.
        const int length = parameter > 0 ? parameter : longLineDefaultBytes;
        delivery.portions.append({QByteArray(length, '9') + '\r', 0});
        break;
    }
    case Fault::Delayed:
        delivery.portions.append({reply, parameter});
        break;
    case Fault::SplitInCharacter: {
        // Inside the first character of more than one byte, or in the middle.
        int cut = bodyLength(reply) / 2;
        for (int i = 0; i + 1 < reply.size(); ++i) {
            // Both top bits set mark the first byte of a multi-byte UTF-8 character; the following
            // bytes start with binary 10 and do not match. The cut comes right after that byte,
            // and the loop bound leaves at least one byte for the second portion.
            if ((uchar(reply.at(i)) & 0xC0) == 0xC0) {
                cut = i + 1;
                break;
            }
        }
        delivery.portions.append({reply.left(cut), 0});
        delivery.portions.append({reply.mid(cut), parameter > 0 ? parameter : splitDefaultMs});
        break;
    }
    case Fault::Split: {
        // Halving the body keeps the CR in the second portion: "TEST:OK\r" splits into "TES" and
        // "T:OK\r". A body of one byte or none goes out as a single portion without delay.
        const int half = bodyLength(reply) / 2;
        if (half > 0)
            delivery.portions.append({reply.left(half), 0});
        delivery.portions.append(
            {reply.mid(half), half > 0 ? (parameter > 0 ? parameter : splitDefaultMs) : 0});
        break;
    }
    case Fault::CrLf:
        delivery.portions.append({reply.endsWith('\r') ? reply + '\n' : reply, 0});
        break;
    case Fault::Garbage: {
        // Bytes above 0x7F never occur in the protocol, so no parser can mistake them.
        QRandomGenerator seeded(SupplyOptions().garbageSeed);
        // Without a generator from the caller, each call draws from the same default seed and
        // yields the same bytes.
        QRandomGenerator &draw = random ? *random : seeded;
        QByteArray junk;
        // Gives 4 to 8 bytes, each between 0x80 and 0xFE.
        const int length = 4 + int(draw.bounded(5));
        for (int i = 0; i < length; ++i)
            junk.append(char(0x80 + draw.bounded(0x7F)));
        delivery.portions.append({junk + '\r', 0});
        break;
    }
    case Fault::NulBytes: {
        QByteArray withNul = reply;
        // Lands inside the text before the CR: "NAK\r" becomes 'N', NUL, "AK\r".
        withNul.insert(bodyLength(reply) / 2, '\0');
        delivery.portions.append({withNul, 0});
        break;
    }
    case Fault::Drop:
        if (reply.size() / 2 > 0)
            delivery.portions.append({reply.left(reply.size() / 2), 0});
        // The reset flag stays unset, which is the difference from ResetInside.
        delivery.dropAfter = true;
        break;
    case Fault::NoTerminator: {
        QByteArray bare = reply;
        // Removes every CR and LF, not just the last, so a reply made of line ends alone sends
        // nothing.
        bare.replace('\r', QByteArray()).replace('\n', QByteArray());
        if (!bare.isEmpty())
            delivery.portions.append({bare, 0});
        break;
    }
    case Fault::Flood: {
        const int length = parameter > 0 ? parameter : floodDefaultBytes;
        QByteArray flood(length, 'A');
        // Repeats A to Z over the whole length, so no CR or LF can occur in it.
        for (int i = 0; i < length; ++i)
            flood[i] = char('A' + i % 26);
        delivery.portions.append({flood, 0});
        break;
    }
    }
    return delivery;
}

} // namespace sim
