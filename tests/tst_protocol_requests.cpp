// SPDX-License-Identifier: MIT
// The requests every program builds, and what every program reads in a reply
// before it trusts it: a refusal, the waits for an unkeyed reply, the keyed
// status word, the store's defaults.

#include "protocol/cells.h"
#include "protocol/commands.h"
#include "protocol/readings.h"
#include "protocol/replyfields.h"
#include "protocol/settingskeys.h"
#include "protocol/timing.h"

#include <QTest>

#include <optional>

// The keyedStatusWord rows carry an std::optional<int> column. QtTest stores table values through
// the meta-type system, so the type is declared to it here, at namespace scope and ahead of its
// first use in addColumn.
Q_DECLARE_METATYPE(std::optional<int>)

class TestProtocolRequests : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void refusals_data();
    void refusals();
    void unkeyedAttempts_data();
    void unkeyedAttempts();
    void keyedStatusWord_data();
    void keyedStatusWord();
    void storeDefaults();
};

// Each row sets the bytes a builder returns beside the exact bytes expected on the wire, the
// closing CR LF included.
void TestProtocolRequests::requests_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("read cell 0") << protocol::readCellRequest(0) << QByteArray("MRG:0\r\n");
    QTest::newRow("read cell 27") << protocol::readCellRequest(27) << QByteArray("MRG:27\r\n");
    QTest::newRow("write cell") << protocol::writeCellRequest(22, QStringLiteral("12.5"))
                                << QByteArray("MWG:22:12.5\r\n");
    // An empty value still keeps the colon after the cell number, so the line has the same shape
    // as one with a value.
    QTest::newRow("write an empty cell")
        << protocol::writeCellRequest(3, QString()) << QByteArray("MWG:3:\r\n");
    // Colons inside the value go out unescaped, and the micro sign U+00B5 becomes the two UTF-8
    // bytes c2 b5. The expected literal is split because a hex escape takes in every hex digit
    // after it: unsplit, the A would become part of \xb5.
    QTest::newRow("write a value with colons and UTF-8")
        << protocol::writeCellRequest(27, QStringLiteral("PS:7 \u00b5A"))
        << QByteArray("MWG:27:PS:7 \xc2\xb5"
                      "A\r\n");
    QTest::newRow("password") << protocol::passwordRequest(QStringLiteral("Wuxol"))
                              << QByteArray("PASSWORD:Wuxol\r\n");
    QTest::newRow("empty password")
        << protocol::passwordRequest(QString()) << QByteArray("PASSWORD:\r\n");
    // The flag picks the keyword: false gives MWI, true gives MRM. A number is written with ten
    // decimals, while the text overload further down passes "0" on without adding any.
    QTest::newRow("setpoint direct")
        << protocol::setpointRequest(1.5, false) << QByteArray("MWI:1.5000000000\r\n");
    QTest::newRow("setpoint ramped")
        << protocol::setpointRequest(-2.25, true) << QByteArray("MRM:-2.2500000000\r\n");
    QTest::newRow("setpoint zero ramped")
        << protocol::setpointRequest(0.0, true) << QByteArray("MRM:0.0000000000\r\n");
    QTest::newRow("setpoint text kept as given")
        << protocol::setpointRequest(QStringLiteral("0"), false) << QByteArray("MWI:0\r\n");
    QTest::newRow("slew rate") << protocol::slewRateRequest(0.5) << QByteArray("MWSR:0.5\r\n");
    // One decimal is sent, rounded and not cut off: 12.36 goes out as 12.4, where cutting would
    // give 12.3.
    QTest::newRow("slew rate rounded")
        << protocol::slewRateRequest(12.36) << QByteArray("MWSR:12.4\r\n");
}

void TestProtocolRequests::requests()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, wire);
    QCOMPARE(built, wire);
}

void TestProtocolRequests::refusals_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("refused");
    // How a cell read and a cell write take the same line.
    QTest::addColumn<int>("readOutcome");
    QTest::addColumn<int>("writeOutcome");
    // The outcomes are held as int so that they fit plain int columns; refusals() casts what the
    // parsers return in the same way.
    const int value = protocol::CellReply::Value;
    const int refusal = protocol::CellReply::Refused;
    const int none = protocol::CellReply::NoReply;
    QTest::newRow("NAK") << QByteArray("NAK\r") << true << refusal << refusal;
    // NAK anywhere in the line refuses a write, but a read is refused when NAK is all the line
    // holds. A read brings back cell text, so SNAKE counts as a value there.
    QTest::newRow("NAK inside a word") << QByteArray("SNAKE\r") << true << value << refusal;
    QTest::newRow("NAK after a keyword") << QByteArray("MWG:NAK\r") << true << value << refusal;
    QTest::newRow("lower case") << QByteArray("nak\r") << false << value << value;
    QTest::newRow("split") << QByteArray("NA K\r") << false << value << value;
    QTest::newRow("an accepted value") << QByteArray("12.5\r") << false << value << value;
    QTest::newRow("NAK without a CR") << QByteArray("NAK") << true << refusal << refusal;
    // An acknowledged command's reply is judged whole; a cell's only up to its CR.
    QTest::newRow("NAK after the line") << QByteArray("OK\r\nNAK") << true << value << value;
    // An empty reply is an outcome of its own, neither a refusal nor an empty value.
    QTest::newRow("nothing") << QByteArray() << false << none << none;
}

void TestProtocolRequests::refusals()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, refused);
    QFETCH(int, readOutcome);
    QFETCH(int, writeOutcome);
    // The byte and the text overload must agree on every row; fromLatin1 turns each byte into one
    // character, so both see the same line.
    QCOMPARE(protocol::isRefusal(reply), refused);
    QCOMPARE(protocol::isRefusal(QString::fromLatin1(reply)), refused);
    QCOMPARE(int(protocol::cellReadReply(QString::fromLatin1(reply)).outcome), readOutcome);
    QCOMPARE(int(protocol::cellReply(QString::fromLatin1(reply)).outcome), writeOutcome);
}

void TestProtocolRequests::unkeyedAttempts_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("attempts");
    QTest::newRow("cell read") << protocol::readCellRequest(13) << 4;
    // The value spells the keyword of a read, yet the write gets 2 attempts and not 4: the count
    // must follow the command's own keyword, not text found further along. The password row checks
    // the same.
    QTest::newRow("cell write") << protocol::writeCellRequest(13, QStringLiteral("MRG")) << 2;
    QTest::newRow("password") << protocol::passwordRequest(QStringLiteral("MRG:1")) << 2;
}

void TestProtocolRequests::unkeyedAttempts()
{
    QFETCH(QByteArray, command);
    QFETCH(int, attempts);
    QCOMPARE(protocol::unkeyedAttempts(command), attempts);
}

void TestProtocolRequests::keyedStatusWord_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<std::optional<int>>("word");
    const std::optional<int> none;
    QTest::newRow("keyed") << QByteArray("MST:0001\r") << std::optional<int>(0x1);
    // The word is hexadecimal, so 00A3 is 163; the # before the key is optional.
    QTest::newRow("keyed with #") << QByteArray("#MST:00A3\r") << std::optional<int>(0xa3);
    QTest::newRow("after an earlier line's end")
        << QByteArray("\r\nMST:0040\r") << std::optional<int>(0x40);
    // Without its CR the line may still be incomplete, so its digits are not taken.
    QTest::newRow("no CR") << QByteArray("MST:0001") << none;
    QTest::newRow("another command's key") << QByteArray("#MRI:0001\r") << none;
    QTest::newRow("a longer keyword") << QByteArray("MSTX:0001\r") << none;
    QTest::newRow("no key") << QByteArray("0001\r") << none;
    QTest::newRow("no word") << QByteArray("MST:zz\r") << none;
    // The length 10 is given because a QByteArray built from a bare literal would end at the NUL.
    // The literal is split since an octal escape takes up to three digits and would swallow two of
    // the zeros after \0.
    QTest::newRow("NUL inside") << QByteArray("MST:0\0"
                                              "001\r",
                                              10)
                                << none;
}

void TestProtocolRequests::keyedStatusWord()
{
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<int>, word);
    QCOMPARE(protocol::keyedStatusWord(reply), word);
}

void TestProtocolRequests::storeDefaults()
{
    // The numbers every program starts from are the texts a store without them stands for.
    QCOMPARE(protocol::defaultCommandPort, quint16(10001));
    QCOMPARE(protocol::defaultAnswerWaitMs, 50);
    // These are the two ends of the 16-bit range that the port's quint16 can hold.
    QCOMPARE(protocol::compiledDecimal("0"), 0);
    QCOMPARE(protocol::compiledDecimal("65535"), 65535);
}

// No application object is made: the functions tested here work on their arguments alone and need
// no event loop.
QTEST_APPLESS_MAIN(TestProtocolRequests)

#include "tst_protocol_requests.moc"
