// SPDX-License-Identifier: MIT
// The readings as numbers, for logging them.

#include "protocol/readingformat.h"
#include "protocol/readings.h"
#include "protocol/readingvalues.h"
#include "protocol/statusword.h"

#include <QLocale>
#include <QTest>

#include <optional>

// Checks how replies become numbers, first through the single parsers and then through the table
// that pairs each reading with its command, parser and label. Text without a usable number must
// give nullopt, which keeps a missed reading apart from a true zero. The status word goes on to
// statusVerdict, whose problems must agree with faultName and the message of statusDisplay. All
// slots run under a German default locale, set before the first and put back after the last. The
// declarations let the optionals and enums serve as test columns.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(protocol::Reading)
Q_DECLARE_METATYPE(protocol::Severity)

class TestReadingValues : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void currentValue_data();
    void currentValue();
    void tenthsValue_data();
    void tenthsValue();
    void voltageValue_data();
    void voltageValue();
    void statusWordFromReply_data();
    void statusWordFromReply();
    void readingsTable_data();
    void readingsTable();
    void pollOrder();
    void statusVerdict_data();
    void statusVerdict();

private:
    // Carries the default locale from initTestCase to cleanupTestCase.
    QLocale previous;
};

void TestReadingValues::initTestCase()
{
    // A locale with a decimal comma shows any leak of the user's locale.
    previous = QLocale();
    // With this default, a parser that went through QLocale() would accept "1,5", which the
    // decimal comma row of currentValue_data expects to be refused.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestReadingValues::cleanupTestCase()
{
    QLocale::setDefault(previous);
}

// The number is what follows the colon, without the line end, and nothing else may stand beside
// it.
void TestReadingValues::currentValue_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<std::optional<double>>("value");

    QTest::newRow("number") << "MRI:1.5\r" << std::optional<double>(1.5);
    QTest::newRow("negative, CR LF") << "MRI:-0.25\r\n" << std::optional<double>(-0.25);
    // The result is rounded to three decimals, so 1.23456 becomes 1.235. The table further down
    // keeps full precision for the same reading.
    QTest::newRow("three decimals") << "MRI:1.23456\r" << std::optional<double>(1.235);
    // A unit makes the current unreadable, while voltageValue expects one and drops it.
    QTest::newRow("unit") << "MRI:1.5A\r" << std::optional<double>();
    QTest::newRow("decimal comma") << "MRI:1,5\r" << std::optional<double>();
    QTest::newRow("no colon") << "MRI\r" << std::optional<double>();
    QTest::newRow("empty") << "" << std::optional<double>();
    QTest::newRow("nan") << "MRI:nan\r" << std::optional<double>();
}

void TestReadingValues::currentValue()
{
    QFETCH(QString, reply);
    QFETCH(std::optional<double>, value);
    QCOMPARE(protocol::currentValue(reply), value);
}

void TestReadingValues::tenthsValue_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<std::optional<double>>("value");

    // 25.25 is exact in binary, so this is a true tie: 252.5 tenths go to 253, giving 25.3.
    // Rounding half to even would give 25.2.
    QTest::newRow("half up") << "MRT:25.25\r" << std::optional<double>(25.3);
    // -2.5 tenths go to -3 and not to -2, giving -0.3.
    QTest::newRow("half away from zero") << "MRT:-0.25\r" << std::optional<double>(-0.3);
    QTest::newRow("not a number, where the panel shows 0.0")
        << "MRT:hot\r" << std::optional<double>();
    QTest::newRow("zero is a reading") << "MRP:0\r" << std::optional<double>(0.0);
    QTest::newRow("empty") << "" << std::optional<double>();
}

void TestReadingValues::tenthsValue()
{
    QFETCH(QString, reply);
    QFETCH(std::optional<double>, value);
    QCOMPARE(protocol::tenthsValue(reply), value);
}

void TestReadingValues::voltageValue_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<std::optional<double>>("value");

    // The result fits a cut of three characters from the end: the blank, the V and the carriage
    // return.
    QTest::newRow("unit dropped") << "MRV:12.345 V\r" << std::optional<double>(12.345);
    // The same cut takes "45" and the carriage return here, which leaves 12.3.
    QTest::newRow("CR alone drops a digit") << "MRV:12.345\r" << std::optional<double>(12.3);
    // Only two characters follow the colon, fewer than the three that are cut.
    QTest::newRow("too short") << "MRV:1\r" << std::optional<double>();
    QTest::newRow("text") << "MRV:abcdef\r" << std::optional<double>();
}

void TestReadingValues::voltageValue()
{
    QFETCH(QString, reply);
    QFETCH(std::optional<double>, value);
    QCOMPARE(protocol::voltageValue(reply), value);
}

void TestReadingValues::statusWordFromReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<std::optional<int>>("word");

    QTest::newRow("on") << "MST:0001\r" << std::optional<int>(1);
    // The word is hexadecimal in either case: 00a5 is 165.
    QTest::newRow("lower case") << "MST:00a5\r" << std::optional<int>(0xa5);
    QTest::newRow("zero is a reading") << "MST:0000\r" << std::optional<int>(0);
    // Hexadecimal 80000000 is 2147483648, one more than a 32-bit int holds. It must give nullopt
    // and not wrap to a negative word.
    QTest::newRow("too large") << "MST:80000000\r" << std::optional<int>();
    QTest::newRow("malformed") << "MST:zz\r" << std::optional<int>();
    QTest::newRow("empty") << "" << std::optional<int>();
}

void TestReadingValues::statusWordFromReply()
{
    QFETCH(QString, reply);
    QFETCH(std::optional<int>, word);
    QCOMPARE(protocol::statusWordFromReply(reply), word);
}

// The main function and the moc output need only the class declaration, so the slots defined below
// run like the ones above.
QTEST_APPLESS_MAIN(TestReadingValues)
#include "tst_protocol_readingvalues.moc"

void TestReadingValues::readingsTable_data()
{
    using protocol::Reading;
    // The replies here are raw bytes with the leading #, as completeReplyText takes them, and not
    // the bare text given to the parsers above.
    QTest::addColumn<Reading>("reading");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<std::optional<double>>("value");
    QTest::addColumn<std::optional<QString>>("label");

    // none expects no number and kept expects labelText to return nullopt. For a reading that has
    // no labelText function the label column is not compared.
    const auto none = std::optional<double>();
    const auto kept = std::optional<QString>();
    // The value keeps every digit for the log, while the label is rounded to 1.235.
    QTest::newRow("current, full precision")
        << Reading::Current << QByteArray("#MRI:1.2345678900\r")
        << std::optional<double>(1.23456789) << std::optional<QString>("1.235");
    // Value and label part ways here: the text gives no number but is still shown.
    QTest::newRow("current, no number shows the text")
        << Reading::Current << QByteArray("#MRI:OK\r") << none << std::optional<QString>("OK");
    QTest::newRow("voltage") << Reading::Voltage << QByteArray("#MRV:12.345 V\r")
                             << std::optional<double>(12.345) << std::optional<QString>("12.345");
    // The label rounds 47.95 to 48.0, the value stays as it was sent.
    QTest::newRow("dc link, tenths on the label only")
        << Reading::DcLink << QByteArray("#MRP:47.95\r") << std::optional<double>(47.95)
        << std::optional<QString>("48.0");
    QTest::newRow("shunt temperature")
        << Reading::ShuntTemp << QByteArray("#MRTS:25.25\r") << std::optional<double>(25.25)
        << std::optional<QString>("25.3");
    QTest::newRow("mosfet temperature, no number")
        << Reading::MosfetTemp << QByteArray("#MRT:hot\r") << none << kept;
    QTest::newRow("status word") << Reading::Status << QByteArray("#MST:00FE\r")
                                 << std::optional<double>(254) << kept;
    // The literal is split because \07 would be read as one octal escape. QByteArray stops at the
    // NUL, leaving "#MRP:4" with no carriage return; taking that as 4 would log a wrong voltage.
    QTest::newRow("cut short by a NUL") << Reading::DcLink
                                        << QByteArray("#MRP:4\0"
                                                      "7.9\r")
                                        << none << kept;
    // Without the carriage return more digits may be missing, so 25.2 is not accepted as a
    // reading.
    QTest::newRow("no carriage return")
        << Reading::ShuntTemp << QByteArray("#MRTS:25.2") << none << kept;
}

void TestReadingValues::readingsTable()
{
    QFETCH(protocol::Reading, reading);
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<double>, value);
    QFETCH(std::optional<QString>, label);

    const protocol::ReadingRow &row = protocol::readingRow(reading);
    QCOMPARE(row.reading, reading);
    // The bytes must pass through completeReplyText first: it is the step that lets a cut-off
    // reply end up without a number.
    const QString text = protocol::completeReplyText(reply);
    QCOMPARE(row.value(text), value);
    if (row.labelText)
        QCOMPARE(row.labelText(text), label);
}

void TestReadingValues::pollOrder()
{
    // The current and voltage first, then the panel's queued readings in its refill order.
    QByteArrayList commands;
    // Gathered in table order and compared unsorted, so swapping two rows of the table fails the
    // test even if each row is right in itself.
    QList<int> codes;
    for (int i = 0; i < protocol::readingCount; ++i) {
        commands << protocol::readingRows()[i].command;
        codes << protocol::readingRows()[i].panelCode;
    }
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    QCOMPARE(commands,
             (QByteArrayList{"MRI\r\n", "MRV\r\n", "MST\r\n", "MRP\r\n", "MRT\r\n", "MRTS\r\n"}));
    // The two readings outside the panel's queue carry -1; the queued ones have codes that do not
    // rise with their position.
    QCOMPARE(codes, (QList<int>{-1, -1, 5, 8, 6, 7}));
}

void TestReadingValues::statusVerdict_data()
{
    using protocol::Severity;
    QTest::addColumn<int>("word");
    QTest::addColumn<bool>("on");
    QTest::addColumn<Severity>("severity");
    QTest::addColumn<QStringList>("problems");

    QTest::newRow("idle") << 0x0000 << false << Severity::Ok << QStringList();
    QTest::newRow("on") << 0x0001 << true << Severity::Ok << QStringList();
    // 0x0003 is the output bit plus the warning bit. A warning alone leaves the severity below
    // Fault.
    QTest::newRow("warning only") << 0x0003 << true << Severity::Warning
                                  << QStringList{"Warning DC Bulk not OK"};
    // 0x00FE sets all bits of the low byte but the output bit, so the output is off and seven
    // problems are listed. The order is by severity and not by bit: the warning, bit 1, comes
    // last.
    QTest::newRow("every fault, most severe first") << 0x00FE << false << Severity::Fault
                                                    << QStringList{"DC Link Voltage out of range",
                                                                   "MOSFET OVERTEMPERATURE",
                                                                   "SHUNT OVERTEMPERATURE",
                                                                   "Magnet Fault",
                                                                   "Over Current",
                                                                   "CrowBar",
                                                                   "Warning DC Bulk not OK"};
    // 0x0100 has only bit 8 set, so the verdict is the same as for 0.
    QTest::newRow("bits above the byte are ignored")
        << 0x0100 << false << Severity::Ok << QStringList();
}

void TestReadingValues::statusVerdict()
{
    QFETCH(int, word);
    QFETCH(bool, on);
    QFETCH(protocol::Severity, severity);
    QFETCH(QStringList, problems);

    const protocol::StatusVerdict verdict = protocol::statusVerdict(word);
    QCOMPARE(verdict.outputOn, on);
    // One fault among the problems is enough for Severity::Fault, whatever warnings stand beside
    // it.
    QCOMPARE(verdict.severity, severity);
    QCOMPARE(verdict.problems, problems);
    // A fault has one name everywhere: the panel's status-bar message.
    QCOMPARE(protocol::faultName(word),
             problems.isEmpty() ? QStringLiteral("No") : problems.first());
    // The display's message is compared only when there is a problem to name; for a word without
    // one, faultName gives "No".
    if (!problems.isEmpty())
        QCOMPARE(protocol::faultName(word),
                 QString::fromLatin1(protocol::statusDisplay(word).message));
}
