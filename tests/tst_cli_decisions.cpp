// SPDX-License-Identifier: MIT
// The command line's decisions and output formats, away from any socket.

#include "decisions.h"
#include "report.h"

#include <QJsonObject>
#include <QLocale>
#include <QTest>

Q_DECLARE_METATYPE(cli::Exit)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QList<int>>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestCliDecisions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void worse_data();
    void worse();
    void answerWait_data();
    void answerWait();
    void currentRange_data();
    void currentRange();
    void waitTimeout_data();
    void waitTimeout();
    void cellList_data();
    void cellList();
    void negativeNumbersLast_data();
    void negativeNumbersLast();
    void passwordFromFile_data();
    void passwordFromFile();
    void paramFile_data();
    void paramFile();
    void visibleText_data();
    void visibleText();
    void csvRow_data();
    void csvRow();
    void statusJson();
    void statusLines();

private:
    QLocale previous;
};

void TestCliDecisions::initTestCase()
{
    // A locale with a decimal comma and digit grouping shows any leak of the user's locale.
    previous = QLocale();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestCliDecisions::cleanupTestCase()
{
    QLocale::setDefault(previous);
}

void TestCliDecisions::worse_data()
{
    QTest::addColumn<cli::Exit>("a");
    QTest::addColumn<cli::Exit>("b");
    QTest::addColumn<cli::Exit>("worst");

    using cli::Exit;
    QTest::newRow("done, done") << Exit::Done << Exit::Done << Exit::Done;
    QTest::newRow("refused outranks done") << Exit::Done << Exit::Refused << Exit::Refused;
    QTest::newRow("no connection outranks refused")
        << Exit::NoConnection << Exit::Refused << Exit::NoConnection;
    QTest::newRow("usage outranks all") << Exit::NoConnection << Exit::Usage << Exit::Usage;
}

void TestCliDecisions::worse()
{
    QFETCH(cli::Exit, a);
    QFETCH(cli::Exit, b);
    QFETCH(cli::Exit, worst);
    QCOMPARE(cli::worse(a, b), worst);
    QCOMPARE(cli::worse(b, a), worst);
}

void TestCliDecisions::answerWait_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ms");

    QTest::newRow("stored") << "200" << 200;
    QTest::newRow("below") << "5" << 10;
    QTest::newRow("above") << "5000" << 1000;
    QTest::newRow("letters") << "abc" << 50;
    QTest::newRow("blanks") << " 80 " << 80;
}

void TestCliDecisions::answerWait()
{
    QFETCH(QString, text);
    QFETCH(int, ms);
    QCOMPARE(cli::answerWaitMs(text), ms);
}

void TestCliDecisions::currentRange_data()
{
    QTest::addColumn<std::optional<double>>("minOption");
    QTest::addColumn<std::optional<double>>("maxOption");
    QTest::addColumn<QString>("storedMin");
    QTest::addColumn<QString>("storedMax");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");

    const std::optional<double> none;
    QTest::newRow("nothing stored") << none << none << QString() << QString() << -10.0 << 10.0;
    QTest::newRow("stored") << none << none << "-3"
                            << "5" << -3.0 << 5.0;
    QTest::newRow("stored decimal reads 0") << none << none << "-3"
                                            << "12.5" << -3.0 << 0.0;
    QTest::newRow("stored max below min") << none << none << "8"
                                          << "5" << 8.0 << 8.0;
    QTest::newRow("options win") << std::optional<double>(-1.5) << std::optional<double>(2.5)
                                 << "-3"
                                 << "5" << -1.5 << 2.5;
    QTest::newRow("one option") << none << std::optional<double>(4.0) << QString() << QString()
                                << -10.0 << 4.0;
}

void TestCliDecisions::currentRange()
{
    QFETCH(std::optional<double>, minOption);
    QFETCH(std::optional<double>, maxOption);
    QFETCH(QString, storedMin);
    QFETCH(QString, storedMax);
    QFETCH(double, min);
    QFETCH(double, max);

    const cli::CurrentRange range =
        cli::currentRange(minOption, maxOption, storedMin.isNull() ? nullptr : &storedMin,
                          storedMax.isNull() ? nullptr : &storedMax);
    QCOMPARE(range.min, min);
    QCOMPARE(range.max, max);
    QVERIFY(cli::inRange(range, min));
    QVERIFY(cli::inRange(range, max));
    QVERIFY(!cli::inRange(range, max + 0.001));
}

void TestCliDecisions::waitTimeout_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<std::optional<double>>("rate");
    QTest::addColumn<bool>("ramp");
    QTest::addColumn<qint64>("ms");

    QTest::newRow("ramp of 5 A at 2 A/s")
        << 0.0 << 5.0 << std::optional<double>(2.0) << true << qint64(12500);
    QTest::newRow("downwards") << 5.0 << -5.0 << std::optional<double>(10.0) << true
                               << qint64(11000);
    QTest::newRow("direct") << 0.0 << 5.0 << std::optional<double>(2.0) << false << qint64(10000);
    QTest::newRow("rate unknown") << 0.0 << 5.0 << std::optional<double>() << true << qint64(10000);
    QTest::newRow("rate zero") << 0.0 << 5.0 << std::optional<double>(0.0) << true << qint64(10000);
    QTest::newRow("rate tiny, a day at most")
        << 0.0 << 5.0 << std::optional<double>(1e-12) << true << qint64(86410000);
}

void TestCliDecisions::waitTimeout()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(std::optional<double>, rate);
    QFETCH(bool, ramp);
    QFETCH(qint64, ms);
    QCOMPARE(cli::defaultWaitTimeoutMs(from, to, rate, ramp), ms);
}

void TestCliDecisions::cellList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QList<int>>>("cells");
    QTest::addColumn<QString>("compact");

    QTest::newRow("one") << "27" << std::optional<QList<int>>({27}) << "27";
    QTest::newRow("list and range")
        << "20-22,13,14" << std::optional<QList<int>>({13, 14, 20, 21, 22}) << "13-14,20-22";
    QTest::newRow("repeats") << "5,5,4-6" << std::optional<QList<int>>({4, 5, 6}) << "4-6";
    QTest::newRow("out of range") << "31" << std::optional<QList<int>>() << QString();
    QTest::newRow("negative") << "-1" << std::optional<QList<int>>() << QString();
    QTest::newRow("backwards") << "9-3" << std::optional<QList<int>>() << QString();
    QTest::newRow("empty part") << "1,,2" << std::optional<QList<int>>() << QString();
    QTest::newRow("empty") << "" << std::optional<QList<int>>() << QString();
}

void TestCliDecisions::cellList()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QList<int>>, cells);
    QFETCH(QString, compact);
    QCOMPARE(cli::parseCellList(text), cells);
    if (cells)
        QCOMPARE(cli::cellListText(*cells), compact);
}

void TestCliDecisions::negativeNumbersLast_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("reordered");

    QTest::newRow("negative setpoint") << QStringList{"set-current", "-1.5", "--wait"}
                                       << QStringList{"set-current", "--wait", "--", "-1.5"};
    QTest::newRow("option values stay") << QStringList{"set-current", "--min", "-5", "-2"}
                                        << QStringList{"set-current", "--min", "-5", "--", "-2"};
    QTest::newRow("nothing to move") << QStringList{"set-current", "2", "--direct"}
                                     << QStringList{"set-current", "2", "--direct"};
    QTest::newRow("options stay options")
        << QStringList{"set-current", "-h"} << QStringList{"set-current", "-h"};
    QTest::newRow("after --") << QStringList{"set-current", "--", "-3"}
                              << QStringList{"set-current", "--", "-3"};
}

void TestCliDecisions::negativeNumbersLast()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, reordered);
    QCOMPARE(cli::negativeNumbersLast(arguments, {"--min", "--max"}), reordered);
}

void TestCliDecisions::passwordFromFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<std::optional<QString>>("password");

    QTest::newRow("line") << QByteArray("secret\n") << std::optional<QString>("secret");
    QTest::newRow("no line end") << QByteArray("secret") << std::optional<QString>("secret");
    QTest::newRow("CR LF") << QByteArray("secret\r\n") << std::optional<QString>("secret");
    QTest::newRow("blanks kept") << QByteArray(" se cret \n")
                                 << std::optional<QString>(" se cret ");
    QTest::newRow("trailing blank lines")
        << QByteArray("secret\n\n") << std::optional<QString>("secret");
    QTest::newRow("UTF-8") << QByteArray("p\xc3\xa4ss\n") << std::optional<QString>("p\u00e4ss");
    QTest::newRow("two lines") << QByteArray("one\ntwo\n") << std::optional<QString>();
    QTest::newRow("NUL") << QByteArray("se\0cret\n", 8) << std::optional<QString>();
}

void TestCliDecisions::passwordFromFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(std::optional<QString>, password);
    QCOMPARE(cli::passwordFromFile(contents), password);
}

void TestCliDecisions::paramFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("cells");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<int>("badLine");

    QTest::newRow("panel's file") << "13:0.5\n14:\n27:POLVANE\n"
                                  << QList<int>{13, 14, 27} << QStringList{"0.5", "", "POLVANE"}
                                  << 0;
    QTest::newRow("CR LF, blank lines, any order")
        << "30:10\r\n\r\n0:1\r\n"
        << QList<int>{0, 30} << QStringList{"1", "10"} << 0;
    QTest::newRow("later line wins") << "5:1\n5:2\n" << QList<int>{5} << QStringList{"2"} << 0;
    QTest::newRow("value with colon") << "5:a:b\n" << QList<int>{5} << QStringList{"a:b"} << 0;
    QTest::newRow("no colon") << "13:1\nhello\n" << QList<int>() << QStringList() << 2;
    QTest::newRow("cell not a number") << "x:1\n" << QList<int>() << QStringList() << 1;
    QTest::newRow("leading zero") << "007:1\n" << QList<int>() << QStringList() << 1;
    QTest::newRow("cell 31") << "31:1\n" << QList<int>() << QStringList() << 1;
    QTest::newRow("empty file") << "" << QList<int>() << QStringList() << 0;
}

void TestCliDecisions::paramFile()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, cells);
    QFETCH(QStringList, values);
    QFETCH(int, badLine);

    const cli::ParamFile file = cli::parseParamFile(text);
    QCOMPARE(file.badLine, badLine);
    if (badLine > 0)
        return;
    QCOMPARE(file.cells, cells);
    QStringList read;
    for (int cell : file.cells)
        read << file.values.value(cell);
    QCOMPARE(read, values);
}

void TestCliDecisions::visibleText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("visible");

    QTest::newRow("plain") << "POLVANE 20-10"
                           << "POLVANE 20-10";
    QTest::newRow("escape sequence") << "PS\x1b[2J"
                                     << "PS\\x1b[2J";
    QTest::newRow("line break") << "a\r\nb"
                                << "a\\x0d\\x0ab";
    QTest::newRow("backslash") << "a\\b"
                               << "a\\x5cb";
    QTest::newRow("C1 control") << QString::fromUtf8("a\xc2\x9b") << "a\\x9b";
    QTest::newRow("letters beyond ASCII")
        << QString::fromUtf8("\xc3\xa4") << QString::fromUtf8("\xc3\xa4");
}

void TestCliDecisions::visibleText()
{
    QFETCH(QString, text);
    QFETCH(QString, visible);
    QCOMPARE(cli::visibleText(text), visible);
}

void TestCliDecisions::csvRow_data()
{
    QTest::addColumn<std::optional<double>>("current");
    QTest::addColumn<int>("statusWord");
    QTest::addColumn<QString>("row");

    QTest::newRow("all read")
        << std::optional<double>(1.5) << 0x85
        << "2026-01-31T23:59:59.123Z,127.0.0.9,1.500,12.345,48.3,25.0,-0.3,ON,V DC,0x0085";
    QTest::newRow("missed readings stay empty")
        << std::optional<double>() << -1 << "2026-01-31T23:59:59.123Z,127.0.0.9,,,,,,,,";
}

void TestCliDecisions::csvRow()
{
    QFETCH(std::optional<double>, current);
    QFETCH(int, statusWord);
    QFETCH(QString, row);

    cli::Snapshot sample;
    sample.host = QStringLiteral("127.0.0.9");
    sample.time = QDateTime(QDate(2026, 2, 1), QTime(0, 59, 59, 123), Qt::OffsetFromUTC, 3600);
    sample.current = current;
    if (statusWord >= 0) {
        sample.voltage = 12.345;
        sample.dcLink = 48.25;
        sample.tempShunt = 25.0;
        sample.tempMosfet = -0.25;
        sample.statusWord = statusWord;
    }
    QCOMPARE(cli::csvRow(sample), row);
    QCOMPARE(cli::csvHeader().split(QLatin1Char(',')).size(), row.split(QLatin1Char(',')).size());
}

void TestCliDecisions::statusJson()
{
    cli::Snapshot sample;
    sample.host = QStringLiteral("127.0.0.9");
    sample.time = QDateTime::currentDateTimeUtc();
    sample.identification = QStringLiteral("PS 7");
    sample.current = 2.0;
    sample.statusWord = 0x09;

    const QJsonObject json = cli::statusJson(sample);
    QCOMPARE(json.value("host").toString(), QStringLiteral("127.0.0.9"));
    QCOMPARE(json.value("identification").toString(), QStringLiteral("PS 7"));
    QCOMPARE(json.value("current").toDouble(), 2.0);
    QCOMPARE(json.value("output").toString(), QStringLiteral("ON"));
    QCOMPARE(json.value("fault").toString(), QStringLiteral("Temp"));
    QCOMPARE(json.value("fault_message").toString(), QStringLiteral("MOSFET OVERTEMPERATURE"));
    QCOMPARE(json.value("status_word").toInt(), 9);
    // Missed readings are null, never a number.
    QVERIFY(json.value("voltage").isNull());
    QVERIFY(json.value("model").isNull());
    QVERIFY(json.value("temp_shunt").isNull());
}

void TestCliDecisions::statusLines()
{
    cli::Snapshot sample;
    sample.host = QStringLiteral("127.0.0.9");
    sample.current = 1.5;
    sample.statusWord = 0x02;

    const QStringList lines = cli::statusLines(sample);
    QVERIFY(lines.contains(QStringLiteral("current         1.500 A")));
    QVERIFY(lines.contains(QStringLiteral("fault           DC Bulk (Warning DC Bulk not OK)")));
    QVERIFY(lines.contains(QStringLiteral("voltage         ")));
}

QTEST_APPLESS_MAIN(TestCliDecisions)
#include "tst_cli_decisions.moc"
