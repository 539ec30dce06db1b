// SPDX-License-Identifier: MIT
// The command line's decisions and output formats, away from any socket.

#include "decisions.h"
#include "report.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QTest>

// Checks the return values of the cli functions behind a command-line tool for a supply: exit
// codes, parsing, limits, checks before writing and output formats. Qt Test runs the test slots in
// turn; unless a test builds its own input, its _data partner first fills a table, and the test
// fetches one row by column name, passes it to a cli function and compares the result with the
// expected columns. The tests share one piece of state, the default locale, which is swapped
// before the first test and put back after the last. The metatype declarations come first because
// QTest::addColumn and QFETCH carry these types through Qt's metatype system.
Q_DECLARE_METATYPE(cli::Exit)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QList<int>>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestCliDecisions : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the test functions through these private slots. initTestCase and
    // cleanupTestCase frame the whole run, and a slot ending in _data is called ahead of its
    // partner instead of being run as a test. The pairing is by name alone, so both halves must be
    // renamed together or the test is left without its rows.
    void initTestCase();
    void cleanupTestCase();
    void worse_data();
    void worse();
    void answerWait_data();
    void answerWait();
    void writtenRange_data();
    void writtenRange();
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
    void echoesOtherValue_data();
    void echoesOtherValue();
    void restoreProblems_data();
    void restoreProblems();
    // Has no _data partner, like statusJson and statusLines: these three build their input in the
    // test body.
    void plannedWrites();
    void cellValueProblem_data();
    void cellValueProblem();
    void notANumber_data();
    void notANumber();
    void closestName_data();
    void closestName();
    void waitUnmet_data();
    void waitUnmet();
    void portOption_data();
    void portOption();
    void globalOptionsFirst_data();
    void globalOptionsFirst();
    void moduleAddress_data();
    void moduleAddress();
    void visibleText_data();
    void visibleText();
    void csvRow_data();
    void csvRow();
    void statusJson();
    void statusLines();

private:
    // The default locale as found at the start. It is a member because setting and restoring
    // happen in two separate calls.
    QLocale previous;
};

// Runs once, before the first row of the first test. A number formatted through the default locale
// would now read 2,5 instead of 2.5, so the expected texts with a decimal point also prove that
// the formatting is independent of the user's settings.
void TestCliDecisions::initTestCase()
{
    // A locale with a decimal comma and digit grouping shows any leak of the user's locale.
    previous = QLocale();
    // Must follow the copy into previous; the other way round, the German locale would be saved
    // and cleanup would restore that.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

// Called after the last test, whether or not the tests passed, so the default locale ends as it
// began.
void TestCliDecisions::cleanupTestCase()
{
    QLocale::setDefault(previous);
}

// Apart from the equal pair, the rows compare neighbours in rank and together give one chain, from
// mildest to worst: Done, Refused, NoConnection, Usage, Interrupted, Unlocked. A new exit code
// needs a row against the neighbour on either side to fix its place.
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
    QTest::newRow("usage outranks no connection")
        << Exit::NoConnection << Exit::Usage << Exit::Usage;
    QTest::newRow("a signal outranks usage")
        << Exit::Interrupted << Exit::Usage << Exit::Interrupted;
    QTest::newRow("an unlocked memory outranks all")
        << Exit::Interrupted << Exit::Unlocked << Exit::Unlocked;
}

void TestCliDecisions::worse()
{
    QFETCH(cli::Exit, a);
    QFETCH(cli::Exit, b);
    QFETCH(cli::Exit, worst);
    QCOMPARE(cli::worse(a, b), worst);
    // The same pair swapped: the result must depend on rank, not on which outcome came first.
    QCOMPARE(cli::worse(b, a), worst);
}

// The wait is clamped to 10 to 1000 ms: 5 becomes 10 and 5000 becomes 1000. No input is refused,
// so a caller gets a usable number for any of these texts.
void TestCliDecisions::answerWait_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ms");

    QTest::newRow("stored") << "200" << 200;
    QTest::newRow("below") << "5" << 10;
    QTest::newRow("above") << "5000" << 1000;
    // As the panel clamps its field: text that is no number is the lowest wait.
    QTest::newRow("letters") << "abc" << 10;
    // Does not fit a 32-bit int, so a plain conversion that yields 0 on failure would end at 10.
    // The row demands the upper limit, which keeps a huge number apart from text that is no
    // number.
    QTest::newRow("too long for an int") << "99999999999" << 1000;
    QTest::newRow("blanks") << " 80 " << 80;
}

void TestCliDecisions::answerWait()
{
    QFETCH(QString, text);
    QFETCH(int, ms);
    QCOMPARE(cli::answerWaitMs(text), ms);
}

// Each limit is settled by the first source that has it: the option, then the stored text, then
// -10 or 10. The written column checks the limits' text separately from their values, because an
// option keeps its spelling.
void TestCliDecisions::writtenRange_data()
{
    QTest::addColumn<QString>("minOption");
    QTest::addColumn<QString>("maxOption");
    QTest::addColumn<QString>("storedMin");
    QTest::addColumn<QString>("storedMax");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QString>("written"); // "min to max" as the message shows them

    // A null QString, not merely an empty one; the test turns null into a missing argument, while
    // "" would be passed on as a given text.
    const QString none;
    QTest::newRow("nothing stored") << none << none << none << none << -10.0 << 10.0 << "-10 to 10";
    QTest::newRow("stored") << none << none << "-3"
                            << "5" << -3.0 << 5.0 << "-3 to 5";
    // A stored limit is read as a whole number, and text that is not one counts as 0. So 12.5
    // gives a maximum of 0, neither 12 nor the default 10.
    QTest::newRow("stored decimal reads 0") << none << none << "-3"
                                            << "12.5" << -3.0 << 0.0 << "-3 to 0";
    // A stored maximum below the minimum is raised to it: 8 and 5 give 8 to 8, a range that still
    // admits one value.
    QTest::newRow("stored max below min") << none << none << "8"
                                          << "5" << 8.0 << 8.0 << "8 to 8";
    // Both options replace both stored limits. They may have decimals, unlike stored ones, and
    // -1.50 keeps its trailing zero in the text while its value is -1.5.
    QTest::newRow("options win, as written") << "-1.50"
                                             << "2.5"
                                             << "-3"
                                             << "5" << -1.5 << 2.5 << "-1.50 to 2.5";
    QTest::newRow("one option") << none << "4" << none << none << -10.0 << 4.0 << "-10 to 4";
}

void TestCliDecisions::writtenRange()
{
    QFETCH(QString, minOption);
    QFETCH(QString, maxOption);
    QFETCH(QString, storedMin);
    QFETCH(QString, storedMax);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QString, written);

    // Gives the address of the fetched string itself, so nothing is copied and the pointer stays
    // good for the rest of this test. It is called with the named locals; with a temporary string
    // the pointer would dangle after the call's statement.
    const auto given = [](const QString &text) { return text.isNull() ? nullptr : &text; };
    const cli::WrittenRange limits =
        cli::writtenRange(given(minOption), given(maxOption), given(storedMin), given(storedMax));
    const cli::CurrentRange &range = limits.range;
    QCOMPARE(range.min, min);
    QCOMPARE(range.max, max);
    QCOMPARE(limits.minText + QStringLiteral(" to ") + limits.maxText, written);
    // Both ends belong to the range, also when they coincide as in the 8 to 8 row. A thousandth
    // above the maximum is already outside.
    QVERIFY(cli::inRange(range, min));
    QVERIFY(cli::inRange(range, max));
    QVERIFY(!cli::inRange(range, max + 0.001));
}

// The expected time is the duration of the ramp plus a margin of 10 s. From 0 to 5 A at 2 A/s
// takes 2.5 s, so the timeout is 12500 ms. Without a ramp, or without a usable rate, the margin
// stands alone.
void TestCliDecisions::waitTimeout_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<std::optional<double>>("rate");
    QTest::addColumn<bool>("ramp");
    QTest::addColumn<qint64>("ms");

    QTest::newRow("ramp of 5 A at 2 A/s")
        << 0.0 << 5.0 << std::optional<double>(2.0) << true << qint64(12500);
    // The distance counts without its sign: from 5 to -5 A is 10 A, at 10 A/s one second, and with
    // the margin 11000 ms. A signed difference would shorten the timeout instead.
    QTest::newRow("downwards") << 5.0 << -5.0 << std::optional<double>(10.0) << true
                               << qint64(11000);
    QTest::newRow("direct") << 0.0 << 5.0 << std::optional<double>(2.0) << false << qint64(10000);
    QTest::newRow("rate unknown") << 0.0 << 5.0 << std::optional<double>() << true << qint64(10000);
    // A rate of zero is treated like an unknown one, which avoids a division by zero.
    QTest::newRow("rate zero") << 0.0 << 5.0 << std::optional<double>(0.0) << true << qint64(10000);
    // 5 A at this rate would take 5e12 s. The ramp's share is capped at a day, 86400000 ms, and
    // the margin is added after the cap, which makes 86410000.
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

// A list is taken as a whole or refused as a whole: one bad part gives an empty optional, not the
// cells that could be read. Accepted cells come back sorted and without repeats, so 5,5,4-6 gives
// 4, 5, 6.
void TestCliDecisions::cellList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QList<int>>>("cells");
    QTest::addColumn<QString>("compact");

    QTest::newRow("one") << "27" << std::optional<QList<int>>({27}) << "27";
    // Shows the round trip: the parts may come in any order, and the compact text is built from
    // the sorted cells, joining neighbours. 13 and 14 become 13-14 although they were typed one by
    // one.
    QTest::newRow("list and range")
        << "20-22,13,14" << std::optional<QList<int>>({13, 14, 20, 21, 22}) << "13-14,20-22";
    QTest::newRow("repeats") << "5,5,4-6" << std::optional<QList<int>>({4, 5, 6}) << "4-6";
    QTest::newRow("out of range") << "31" << std::optional<QList<int>>() << QString();
    // The minus sign also marks a range, so a leading one leaves a range without its start.
    QTest::newRow("negative") << "-1" << std::optional<QList<int>>() << QString();
    // Refused rather than swapped into 3-9 or read as no cells.
    QTest::newRow("backwards") << "9-3" << std::optional<QList<int>>() << QString();
    QTest::newRow("empty part") << "1,,2" << std::optional<QList<int>>() << QString();
    // Empty text is refused too; it does not come back as an empty list that a caller could take
    // for a valid choice.
    QTest::newRow("empty") << "" << std::optional<QList<int>>() << QString();
}

void TestCliDecisions::cellList()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QList<int>>, cells);
    QFETCH(QString, compact);
    QCOMPARE(cli::parseCellList(text), cells);
    // A refused text has no cells to write out, and dereferencing the empty optional would be
    // undefined. The compact column is ignored in those rows.
    if (cells)
        QCOMPARE(cli::cellListText(*cells), compact);
}

// A word such as -1.5 looks like an option to a command-line parser. The function moves such words
// behind a -- at the end, where they count as plain arguments, and leaves the order of the rest
// alone.
void TestCliDecisions::negativeNumbersLast_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("reordered");

    QTest::newRow("negative setpoint") << QStringList{"set-current", "-1.5", "--wait"}
                                       << QStringList{"set-current", "--wait", "--", "-1.5"};
    // The -5 belongs to --min and must stay next to it; -2 is the setpoint and moves. This is why
    // the function is told which options take a value.
    QTest::newRow("option values stay") << QStringList{"set-current", "--min", "-5", "-2"}
                                        << QStringList{"set-current", "--min", "-5", "--", "-2"};
    // Refused later as a number with a comma, not taken for the options -1 and -5.
    QTest::newRow("decimal comma")
        << QStringList{"set-current", "-1,5"} << QStringList{"set-current", "--", "-1,5"};
    // Without a negative number no -- is added, so the arguments come back as they were.
    QTest::newRow("nothing to move") << QStringList{"set-current", "2", "--direct"}
                                     << QStringList{"set-current", "2", "--direct"};
    QTest::newRow("options stay options")
        << QStringList{"set-current", "-h"} << QStringList{"set-current", "-h"};
    QTest::newRow("a lone -- stays")
        << QStringList{"set-current", "--"} << QStringList{"set-current", "--"};
    // What follows an existing -- is already protected; a second -- would itself become an
    // argument.
    QTest::newRow("after --") << QStringList{"set-current", "--", "-3"}
                              << QStringList{"set-current", "--", "-3"};
}

void TestCliDecisions::negativeNumbersLast()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, reordered);
    // The names passed here are the options whose next word is their value. The list starts at the
    // command, without a program name in front.
    QCOMPARE(cli::negativeNumbersLast(arguments, {"--min", "--max"}), reordered);
}

// The password is the file's one line, less the line ends behind it. Blanks are part of the
// password and stay, and content that cannot be one line of text gives an empty optional.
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
    // Refused instead of taking the first line, so a wrong file does not pass for a password file.
    QTest::newRow("two lines") << QByteArray("one\ntwo\n") << std::optional<QString>();
    // The length is given because the literal contains a NUL; built from the pointer alone, the
    // array would end after "se" and the row would test an ordinary password.
    QTest::newRow("NUL") << QByteArray("se\0cret\n", 8) << std::optional<QString>();
}

void TestCliDecisions::passwordFromFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(std::optional<QString>, password);
    QCOMPARE(cli::passwordFromFile(contents), password);
}

// Taken rows list the cells in ascending order with their values alongside. Refused rows give a
// part of the message and leave the other two columns empty, since the test does not compare them.
void TestCliDecisions::paramFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<int>>("cells");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("problem"); // part of the refusal; empty when taken

    // Cell 14 has nothing after its colon. That is a valid, empty value, and the cell still counts
    // as named by the file.
    QTest::newRow("panel's file") << QByteArray("13:0.5\n14:\n27:POLVANE\n")
                                  << QList<int>{13, 14, 27} << QStringList{"0.5", "", "POLVANE"}
                                  << QString();
    // CR LF is one line end; counted as two, it would leave a blank line between the entries, and
    // a blank line is refused. The cells come back sorted although 30 stands first.
    QTest::newRow("CR LF, any order") << QByteArray("30:10\r\n0:1\r\n") << QList<int>{0, 30}
                                      << QStringList{"1", "10"} << QString();
    // As the panel's reader: a CR ends the line, it is never part of a value.
    QTest::newRow("lone CR ends a line")
        << QByteArray("5:a\r6:b\n") << QList<int>{5, 6} << QStringList{"a", "b"} << QString();
    // The cell appears once in the list, with the value of its last line.
    QTest::newRow("later line wins")
        << QByteArray("5:1\n5:2\n") << QList<int>{5} << QStringList{"2"} << QString();
    // The line is split at its first colon, so later colons stay in the value.
    QTest::newRow("value with colon")
        << QByteArray("5:a:b\n") << QList<int>{5} << QStringList{"a:b"} << QString();
    QTest::newRow("UTF-8 value") << QByteArray("27:Magnet \xc3\xa4\n") << QList<int>{27}
                                 << QStringList{QString::fromUtf8("Magnet \xc3\xa4")} << QString();
    // The valid first line does not save the file: one bad line refuses the whole content, and the
    // message counts the bad lines.
    QTest::newRow("no colon") << QByteArray("13:1\nhello\n") << QList<int>() << QStringList()
                              << "1 line(s) that are not cell:value";
    QTest::newRow("blank line") << QByteArray("13:1\n\n14:2\n") << QList<int>() << QStringList()
                                << "1 line(s) that are not cell:value";
    QTest::newRow("cell 31") << QByteArray("31:1\n") << QList<int>() << QStringList()
                             << "not cell:value";
    QTest::newRow("empty file") << QByteArray() << QList<int>() << QStringList()
                                << "names no cells";
    QTest::newRow("invalid UTF-8")
        << QByteArray("13:\xff\xfe\n") << QList<int>() << QStringList() << "not valid text";
    QTest::newRow("control character") << QByteArray("13:a\x1b[2J\n") << QList<int>()
                                       << QStringList() << "cell 13: the value holds a control";
    // The explicit length of 12 keeps the bytes after the NUL: seven for the first line and five
    // for the second.
    QTest::newRow("NUL") << QByteArray("13:a\0b\n14:1\n", 12) << QList<int>() << QStringList()
                         << "NUL";
}

void TestCliDecisions::paramFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<int>, cells);
    QFETCH(QStringList, values);
    QFETCH(QString, problem);

    const cli::ParamFile file = cli::checkedParamFile(content);
    // A refused file is judged by its message alone, and the early return skips the cells and
    // values. The text received is printed on failure, because contains() by itself would show
    // just true or false.
    if (!problem.isEmpty()) {
        QVERIFY2(file.problem.contains(problem), qPrintable(file.problem));
        return;
    }
    QCOMPARE(file.problem, QString());
    QCOMPARE(file.cells, cells);
    QStringList read;
    // Reads the values in the order of file.cells, so they line up with the expected list and a
    // value stored under a wrong cell shows up.
    for (int cell : file.cells)
        read << file.values.value(cell);
    QCOMPARE(read, values);
}

// True means that the reply carries a number differing from the one sent. A reply without a
// number, such as MWI:OK, or a command without a value gives nothing to compare and counts as
// false. A leading # in the reply does not matter.
void TestCliDecisions::echoesOtherValue_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("other");

    QTest::newRow("plain acknowledgement")
        << QByteArray("MWI:1.0000000000\r\n") << QByteArray("MWI:OK\r") << false;
    QTest::newRow("echo of the value")
        << QByteArray("MWI:1.0000000000\r\n") << QByteArray("#MWI:1.0\r") << false;
    QTest::newRow("echo of another value")
        << QByteArray("MWI:1.0000000000\r\n") << QByteArray("#MWI:2.0\r") << true;
    // Compared at the decimals the command carries.
    QTest::newRow("beyond the decimals sent")
        << QByteArray("MWSR:2.5\r\n") << QByteArray("MWSR:2.54\r") << false;
    // At the one decimal of the command, 2.6 differs from 2.5, while 2.54 in the row before rounds
    // to 2.5 and counts as the same.
    QTest::newRow("within the decimals sent")
        << QByteArray("MWSR:2.5\r\n") << QByteArray("MWSR:2.6\r") << true;
    // The sign takes part in the comparison: 2.0 is not an echo of -2.
    QTest::newRow("negative setpoint")
        << QByteArray("MRM:-2.0000000000\r\n") << QByteArray("#MRM:2.0\r") << true;
    QTest::newRow("command without a value")
        << QByteArray("MON\r\n") << QByteArray("MON:1\r") << false;
}

void TestCliDecisions::echoesOtherValue()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(bool, other);
    QCOMPARE(cli::echoesOtherValue(command, reply), other);
}

// Three reasons can be found against a restore: empty values, cells missing from the file, and an
// identification that differs or could not be read. Each expected entry is the start of one
// reason, and their order matters because the test compares them by position.
void TestCliDecisions::restoreProblems_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<int>>("cells");       // the cells to write; empty for the file's
    QTest::addColumn<QString>("identification"); // the supply's; "-" when unread
    QTest::addColumn<bool>("force");
    QTest::addColumn<QStringList>("problems"); // each the start of one reason

    // A complete file of cells 0 to 30, with 1 in each cell but 27, which holds the
    // identification. The rows below change copies of it, since replace() alters the array it is
    // called on.
    QByteArray whole;
    for (int cell = 0; cell <= 30; ++cell)
        whole += QByteArray::number(cell) + ':' + (cell == 27 ? "PS-1" : "1") + '\n';
    QTest::newRow("this supply's whole backup")
        << whole << QList<int>() << "PS-1" << false << QStringList();
    // The line breaks around 4:1 are part of the search text; without the leading one, the lines
    // of cells 14 and 24 would be emptied as well.
    QTest::newRow("an empty value")
        << QByteArray(whole).replace("\n4:1\n", "\n4:\n") << QList<int>() << "PS-1" << false
        << QStringList{"cells 4 hold an empty value"};
    // The file has 0, 1 and 13, so the rest of 0 to 30 is reported in the compact form of a cell
    // list. The file has no cell 27, and this adds no complaint about the identification.
    QTest::newRow("half the cells") << QByteArray("0:1\n1:1\n13:2\n") << QList<int>() << "PS-1"
                                    << false << QStringList{"cells 2-12,14-30 are not in the file"};
    // Once the cells are chosen, those absent from the file no longer matter; this is the file of
    // the row before without its complaint.
    QTest::newRow("half the cells, chosen")
        << QByteArray("0:1\n1:1\n13:2\n") << QList<int>{0, 13} << "PS-1" << false << QStringList();
    // Cell 1 is empty but not among the cells to write, so it is no obstacle.
    QTest::newRow("an empty value not chosen")
        << QByteArray("0:1\n1:\n") << QList<int>{0} << "PS-1" << false << QStringList();
    QTest::newRow("another identification")
        << QByteArray(whole).replace("PS-1", "PS-2") << QList<int>() << "PS-1" << false
        << QStringList{"the file's identification"};
    // The same file and supply as in the row before; force alone removes the objection.
    QTest::newRow("another identification, forced")
        << QByteArray(whole).replace("PS-1", "PS-2") << QList<int>() << "PS-1" << true
        << QStringList();
    // An identification that could not be read is a reason of its own, so a failed reading does
    // not pass as a match.
    QTest::newRow("identification unread")
        << whole << QList<int>() << "-" << false
        << QStringList{"the supply's identification (cell 27) could not be read"};
    // Cells chosen without 27 still come from the file of that supply.
    QTest::newRow("another supply's file, cells chosen")
        << QByteArray(whole).replace("PS-1", "PS-2") << QList<int>{13} << "PS-1" << false
        << QStringList{"the file's identification"};
    // Cell 13 is in the file, though empty, so it is reported as empty and not as missing. The
    // other absent cells leave gaps at 13 and 27: 0-12, 14-26 and 28-30.
    QTest::newRow("all three") << QByteArray("13:\n27:PS-2\n") << QList<int>() << "PS-1" << false
                               << QStringList{"cells 13 hold", "cells 0-12,14-26,28-30 are not",
                                              "the file's identification"};
}

void TestCliDecisions::restoreProblems()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<int>, cells);
    QFETCH(QString, identification);
    QFETCH(bool, force);
    QFETCH(QStringList, problems);

    const cli::ParamFile file = cli::checkedParamFile(content);
    // The file itself must be accepted first; otherwise the reasons below would be judged on
    // content that was never read properly.
    QCOMPARE(file.problem, QString());
    // An empty cells column stands for no choice: the file's own cells are written and the third
    // argument is false. The "-" becomes an empty optional here, since a text column has no other
    // way to say unread.
    const QStringList found = cli::restoreProblems(
        file, cells.isEmpty() ? file.cells : cells, !cells.isEmpty(),
        identification == QLatin1String("-") ? std::nullopt
                                             : std::optional<QString>(identification),
        force);
    // The sizes are compared first, so an extra reason fails the test and at(i) below stays within
    // the list.
    QCOMPARE(found.size(), problems.size());
    for (int i = 0; i < problems.size(); ++i)
        QVERIFY2(found.at(i).startsWith(problems.at(i)), qPrintable(found.at(i)));
}

// Writes are planned by comparing wanted with present values: cell 13 goes from 0.25 to 0.5 and is
// written, while a cell whose text already matches is left out.
void TestCliDecisions::plannedWrites()
{
    const QMap<int, QString> wanted{{3, "7"}, {13, "0.5"}, {14, "2"}};
    const QMap<int, QString> present{{3, "7"}, {13, "0.25"}};
    const QList<cli::PlannedWrite> writes = cli::plannedWrites({3, 13, 14}, wanted, present);
    // Cell 3 holds its value already; 14 could not be read, so it would be written.
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(0).cell, 13);
    QCOMPARE(writes.at(0).present, std::optional<QString>(QStringLiteral("0.25")));
    QCOMPARE(writes.at(0).value, QStringLiteral("0.5"));
    QCOMPARE(writes.at(1).cell, 14);
    // An empty optional, not an empty text: the plan must tell a cell that could not be read from
    // one that holds nothing.
    QVERIFY(!writes.at(1).present);
}

// Judges the raw bytes of one value and returns the reason against it, or an empty text when there
// is none. An empty value has no problem here; restoreProblems raises that separately.
void TestCliDecisions::cellValueProblem_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("problem");

    QTest::newRow("number") << QByteArray("3.25") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("UTF-8 text") << QByteArray("Magnet \xc3\xa4") << QString();
    // These three bytes are well-formed UTF-8 for U+FFFD, the character decoders put in place of
    // bytes they cannot read. Its presence is treated like the broken input it usually stems from.
    QTest::newRow("replacement character")
        << QByteArray("\xef\xbf\xbd") << QStringLiteral("the value is not valid UTF-8");
    QTest::newRow("invalid byte") << QByteArray("3.\xff")
                                  << QStringLiteral("the value is not valid UTF-8");
    // The byte c3 opens a two-byte character whose second byte is missing, as when a value is cut
    // off in the middle.
    QTest::newRow("cut character")
        << QByteArray("a\xc3") << QStringLiteral("the value is not valid UTF-8");
    QTest::newRow("escape") << QByteArray("a\x1b[2J")
                            << QStringLiteral("the value holds a control character");
    QTest::newRow("tab") << QByteArray("a\tb")
                         << QStringLiteral("the value holds a control character");
    // The bytes c2 9b are valid UTF-8 for U+009B. Control characters are therefore looked for in
    // the decoded text as well, not just among the bytes below 20 hex.
    QTest::newRow("C1") << QByteArray("a\xc2\x9b")
                        << QStringLiteral("the value holds a control character");
}

void TestCliDecisions::cellValueProblem()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, problem);
    QCOMPARE(cli::cellValueProblem(value), problem);
}

// The hint to use a point appears for a lone decimal comma, where the change would make a number.
// 1,5,6 would still be none, so it gets the plain message.
void TestCliDecisions::notANumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("decimal comma") << "-1,5"
                                   << "not a number: -1,5 (use a point)";
    QTest::newRow("words") << "abc"
                           << "not a number: abc";
    QTest::newRow("two commas") << "1,5,6"
                                << "not a number: 1,5,6";
}

void TestCliDecisions::notANumber()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QCOMPARE(cli::notANumber(text), message);
}

// Suggests a command for a mistyped one, regardless of case and also from its first letters. When
// nothing is near enough the result is empty, so a caller can leave the suggestion out.
void TestCliDecisions::closestName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("closest");

    QTest::newRow("swapped letters") << "stauts"
                                     << "status";
    QTest::newRow("one letter off") << "wach"
                                    << "watch";
    QTest::newRow("prefix") << "sta"
                            << "status";
    QTest::newRow("upper case") << "STATUS"
                                << "status";
    QTest::newRow("far from all") << "dance"
                                  << "";
}

void TestCliDecisions::closestName()
{
    QFETCH(QString, text);
    QFETCH(QString, closest);
    QCOMPARE(cli::closestName(text, {"status", "watch", "on", "off", "reset", "mem", "mac"}),
             closest);
}

// An empty result means that the condition holds; otherwise the text says what is still in the
// way. A needed reading that is missing counts as unmet, so waiting cannot end on a value nobody
// has read.
void TestCliDecisions::waitUnmet_data()
{
    QTest::addColumn<QString>("condition"); // output=on|off, no-fault, current=A, below=C
    QTest::addColumn<int>("status");        // -1 when no status word came
    QTest::addColumn<double>("current");    // NaN when none came
    QTest::addColumn<double>("mosfet");
    QTest::addColumn<double>("shunt");
    QTest::addColumn<QString>("unmet");

    const double none = qQNaN();
    QTest::newRow("output on, on") << "output=on" << 0x01 << none << none << none << "";
    QTest::newRow("output on, off")
        << "output=on" << 0x00 << none << none << none << "the output is off";
    QTest::newRow("output off, on")
        << "output=off" << 0x01 << none << none << none << "the output is on";
    QTest::newRow("no status word")
        << "output=off" << -1 << none << none << none << "no status word";
    // The DC-bulk warning is no fault.
    QTest::newRow("warning only") << "no-fault" << 0x03 << none << none << none << "";
    QTest::newRow("fault set") << "no-fault" << 0x21 << none << none << none
                               << "a fault is set: Magnet Fault";
    // The current need not match exactly: 2.495 is 0.005 A off and passes, while 2.48 is 0.02 A
    // off and does not.
    QTest::newRow("current within") << "current=2.5" << -1 << 2.495 << none << none << "";
    QTest::newRow("current outside")
        << "current=2.5" << -1 << 2.48 << none << none << "the current is 2.480 A";
    QTest::newRow("current missing")
        << "current=2.5" << -1 << none << none << none << "no current read";
    QTest::newRow("both temperatures below") << "below=40" << -1 << none << 39.9 << 31.0 << "";
    // The limit itself is not below: 40.0 against 40 is unmet, and the cooler MOSFET does not make
    // up for it.
    QTest::newRow("shunt at the limit")
        << "below=40" << -1 << none << 31.0 << 40.0 << "the shunt temperature is 40.0 °C";
    QTest::newRow("one temperature missing")
        << "below=40" << -1 << none << none << 31.0 << "no MOSFET temperature read";
    // The output part holds, since 0x11 has the bit 0x01 set. The other two do not, and both are
    // reported, joined by a semicolon, instead of stopping at the first.
    QTest::newRow("every part must hold")
        << "output=on,no-fault,current=1" << 0x11 << 0.5 << none << none
        << "a fault is set: SHUNT OVERTEMPERATURE; the current is 0.500 A";
}

void TestCliDecisions::waitUnmet()
{
    QFETCH(QString, condition);
    QFETCH(int, status);
    QFETCH(double, current);
    QFETCH(double, mosfet);
    QFETCH(double, shunt);
    QFETCH(QString, unmet);

    cli::WaitCondition wanted;
    for (const QString &part : condition.split(',')) {
        // The text after the first equals sign; for no-fault, which has none, it is empty and not
        // used.
        const QString value = part.section('=', 1);
        if (part.startsWith("output="))
            wanted.output = value == "on";
        else if (part == "no-fault")
            wanted.noFault = true;
        else if (part.startsWith("current="))
            wanted.current = value.toDouble();
        else if (part.startsWith("below="))
            wanted.temperatureBelow = value.toDouble();
    }
    // The columns are plain doubles, so NaN stands for a missing reading. It has to be tested with
    // qIsNaN, because NaN compares unequal even to itself.
    const auto given = [](double v) { return qIsNaN(v) ? std::nullopt : std::optional<double>(v); };
    cli::WaitReadings readings;
    readings.statusWord = status < 0 ? std::nullopt : std::optional<int>(status);
    readings.current = given(current);
    readings.mosfetTemp = given(mosfet);
    readings.shuntTemp = given(shunt);
    QCOMPARE(cli::waitUnmet(wanted, readings), unmet);
}

// A port is written in plain decimal digits, from 1 to 65535, without sign, blank or leading zero.
// These forms are refused even where a lenient conversion would find a valid number in them.
void TestCliDecisions::portOption_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // 0 when refused

    QTest::newRow("usual") << "10001" << 10001;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("leading zero") << "010001" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("plus sign") << "+10001" << 0;
    QTest::newRow("minus sign") << "-1" << 0;
    QTest::newRow("too high") << "65536" << 0;
    QTest::newRow("blank inside") << "100 01" << 0;
    QTest::newRow("empty") << "" << 0;
    // 0x2711 is 10001, a valid port, and is refused for its notation alone.
    QTest::newRow("hexadecimal") << "0x2711" << 0;
}

void TestCliDecisions::portOption()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    // 0 can stand for a refusal because 0 is itself refused as a port, so the two cannot be
    // confused.
    QCOMPARE(int(cli::parsePortOption(text).value_or(0)), port);
}

// Global options may be typed after the command and are moved in front of it, together with their
// values. The program name stays first, and the options and the words of the command keep their
// order.
void TestCliDecisions::globalOptionsFirst_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("reordered");

    QTest::newRow("already first")
        << QStringList{"polvane", "--json", "status"} << QStringList{"polvane", "--json", "status"};
    QTest::newRow("after the command")
        << QStringList{"polvane", "status", "--json", "--host", "127.0.0.5"}
        << QStringList{"polvane", "--json", "--host", "127.0.0.5", "status"};
    // With an equals sign the value is in the same word, so the word after it must not be taken
    // along.
    QTest::newRow("value joined") << QStringList{"polvane", "on", "--host=127.0.0.5"}
                                  << QStringList{"polvane", "--host=127.0.0.5", "on"};
    // --timeout moves with its 20 from between two options of the command, which stay in place
    // with their values, including the lone - after --csv.
    QTest::newRow("command options stay")
        << QStringList{"polvane", "watch", "--interval", "0", "--timeout", "20", "--csv", "-"}
        << QStringList{"polvane", "--timeout", "20", "watch", "--interval", "0", "--csv", "-"};
    // Names must match in full: --wait-timeout ends like the global --timeout, yet it stays with
    // its command.
    QTest::newRow("wait-timeout is the command's")
        << QStringList{"polvane", "reboot", "--wait", "--wait-timeout", "5"}
        << QStringList{"polvane", "reboot", "--wait", "--wait-timeout", "5"};
    QTest::newRow("help after the command is the command's")
        << QStringList{"polvane", "status", "--help"} << QStringList{"polvane", "status", "--help"};
    // After -- a word is an argument even if it is spelled like a global option, so --json stays
    // where it is.
    QTest::newRow("nothing after --")
        << QStringList{"polvane", "set-current", "--", "-2", "--json"}
        << QStringList{"polvane", "set-current", "--", "-2", "--json"};
}

void TestCliDecisions::globalOptionsFirst()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, reordered);
    // The first list names the options that take the next word as their value, the second those
    // that stand alone. An option in the wrong list would leave its value behind or drag along a
    // foreign word.
    QCOMPARE(cli::globalOptionsFirst(arguments, {"--host", "--port", "--timeout"},
                                     {"--tcp", "--udp", "--json"}),
             reordered);
}

// Decides whether a module at the current address may be given the proposed one. No netmask is
// passed, so the verdict rests on the two addresses alone.
void TestCliDecisions::moduleAddress_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("problem"); // part of the refusal; empty when allowed

    QTest::newRow("another host of the network") << "192.168.0.10"
                                                 << "192.168.0.20" << QString();
    QTest::newRow("another loopback") << "127.0.0.5"
                                      << "127.0.0.6" << QString();
    QTest::newRow("any address") << "192.168.0.10"
                                 << "0.0.0.0"
                                 << "not a host address";
    // The whole block starting with 0 is refused, not just 0.0.0.0.
    QTest::newRow("this network") << "192.168.0.10"
                                  << "0.1.2.3"
                                  << "not a host address";
    QTest::newRow("broadcast") << "192.168.0.10"
                               << "255.255.255.255"
                               << "broadcast";
    QTest::newRow("network broadcast") << "192.168.0.10"
                                       << "192.168.0.255"
                                       << "broadcast";
    QTest::newRow("multicast") << "192.168.0.10"
                               << "224.0.0.1"
                               << "multicast";
    QTest::newRow("last multicast") << "192.168.0.10"
                                    << "239.255.255.254"
                                    << "multicast";
    QTest::newRow("reserved") << "192.168.0.10"
                              << "240.0.0.1"
                              << "reserved";
    // The two loopback rows are mirror images: an address may change within loopback or outside
    // it, but must not cross from one to the other.
    QTest::newRow("loopback for a module on the network") << "192.168.0.10"
                                                          << "127.0.0.1"
                                                          << "loopback";
    QTest::newRow("off loopback for a simulated module") << "127.0.0.5"
                                                         << "192.168.0.20"
                                                         << "not a loopback";
}

void TestCliDecisions::moduleAddress()
{
    QFETCH(QString, current);
    QFETCH(QString, proposed);
    QFETCH(QString, problem);

    const auto numeric = [](const QString &text) {
        quint32 value = 0;
        for (const QString &part : text.split(QLatin1Char('.')))
            value = value << 8 | part.toUInt();
        return value;
    };
    const QString found = cli::moduleAddressProblem(numeric(current), numeric(proposed));
    if (problem.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.contains(problem), qPrintable(found));
}

// Control characters are shown as \x and two hex digits, so text from a device cannot steer the
// terminal. Letters beyond ASCII stay readable.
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
    // The backslash is escaped too. Otherwise a text that literally contains \x1b would look the
    // same as an escaped control character.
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

// The rows fix the ten columns and their order: time, host, current, voltage, DC link, shunt and
// MOSFET temperature, output, fault and status word. A missing reading leaves its column empty, so
// the later ones do not shift.
void TestCliDecisions::csvRow_data()
{
    QTest::addColumn<std::optional<double>>("current");
    QTest::addColumn<int>("statusWord");
    QTest::addColumn<QString>("row");

    QTest::newRow("all read")
        << std::optional<double>(1.5) << 0x85
        << "2026-01-31T23:59:59.123Z,127.0.0.9,1.5,12.345,48.25,25,-0.25,ON,V DC,0x0085";
    // The supply's full precision, not the panel's three decimals.
    QTest::newRow("full precision") << std::optional<double>(1.23456789) << 0x01
                                    << "2026-01-31T23:59:59.123Z,127.0.0.9,1.23456789,12.345,"
                                       "48.25,25,-0.25,ON,No,0x0001";
    QTest::newRow("missed readings stay empty")
        << std::optional<double>() << -1 << "2026-01-31T23:59:59.123Z,127.0.0.9,,,,,,,,";
}

void TestCliDecisions::csvRow()
{
    QFETCH(std::optional<double>, current);
    QFETCH(int, statusWord);
    QFETCH(QString, row);

    using protocol::Reading;
    cli::Snapshot sample;
    sample.host = QStringLiteral("127.0.0.9");
    // One hour ahead of UTC and just past midnight, so the row must show the previous day, month
    // and hour: 2026-02-01 00:59:59.123 becomes 2026-01-31T23:59:59.123Z. A time written without
    // conversion would fail.
    sample.time = QDateTime(QDate(2026, 2, 1), QTime(0, 59, 59, 123), Qt::OffsetFromUTC, 3600);
    sample[Reading::Current] = current;
    // The status column doubles as a switch: with -1 the other readings stay unset as well, which
    // gives the row with eight empty fields.
    if (statusWord >= 0) {
        sample[Reading::Voltage] = 12.345;
        sample[Reading::DcLink] = 48.25;
        sample[Reading::ShuntTemp] = 25.0;
        sample[Reading::MosfetTemp] = -0.25;
        sample[Reading::Status] = statusWord;
    }
    QCOMPARE(cli::csvRow(sample), row);
    // Keeps header and rows at the same number of columns. Splitting at commas works because no
    // field in these rows contains one.
    QCOMPARE(cli::csvHeader().split(QLatin1Char(',')).size(), row.split(QLatin1Char(',')).size());
}

void TestCliDecisions::statusJson()
{
    cli::Snapshot sample;
    sample.host = QStringLiteral("127.0.0.9");
    // The current time will do, since no check below looks at it.
    sample.time = QDateTime::currentDateTimeUtc();
    sample.identification = QStringLiteral("PS 7");
    // Full precision, not the panel's display.
    sample[protocol::Reading::Current] = 1.23456789;
    sample[protocol::Reading::DcLink] = 25.25;
    // The output is on and a fault is set; the checks below expect this one word to supply the
    // output, severity, fault, message and number.
    sample[protocol::Reading::Status] = 0x09;

    const QJsonObject json = cli::statusJson(sample);
    QCOMPARE(json.value("host").toString(), QStringLiteral("127.0.0.9"));
    QCOMPARE(json.value("identification").toString(), QStringLiteral("PS 7"));
    QCOMPARE(json.value("current").toDouble(), 1.23456789);
    QCOMPARE(json.value("dc_link").toDouble(), 25.25);
    QCOMPARE(json.value("output").toString(), QStringLiteral("ON"));
    QCOMPARE(json.value("severity").toString(), QStringLiteral("fault"));
    QCOMPARE(json.value("problems").toArray().size(), 1);
    QCOMPARE(json.value("fault").toString(), QStringLiteral("Temp"));
    QCOMPARE(json.value("fault_message").toString(), QStringLiteral("MOSFET OVERTEMPERATURE"));
    QCOMPARE(json.value("status_word").toInt(), 9);
    // Missed readings are null, never a number.
    QVERIFY(json.value("voltage").isNull());
    QVERIFY(json.value("model").isNull());
    QVERIFY(json.value("temp_shunt").isNull());

    // No fault is null, as every other thing that is not there.
    sample[protocol::Reading::Status] = 0x01;
    QVERIFY(cli::statusJson(sample).value("fault").isNull());
    QVERIFY(cli::statusJson(sample).value("fault_message").isNull());
    QCOMPARE(cli::statusJson(sample).value("severity").toString(), QStringLiteral("ok"));
    // Nothing read: every value null.
    cli::Snapshot missed;
    missed.host = sample.host;
    const QJsonObject empty = cli::statusJson(missed);
    // The key is also the failure message, since otherwise the loop would not tell which value was
    // not null.
    for (const char *key : {"output", "fault", "severity", "status_word", "current", "firmware"})
        QVERIFY2(empty.value(key).isNull(), key);

    // A supply that could not be asked.
    cli::Snapshot unreachable;
    unreachable.host = sample.host;
    unreachable.error = QStringLiteral("port 10001 refuses the connection");
    // Compares the whole object: a host that could not be asked gives its name and the error and
    // no null readings, unlike the empty snapshot above. The extra brackets keep the commas within
    // the braces from splitting the macro's arguments.
    QCOMPARE(cli::statusJson(unreachable),
             (QJsonObject{{"host", "127.0.0.9"}, {"error", "port 10001 refuses the connection"}}));
}

// The labels are padded so that the values start at the 17th character, and the current has three
// decimals, unlike the full precision of csvRow and statusJson.
void TestCliDecisions::statusLines()
{
    cli::Snapshot sample;
    sample.host = QStringLiteral("127.0.0.9");
    sample[protocol::Reading::Current] = 1.5;
    sample[protocol::Reading::Status] = 0x02;

    const QStringList lines = cli::statusLines(sample);
    QVERIFY(lines.contains(QStringLiteral("current         1.500 A")));
    // A warning is shown on the fault line too, although waitUnmet does not count it as a fault.
    QVERIFY(lines.contains(QStringLiteral("fault           DC Bulk (Warning DC Bulk not OK)")));
    // A reading that is missing keeps its line with the padded label and nothing after it, so the
    // set of lines does not depend on what was read.
    QVERIFY(lines.contains(QStringLiteral("voltage         ")));
}

// Creates a main() without an application object, so the functions tested here must work without
// an event loop. The moc output is included below because the class with Q_OBJECT is declared in
// this source file and not in a header.
QTEST_APPLESS_MAIN(TestCliDecisions)
#include "tst_cli_decisions.moc"
