// SPDX-License-Identifier: MIT
// The texts of the setpoint and slew-rate commands, the slew-rate reply and
// the current limits, away from any socket or widget.

#include "protocol/setpoint.h"

#include <QLocale>
#include <QTest>

// Checks the text conversions of the protocol namespace against tables of inputs and expected
// results. Qt Test calls each _data slot first and then runs the slot of the same name once per
// row, where QFETCH takes the columns out by name. All rows run under a German default locale, put
// in place before the first test and taken back after the last, so a conversion that followed the
// default locale would fail on its separators.
class TestSetpoint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void setpointText_data();
    void setpointText();
    void slewRateText_data();
    void slewRateText();
    void slewRateFromReply_data();
    void slewRateFromReply();
    void currentLimit_data();
    void currentLimit();

private:
    QLocale previous;
};

void TestSetpoint::initTestCase()
{
    // A locale with a decimal comma and digit grouping shows any leak of the user's locale.
    previous = QLocale();
    // German swaps the separators: 1234.5 would print as 1.234,5 there, while the tables expect
    // the plain point.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestSetpoint::cleanupTestCase()
{
    QLocale::setDefault(previous);
}

void TestSetpoint::setpointText_data()
{
    QTest::addColumn<double>("current");
    QTest::addColumn<QString>("text");

    // The text carries ten decimals whatever the size of the number, so 0.0 still gets its ten
    // zeros.
    QTest::newRow("zero") << 0.0 << "0.0000000000";
    QTest::newRow("one and a half") << 1.5 << "1.5000000000";
    QTest::newRow("negative") << -2.25 << "-2.2500000000";
    QTest::newRow("four decimals") << 2.5001 << "2.5001000000";
    QTest::newRow("thousands, no grouping") << 1234.5 << "1234.5000000000";
}

void TestSetpoint::setpointText()
{
    QFETCH(double, current);
    QFETCH(QString, text);
    QCOMPARE(protocol::setpointText(current), text);
}

void TestSetpoint::slewRateText_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");

    QTest::newRow("seven") << 7.0 << "7.0";
    QTest::newRow("ten") << 10.0 << "10.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    QTest::newRow("thousands, no grouping") << 1500.0 << "1500.0";
}

void TestSetpoint::slewRateText()
{
    QFETCH(double, rate);
    QFETCH(QString, text);
    QCOMPARE(protocol::slewRateText(rate), text);
}

void TestSetpoint::slewRateFromReply_data()
{
    // The rate column counts only where read is true; the refused rows hold 0.0 as a filler.
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("read");
    QTest::addColumn<double>("rate");

    QTest::newRow("with CR") << "#MRSR:12.6\r" << true << 12.6;
    QTest::newRow("with CR LF") << "#MRSR:5\r\n" << true << 5.0;
    QTest::newRow("surrounding white space") << "  #MRSR: 3.5 \r\n" << true << 3.5;
    QTest::newRow("third field ignored") << "#MRSR:8.25:A/s\r" << true << 8.25;
    QTest::newRow("exponent") << "#MRSR:1.5e1\r" << true << 15.0;
    QTest::newRow("negative") << "#MRSR:-2\r" << true << -2.0;
    QTest::newRow("lower case prefix") << "#mrsr:12.6\r" << false << 0.0;
    QTest::newRow("mixed case prefix") << "#MrSr:12.6\r" << false << 0.0;
    QTest::newRow("no hash") << "MRSR:12.6\r" << false << 0.0;
    QTest::newRow("other keyword") << "#MRI:12.6\r" << false << 0.0;
    QTest::newRow("prefix later in the text") << "x#MRSR:12.6\r" << false << 0.0;
    QTest::newRow("no value") << "#MRSR:\r" << false << 0.0;
    QTest::newRow("decimal comma") << "#MRSR:12,6\r" << false << 0.0;
    QTest::newRow("unit after the number") << "#MRSR:12.6A/s\r" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("nan is no number") << "#MRSR:nan\r" << false << 0.0;
    QTest::newRow("infinity is no number") << "#MRSR:-inf\r" << false << 0.0;
}

void TestSetpoint::slewRateFromReply()
{
    QFETCH(QString, reply);
    QFETCH(bool, read);
    QFETCH(double, rate);

    const std::optional<double> result = protocol::slewRateFromReply(reply);
    // An empty result is compared first and ends a failing row there, so the optional is read only
    // when it holds a value.
    QCOMPARE(result.has_value(), read);
    if (read)
        QCOMPARE(*result, rate);
}

void TestSetpoint::currentLimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");

    QTest::newRow("positive") << "10" << 10;
    QTest::newRow("negative") << "-10" << -10;
    QTest::newRow("explicit plus") << "+3" << 3;
    // Text that is no whole int gives 0; 12.5 is not cut down to 12.
    QTest::newRow("fraction") << "12.5" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("letters") << "ten" << 0;
    QTest::newRow("hexadecimal") << "0x10" << 0;
    // In German 1.000 means one thousand, so a reading by the default locale would give 1000 here.
    QTest::newRow("grouped") << "1.000" << 0;
    // The number is above 2147483647, the largest 32-bit int, and must give 0, not a wrapped
    // value.
    QTest::newRow("beyond int") << "99999999999" << 0;
}

void TestSetpoint::currentLimit()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QCOMPARE(protocol::currentLimit(text), limit);
}

QTEST_MAIN(TestSetpoint)
#include "tst_setpoint.moc"
