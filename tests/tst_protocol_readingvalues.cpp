// SPDX-License-Identifier: MIT
// The readings as numbers, for logging them.

#include "protocol/readingformat.h"
#include "protocol/readingvalues.h"

#include <QLocale>
#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<int>)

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

private:
    QLocale previous;
};

void TestReadingValues::initTestCase()
{
    // A locale with a decimal comma shows any leak of the user's locale.
    previous = QLocale();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestReadingValues::cleanupTestCase()
{
    QLocale::setDefault(previous);
}

void TestReadingValues::currentValue_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<std::optional<double>>("value");

    QTest::newRow("number") << "MRI:1.5\r" << std::optional<double>(1.5);
    QTest::newRow("negative, CR LF") << "MRI:-0.25\r\n" << std::optional<double>(-0.25);
    QTest::newRow("three decimals") << "MRI:1.23456\r" << std::optional<double>(1.235);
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
    QCOMPARE(supply::currentValue(reply), value);
}

void TestReadingValues::tenthsValue_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<std::optional<double>>("value");

    QTest::newRow("half up") << "MRT:25.25\r" << std::optional<double>(25.3);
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
    QCOMPARE(supply::tenthsValue(reply), value);
}

void TestReadingValues::voltageValue_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<std::optional<double>>("value");

    QTest::newRow("unit dropped") << "MRV:12.345 V\r" << std::optional<double>(12.345);
    QTest::newRow("CR alone drops a digit") << "MRV:12.345\r" << std::optional<double>(12.3);
    QTest::newRow("too short") << "MRV:1\r" << std::optional<double>();
    QTest::newRow("text") << "MRV:abcdef\r" << std::optional<double>();
}

void TestReadingValues::voltageValue()
{
    QFETCH(QString, reply);
    QFETCH(std::optional<double>, value);
    QCOMPARE(supply::voltageValue(reply), value);
}

void TestReadingValues::statusWordFromReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<std::optional<int>>("word");

    QTest::newRow("on") << "MST:0001\r" << std::optional<int>(1);
    QTest::newRow("lower case") << "MST:00a5\r" << std::optional<int>(0xa5);
    QTest::newRow("zero is a reading") << "MST:0000\r" << std::optional<int>(0);
    QTest::newRow("too large") << "MST:80000000\r" << std::optional<int>();
    QTest::newRow("malformed") << "MST:zz\r" << std::optional<int>();
    QTest::newRow("empty") << "" << std::optional<int>();
}

void TestReadingValues::statusWordFromReply()
{
    QFETCH(QString, reply);
    QFETCH(std::optional<int>, word);
    QCOMPARE(supply::statusWordFromReply(reply), word);
}

QTEST_APPLESS_MAIN(TestReadingValues)
#include "tst_protocol_readingvalues.moc"
