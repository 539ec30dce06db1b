// SPDX-License-Identifier: MIT
// The device server's decisions: properties, state and status, setpoint limits
// and the end of a ramp.

#include "rules.h"

#include "protocol/commands.h"
#include "protocol/linkrules.h"
#include "protocol/replyfields.h"

#include <QtTest>

using namespace PolvanePowerSupply_ns;

// Lets these types be used as test columns: QTest::addColumn and QFETCH need a metatype for them.
// The macro has to stand outside any namespace, hence the full names.
Q_DECLARE_METATYPE(PolvanePowerSupply_ns::Condition)
Q_DECLARE_METATYPE(PolvanePowerSupply_ns::Observation)
Q_DECLARE_METATYPE(PolvanePowerSupply_ns::ReplyFlaw)

class TangoRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void defaultsFillEverythingButHost();
    void badProperties_data();
    void badProperties();
    void protocolChoices();
    void verdicts_data();
    void verdicts();
    void statusSaysWhy();
    void rampWatch_data();
    void rampWatch();
    void writtenValuesShownAsWritten();
    void readableTexts_data();
    void readableTexts();
    void setpointLimits_data();
    void setpointLimits();
    void replyFlaws_data();
    void replyFlaws();
    void outputBit_data();
    void outputBit();
    void rampArrival();
    void levelSentences_data();
    void levelSentences();
    void setpointMemoryStaleUntilStored();
    void setpointRanges_data();
    void setpointRanges();
    void acknowledgements_data();
    void acknowledgements();
    void confirmations_data();
    void confirmations();
};

void TangoRulesTest::defaultsFillEverythingButHost()
{
    // Host is the one property without a default, so it alone is enough for valid settings. The
    // defaults are spelled out as numbers, so changing one in the rules means changing it here
    // too.
    QString problem;
    const auto settings = settingsFromProperties({{"Host", "127.0.0.5"}}, &problem);
    QVERIFY2(settings, qPrintable(problem));
    QCOMPARE(settings->host, QStringLiteral("127.0.0.5"));
    QCOMPARE(settings->port, quint16(10001));
    QCOMPARE(settings->protocol, Protocol::Auto);
    QCOMPARE(settings->answerWaitMs, 50);
    QCOMPARE(settings->minCurrent, -10.0);
    QCOMPARE(settings->maxCurrent, 10.0);
    QVERIFY(settings->password.isEmpty());

    const auto given = settingsFromProperties({{"Host", "10.1.2.3"},
                                               {"Port", "2000"},
                                               {"AnswerWaitMs", "200"},
                                               {"MinCurrent", "-2.5"},
                                               {"MaxCurrent", "7"},
                                               {"Password", " secret "}},
                                              &problem);
    QVERIFY2(given, qPrintable(problem));
    QCOMPARE(given->port, quint16(2000));
    QCOMPARE(given->answerWaitMs, 200);
    QCOMPARE(given->minCurrent, -2.5);
    QCOMPARE(given->maxCurrent, 7.0);
    QCOMPARE(given->password, QStringLiteral(" secret ")); // sent as typed
}

void TangoRulesTest::badProperties_data()
{
    // name and value are the property set wrong, named the one the message must mention. They
    // differ in the last row.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("named");

    QTest::newRow("no host") << "Host"
                             << ""
                             << "Host";
    QTest::newRow("host name") << "Host"
                               << "supply.lab"
                               << "Host";
    QTest::newRow("short address") << "Host"
                                   << "127.1"
                                   << "Host";
    QTest::newRow("port zero") << "Port"
                               << "0"
                               << "Port";
    // A port has 16 bits, at most 65535. Cut to 16 bits without a check, 70000 would become 4464
    // and pass.
    QTest::newRow("port too big") << "Port"
                                  << "70000"
                                  << "Port";
    QTest::newRow("port text") << "Port"
                               << "ten"
                               << "Port";
    QTest::newRow("protocol") << "Protocol"
                              << "serial"
                              << "Protocol";
    // The exact limits are not pinned here: 5 is too short and 5000 too long, while
    // defaultsFillEverythingButHost shows 50 and 200 accepted.
    QTest::newRow("wait too short") << "AnswerWaitMs"
                                    << "5"
                                    << "AnswerWaitMs";
    QTest::newRow("wait too long") << "AnswerWaitMs"
                                   << "5000"
                                   << "AnswerWaitMs";
    QTest::newRow("wait fraction") << "AnswerWaitMs"
                                   << "50.5"
                                   << "AnswerWaitMs";
    QTest::newRow("min text") << "MinCurrent"
                              << "low"
                              << "MinCurrent";
    QTest::newRow("max comma") << "MaxCurrent"
                               << "2,5"
                               << "MaxCurrent";
    // MinCurrent 11 is a valid number by itself, but lies over the default MaxCurrent of 10. The
    // message has to name MaxCurrent.
    QTest::newRow("min over max") << "MinCurrent"
                                  << "11"
                                  << "MaxCurrent";
}

void TangoRulesTest::badProperties()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, named);
    // insert() replaces the good Host when the row is about Host; in the other rows it stays, so
    // the property under test is the one bad value.
    QMap<QString, QString> properties{{"Host", "127.0.0.5"}};
    properties.insert(name, value);
    QString problem;
    QVERIFY(!settingsFromProperties(properties, &problem));
    QVERIFY2(problem.contains(named), qPrintable(problem));
}

void TangoRulesTest::protocolChoices()
{
    QString problem;
    // TCP in capitals and udp in small letters show that case does not matter, and an empty text
    // means the same as auto.
    for (const auto &[text, protocol] :
         {std::pair{"auto", Protocol::Auto}, std::pair{"TCP", Protocol::Tcp},
          std::pair{"udp", Protocol::Udp}, std::pair{"", Protocol::Auto}}) {
        const auto settings =
            settingsFromProperties({{"Host", "127.0.0.5"}, {"Protocol", text}}, &problem);
        QVERIFY2(settings, text);
        QCOMPARE(settings->protocol, protocol);
    }
}

namespace {

// A supply in good order apart from its status word: 30 degC is well under both alarm levels, 75
// and 65, so the word alone decides until a row changes something else.
Observation reachable(int word)
{
    Observation seen;
    seen.reachable = true;
    seen.statusWord = word;
    seen.mosfetTemperature = 30.0;
    seen.mosfetAlarm = 75.0;
    seen.shuntTemperature = 30.0;
    seen.shuntAlarm = 65.0;
    return seen;
}

} // namespace

void TangoRulesTest::verdicts_data()
{
    QTest::addColumn<Observation>("seen");
    QTest::addColumn<Condition>("condition");

    // reachable is left at its default, which has to be false for this row. Bit 0 says on, but
    // without a link the word counts for nothing.
    Observation down;
    down.statusWord = 0x01;
    QTest::newRow("unreachable beats all") << down << Condition::Unknown;
    QTest::newRow("off") << reachable(0x00) << Condition::Off;
    QTest::newRow("on") << reachable(0x01) << Condition::On;
    // 0x101 is bit 8 plus bit 0: the first is ignored, the second still means on.
    QTest::newRow("bits above 7 are no fault") << reachable(0x101) << Condition::On;
    // Bits 2 to 7 are faults, each tried together with bit 0: 0x05, 0x09, 0x11, 0x21, 0x41 and
    // 0x81.
    for (int bit = 2; bit <= 7; ++bit)
        QTest::addRow("fault bit %d", bit) << reachable(0x01 | (1 << bit)) << Condition::Fault;
    QTest::newRow("fault while off") << reachable(0x40) << Condition::Fault;
    QTest::newRow("fault beats warning") << reachable(0x03 | 0x80) << Condition::Fault;
    QTest::newRow("DC bulk warning") << reachable(0x03) << Condition::Alarm;

    Observation hot = reachable(0x01);
    hot.mosfetTemperature = 80.0;
    QTest::newRow("MOSFET over its level") << hot << Condition::Alarm;
    // The row above holds its own copy of the observation, so the variable can be used again.
    hot = reachable(0x00);
    hot.shuntTemperature = 65.5;
    QTest::newRow("shunt over its level, off") << hot << Condition::Alarm;
    hot = reachable(0x01);
    // The level must be exceeded: 65.0 against 65.0 is still normal, the 65.5 above is not.
    hot.shuntTemperature = 65.0;
    QTest::newRow("at the level is no alarm") << hot << Condition::On;
    // The levels are optional. Without one even 500 degC raises no alarm, since there is nothing
    // to compare it with.
    hot.shuntAlarm.reset();
    hot.shuntTemperature = 500.0;
    QTest::newRow("no level, no alarm") << hot << Condition::On;
    hot = reachable(0x21);
    hot.mosfetTemperature = 80.0;
    QTest::newRow("fault beats a hot MOSFET") << hot << Condition::Fault;

    Observation ramp = reachable(0x01);
    // A set rampTarget means a ramp is under way. The next two rows keep it and change the word
    // alone, to show what outranks it: the output being off, then the warning in bit 1.
    ramp.rampTarget = 5.0;
    QTest::newRow("ramping") << ramp << Condition::Moving;
    ramp.statusWord = 0x00;
    QTest::newRow("a ramp with the output off is no move") << ramp << Condition::Off;
    ramp.statusWord = 0x03;
    QTest::newRow("warning beats a ramp") << ramp << Condition::Alarm;

    Observation garbled = reachable(0x01);
    garbled.unreadable = QStringLiteral("no number");
    QTest::newRow("up but unreadable") << garbled << Condition::Unknown;

    // Other replies still come, and the last status word said ON with a fault since.
    Observation stale = reachable(0x01);
    stale.noStatusWord = noStatusWordText(QStringLiteral("12:03:04"), 3200, QStringLiteral("why"));
    QTest::newRow("no status word for too long") << stale << Condition::Unknown;
}

void TangoRulesTest::rampWatch_data()
{
    // The index times 500 ms is the time given to observe(), so a row's length decides how long a
    // current was held. The target is 3.0 A in each row.
    QTest::addColumn<QList<double>>("currents"); // one read every 500 ms
    QTest::addColumn<int>("progress");           // after the last read

    using P = RampWatch::Progress;
    QTest::newRow("moving") << QList<double>{0.0, 0.5, 1.0, 1.5} << int(P::Moving);
    QTest::newRow("arrived") << QList<double>{0.0, 1.5, 2.9995} << int(P::Arrived);
    // 1.0 is first read at 500 ms and last at 2500 ms, so it has been held 2000 ms. One more read
    // in the next row makes it 2500 ms, where the ramp counts as stopped.
    QTest::newRow("held 2 s is still moving")
        << QList<double>{0.0, 1.0, 1.0, 1.0, 1.0, 1.0} << int(P::Moving);
    QTest::newRow("held 2.5 s has stopped")
        << QList<double>{0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0} << int(P::Stopped);
    // Six reads, from 0 to 2500 ms. None is more than 0.8 mA from the first, though the lowest and
    // the highest lie 1.3 mA apart, so judging by the spread would see a move.
    QTest::newRow("jitter under 1 mA is no move")
        << QList<double>{1.0, 1.0005, 0.9995, 1.0, 1.0008, 1.0} << int(P::Stopped);
    // Steps of 2 mA over 3000 ms: longer than the time that counts as stopped, but the current
    // keeps moving by more than the jitter allowed.
    QTest::newRow("a slow ramp moves")
        << QList<double>{1.0, 1.002, 1.004, 1.006, 1.008, 1.010, 1.012} << int(P::Moving);
}

void TangoRulesTest::rampWatch()
{
    QFETCH(QList<double>, currents);
    QFETCH(int, progress);
    RampWatch watch;
    watch.start(3.0, 0);
    RampWatch::Progress last = RampWatch::Progress::Moving;
    for (int i = 0; i < currents.size(); ++i) {
        // The reads before the last must leave the ramp moving, so Arrived or Stopped has to come
        // exactly at the last read, neither earlier nor later.
        QCOMPARE(last, RampWatch::Progress::Moving);
        last = watch.observe(currents[i], 500 * i);
    }
    QCOMPARE(int(last), progress);
    // The watch drops its target once it has arrived or stopped, so a target means that a ramp is
    // being watched.
    QCOMPARE(watch.target().has_value(), last == RampWatch::Progress::Moving);
}

void TangoRulesTest::writtenValuesShownAsWritten()
{
    // The value is shown as written and the limits with three decimals. With three decimals the
    // value would read 10.000 A and seem to be inside.
    QCOMPARE(setpointRefusal(10.0001, -10.0, 10.0),
             QStringLiteral("10.0001 A is outside the limits MinCurrent -10.000 A to MaxCurrent "
                            "10.000 A."));
    QCOMPARE(asWritten(-0.1), QStringLiteral("-0.1"));
    QCOMPARE(asWritten(1e-7), QStringLiteral("1e-07"));

    QVERIFY(slewRateRefusal(0.1).isEmpty());
    QVERIFY(slewRateRefusal(100.0).isEmpty());
    QCOMPARE(slewRateRefusal(0.04),
             QStringLiteral("0.04 A/s is outside the slew rates 0.1 to 100 A/s."));
    QVERIFY(!slewRateRefusal(1e9).isEmpty());
    QVERIFY(!slewRateRefusal(-1.0).isEmpty());
    // Comparisons with NaN are false, so a test of the form below minimum or above maximum would
    // let it through.
    QVERIFY(!slewRateRefusal(qQNaN()).isEmpty());
}

void TangoRulesTest::readableTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");

    QTest::newRow("model") << "PV-20-10" << true;
    QTest::newRow("with spaces") << "LAB MAGNET 4" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blank") << "  " << false;
    // The space ends the hex escape; without it the digits 20 would be taken into the same escape.
    QTest::newRow("control byte") << QString::fromLatin1("PV\x01 20") << false;
    // Built from a QChar so that the string holds one NUL character and differs from the empty
    // row.
    QTest::newRow("NUL") << QString(QChar(0)) << false;
    // U+FFFD is what a decoder puts in place of bytes it cannot decode. It is no control
    // character, so the text remains readable.
    QTest::newRow("replacement character") << QString(QChar(0xFFFD)) + "x" << true;
}

void TangoRulesTest::readableTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QCOMPARE(isReadableText(text), readable);
}

void TangoRulesTest::verdicts()
{
    QFETCH(Observation, seen);
    QFETCH(Condition, condition);
    const Verdict decided = verdict(seen);
    QCOMPARE(decided.condition, condition);
    QVERIFY(!decided.status.isEmpty());
}

void TangoRulesTest::statusSaysWhy()
{
    Observation down;
    down.unreachableReason = QStringLiteral("connection refused");
    // The reason is given as a bare phrase and verdict() adds the full stop.
    QCOMPARE(verdict(down).status,
             QStringLiteral("The supply cannot be reached: connection refused."));
    QCOMPARE(verdict(reachable(0x00)).status, QStringLiteral("The output is off."));
    // Every fault and warning is named in the panel's words, most severe first.
    QCOMPARE(verdict(reachable(0x01 | 0x08 | 0x40)).status,
             QStringLiteral("The output is on. Fault: MOSFET OVERTEMPERATURE; Over Current."));
    QCOMPARE(verdict(reachable(0x02)).status,
             QStringLiteral("The output is off. Warning DC Bulk not OK."));
    // 0xFE sets bits 1 to 7 and leaves bit 0 clear: the six faults of bits 2 to 7 come first, the
    // warning of bit 1 last.
    QCOMPARE(verdict(reachable(0xFE)).status,
             QStringLiteral("The output is off. Fault: DC Link Voltage out of range; MOSFET "
                            "OVERTEMPERATURE; SHUNT OVERTEMPERATURE; Magnet Fault; Over Current; "
                            "CrowBar; Warning DC Bulk not OK."));
    Observation garbled = reachable(0x01);
    // Here the reason is a whole sentence with its own full stop, and no second one is added,
    // unlike the unreachable reason above.
    garbled.unreadable = QStringLiteral("The supply's reply held no number.");
    QCOMPARE(verdict(garbled).status,
             QStringLiteral("The supply answers, but its status word cannot be read: The "
                            "supply's reply held no number."));
    Observation stale = reachable(0x01);
    // 3249 ms is shown as 3.2 s. This reason is a bare phrase again and gets its full stop added.
    stale.noStatusWord = noStatusWordText(QStringLiteral("12:03:04"), 3249,
                                          QStringLiteral("its replies to MST do not come in time"));
    QCOMPARE(verdict(stale).status,
             QStringLiteral("No status word from the supply since 12:03:04 (3.2 s): its replies to "
                            "MST do not come in time."));
    Observation stopped = reachable(0x01);
    // A ramp that stopped short is told in the text but does not change the condition, which stays
    // On.
    stopped.rampStoppedAt = 1.25;
    stopped.rampStoppedTarget = 3.0;
    QCOMPARE(verdict(stopped).condition, Condition::On);
    QCOMPARE(verdict(stopped).status,
             QStringLiteral("The output is on. The ramp stopped at 1.250 A, short of its target "
                            "3.000 A."));
    Observation hot = reachable(0x01);
    // 70.25 lies exactly between 70.2 and 70.3, also in binary, so the expected 70.3 asks for
    // rounding halves up; rounding to even would give 70.2.
    hot.shuntTemperature = 70.25;
    QCOMPARE(verdict(hot).status,
             QStringLiteral("The output is on. The shunt temperature 70.3 degC is over its alarm "
                            "level 65.0 degC."));
    Observation ramp = reachable(0x01);
    ramp.rampTarget = -2.5;
    QCOMPARE(verdict(ramp).status,
             QStringLiteral("The output is on and ramping towards -2.500 A."));
}

void TangoRulesTest::setpointLimits_data()
{
    QTest::addColumn<double>("current");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("inside") << 1.5 << true;
    // The limits themselves are allowed; 10.0001, a tenth of a milliampere over, is not.
    QTest::newRow("at the minimum") << -10.0 << true;
    QTest::newRow("at the maximum") << 10.0 << true;
    QTest::newRow("just over") << 10.0001 << false;
    QTest::newRow("under") << -12.0 << false;
    QTest::newRow("not a number") << qQNaN() << false;
    QTest::newRow("infinite") << qInf() << false;
}

void TangoRulesTest::setpointLimits()
{
    QFETCH(double, current);
    QFETCH(bool, accepted);
    const QString refusal = setpointRefusal(current, -10.0, 10.0);
    QCOMPARE(refusal.isEmpty(), accepted);
    if (!accepted) {
        QVERIFY2(refusal.contains("MinCurrent -10.000 A"), qPrintable(refusal));
        QVERIFY2(refusal.contains("MaxCurrent 10.000 A"), qPrintable(refusal));
    }
    QCOMPARE(setpointRefusal(12.0, -10.0, 10.0),
             QStringLiteral("12 A is outside the limits MinCurrent -10.000 A to MaxCurrent "
                            "10.000 A."));
}

void TangoRulesTest::replyFlaws_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<ReplyFlaw>("flaw");

    // A reply is whole once it has its CR; an LF or a NUL after the CR does not count against it.
    QTest::newRow("whole") << QByteArray("MRI:1.5\r") << ReplyFlaw::None;
    QTest::newRow("with LF") << QByteArray("MRI:1.5\r\n") << ReplyFlaw::None;
    // The length is given because the constructor would otherwise stop at the NUL: eight
    // characters up to the CR, and the NUL makes nine.
    QTest::newRow("NUL after the CR") << QByteArray("MRI:1.5\r\0", 9) << ReplyFlaw::None;
    QTest::newRow("nothing") << QByteArray() << ReplyFlaw::Missing;
    QTest::newRow("no CR") << QByteArray("MRI:1.5") << ReplyFlaw::Unfinished;
    QTest::newRow("LF alone") << QByteArray("MRI:1.5\n") << ReplyFlaw::Unfinished;
    // The literal is split because a 5 right after the NUL would be read into the same octal
    // escape. Six characters, the NUL, the 5 and the CR make nine.
    QTest::newRow("NUL inside") << QByteArray("MRI:1.\0"
                                              "5\r",
                                              9)
                                << ReplyFlaw::NulInside;
}

void TangoRulesTest::replyFlaws()
{
    QFETCH(QByteArray, reply);
    QFETCH(ReplyFlaw, flaw);
    QCOMPARE(replyFlaw(reply), flaw);
}

void TangoRulesTest::outputBit_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<bool>("on");

    QTest::newRow("off") << 0x00 << false;
    QTest::newRow("on") << 0x01 << true;
    QTest::newRow("on with a fault") << 0x41 << true;
    QTest::newRow("every other bit") << 0xFE << false;
}

void TangoRulesTest::outputBit()
{
    QFETCH(int, word);
    QFETCH(bool, on);
    QCOMPARE(outputIsOn(word), on);
}

void TangoRulesTest::rampArrival()
{
    // 0.4 mA past the target is close enough, 10 mA short of it is not.
    QVERIFY(rampArrived(5.0004, 5.0));
    QVERIFY(!rampArrived(4.99, 5.0));
}

void TangoRulesTest::levelSentences_data()
{
    QTest::addColumn<QStringList>("alarmed");
    QTest::addColumn<QStringList>("warned");
    QTest::addColumn<QString>("sentence");

    QTest::newRow("a warning alone") << QStringList() << QStringList{"ShuntTemperature"}
                                     << "In its warning range: ShuntTemperature.";
    QTest::newRow("alarms") << QStringList{"Current", "Voltage"} << QStringList()
                            << "Out of its alarm levels: Current, Voltage.";
    QTest::newRow("both, the alarm first")
        << QStringList{"MosfetTemperature"} << QStringList{"ShuntTemperature"}
        << "Out of its alarm levels: MosfetTemperature. In its warning range: ShuntTemperature.";
    // With both lists empty there is still a sentence, so the text does not end up blank.
    QTest::newRow("none named") << QStringList() << QStringList()
                                << "An attribute is out of its alarm or warning levels.";
}

void TangoRulesTest::levelSentences()
{
    QFETCH(QStringList, alarmed);
    QFETCH(QStringList, warned);
    QFETCH(QString, sentence);
    QCOMPARE(levelsSentence(alarmed, warned), sentence);
}

void TangoRulesTest::setpointMemoryStaleUntilStored()
{
    // One memory goes through the whole test, so the steps build on each other and their order
    // matters. taken() returns what the client is to hear, empty when the value was stored; note()
    // stays until a later value is stored.
    SetpointMemory memory;
    QCOMPARE(memory.taken(1.5, true), QString());
    QCOMPARE(memory.note(), QString());

    // The database refused: the client hears that the magnet moved all the same.
    QCOMPARE(memory.taken(-2.25, false, QStringLiteral("the database is down")),
             QStringLiteral("The supply took the new setpoint -2.25 A, but its memorized value "
                            "could not be stored: the database is down"));
    QCOMPARE(memory.note(),
             QStringLiteral("The memorized setpoint is stale: the database did not store -2.25 A, "
                            "so a restart would show an older one; the next write of Current "
                            "stores it."));
    // Still stale, now of the latest setpoint, until one is stored.
    QVERIFY(!memory.taken(0.125, false, QStringLiteral("timed out")).isEmpty());
    QVERIFY2(memory.note().contains("did not store 0.125 A"), qPrintable(memory.note()));
    QCOMPARE(memory.taken(0.75, true), QString());
    QCOMPARE(memory.note(), QString());
}

void TangoRulesTest::setpointRanges_data()
{
    // NaN: the attribute has no such limit.
    QTest::addColumn<double>("presentMin");
    QTest::addColumn<double>("presentMax");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");

    // The properties' limits here are -5 A to 8 A.
    QTest::newRow("none yet") << qQNaN() << qQNaN() << -5.0 << 8.0;
    // A range already inside the properties' limits is kept, so a narrower choice is not widened
    // back.
    QTest::newRow("narrowed stays") << -1.5 << 2.25 << -1.5 << 2.25;
    QTest::newRow("narrowed at the top only") << -5.0 << 3.5 << -5.0 << 3.5;
    QTest::newRow("at the limits") << -5.0 << 8.0 << -5.0 << 8.0;
    // Each end is moved on its own: -7.0 up to -5.0, 9.5 down to 8.0.
    QTest::newRow("widened is clamped") << -7.0 << 9.5 << -5.0 << 8.0;
    QTest::newRow("one side wider") << -2.0 << 8.5 << -2.0 << 8.0;
    // Clamping the ends separately would give a minimum of 9.0 above a maximum of 8.0. The present
    // range has nothing in common with the limits, so these are used whole.
    QTest::newRow("outside on the other side") << 9.0 << 12.0 << -5.0 << 8.0;
}

void TangoRulesTest::setpointRanges()
{
    QFETCH(double, presentMin);
    QFETCH(double, presentMax);
    QFETCH(double, min);
    QFETCH(double, max);

    Settings settings;
    settings.minCurrent = -5.0;
    settings.maxCurrent = 8.0;
    // Turns the rows' NaN into an absent limit, which the function under test takes as an empty
    // optional.
    const auto given = [](double limit) {
        return qIsNaN(limit) ? std::nullopt : std::optional<double>(limit);
    };
    const SetpointRange range = setpointRange(given(presentMin), given(presentMax), settings);
    QCOMPARE(range.min, min);
    QCOMPARE(range.max, max);
}

void TangoRulesTest::acknowledgements_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("acknowledged");

    // The supply's acknowledgement: the command's keyword and OK.
    const auto ok = [](const char *command) {
        // The CR is left out so that the rows can add it, or do without it as "not ended" does.
        return protocol::keywordOf(QByteArray(command)) + ":OK";
    };
    const QByteArray off(protocol::off);
    const QByteArray reset(protocol::reset_ps);
    const QByteArray setpoint = protocol::setpointRequest(1.5, false);
    QTest::newRow("its own") << ok(protocol::off) + '\r' << off << true;
    // The request carries the value 1.5, but the reply is built from the keyword alone and need
    // not repeat it.
    QTest::newRow("with an argument") << ok(setpoint.constData()) + '\r' << setpoint << true;
    QTest::newRow("#-marked") << '#' + ok(protocol::reset_ps) + '\r' << reset << true;
    // The line for another command comes first, so the reply cannot be judged by its start alone.
    QTest::newRow("behind another command's line")
        << ok(protocol::on) + '\r' + ok(protocol::off) + '\r' << off << true;
    QTest::newRow("another command's") << ok(protocol::on) + '\r' << off << false;
    QTest::newRow("not ended") << ok(protocol::off) << off << false;
    QTest::newRow("a refusal") << QByteArray(protocol::refusalText) + '\r'
                               << protocol::setpointRequest(99, false) << false;
    QTest::newRow("nothing") << QByteArray() << reset << false;
}

void TangoRulesTest::acknowledgements()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, command);
    QFETCH(bool, acknowledged);
    QCOMPARE(acknowledges(reply, command), acknowledged);
}

void TangoRulesTest::confirmations_data()
{
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("acknowledged");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("wordAfter");   // -1: none came
    QTest::addColumn<int>("outputAfter"); // -1: the command switches nothing
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("wordNeeded");

    using C = Confirmation;
    QTest::newRow("not sent") << false << false << false << -1 << -1 << int(C::NotSent) << false;
    QTest::newRow("acknowledged") << true << true << false << -1 << -1 << int(C::Confirmed)
                                  << false;
    QTest::newRow("acknowledged, then closed")
        << true << true << true << -1 << -1 << int(C::Confirmed) << false;
    // Once the link is closed, waiting for a status word has no point, so none is asked for.
    QTest::newRow("closed before any proof")
        << true << false << true << -1 << -1 << int(C::NotConfirmed) << false;
    QTest::newRow("unanswered, no status word")
        << true << false << false << -1 << -1 << int(C::NotConfirmed) << true;
    // The command switches nothing, so a word that came after it is proof enough, even 0x20 with
    // its fault bit.
    QTest::newRow("unanswered, a status word after")
        << true << false << false << 0x20 << -1 << int(C::Confirmed) << true;
    // For On and Off the word must also show the wanted output in bit 0: 0x00 proves Off, 0x01
    // does not.
    QTest::newRow("unanswered Off, shown off")
        << true << false << false << 0x00 << 0 << int(C::Confirmed) << true;
    QTest::newRow("unanswered Off, still on")
        << true << false << false << 0x01 << 0 << int(C::NotConfirmed) << true;
    QTest::newRow("unanswered On, shown on")
        << true << false << false << 0x01 << 1 << int(C::Confirmed) << true;
    // 0x00 would prove Off, but the close outranks it.
    QTest::newRow("a status word, but closed first")
        << true << false << true << 0x00 << 0 << int(C::NotConfirmed) << false;
}

void TangoRulesTest::confirmations()
{
    QFETCH(bool, sent);
    QFETCH(bool, acknowledged);
    QFETCH(bool, closed);
    QFETCH(int, wordAfter);
    QFETCH(int, outputAfter);
    QFETCH(int, outcome);
    QFETCH(bool, wordNeeded);

    CommandEvidence evidence;
    evidence.sent = sent;
    evidence.acknowledged = acknowledged;
    evidence.closedAfterSending = closed;
    // Asked before a status word is filled in, the moment when a caller has to decide whether to
    // wait for one.
    QCOMPARE(needsStatusWord(evidence), wordNeeded);
    if (wordAfter >= 0)
        evidence.statusWordAfter = wordAfter;
    // Left unset for a command that does not switch the output; otherwise 1 means on and 0 means
    // off.
    if (outputAfter >= 0)
        evidence.outputAfter = outputAfter == 1;
    QCOMPARE(int(confirmation(evidence)), outcome);
}

// No application object is made, so a test that needs an event loop does not belong here.
QTEST_APPLESS_MAIN(TangoRulesTest)
#include "tst_tango_rules.moc"
