// SPDX-License-Identifier: MIT
// The measurement readers: how a reply line becomes a label text, checked as
// pure rules (under the C and a German locale) and through a connected panel.

#include "panelfixture.h"

#include "app/visualpolvane.h"
#include "protocol/readingformat.h"

#include <QLabel>
#include <QLocale>
#include <QTest>

namespace {

// Adds the row twice, once under the C locale and once under a German one
// whose decimal comma must change nothing.
void addLocaleRows(const char *tag, const QString &reply, const QString &shown)
{
    QTest::newRow(tag) << QLocale(QLocale::C) << reply << shown;
    // The German row expects the very same text; the suffix gives it a name of its own, so a
    // failure tells which locale broke.
    QTest::newRow(qPrintable(QStringLiteral("%1/de").arg(QLatin1String(tag))))
        << QLocale(QLocale::German) << reply << shown;
}

void addLocaleColumns()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("shown");
}

} // namespace

// The tests of the pure readers come first and need no panel: each sets the row's locale as the
// default, calls one reader and compares the text. The panel tests then give the simulated supply
// a reply, tick the poll cycle by hand and read the labels. Most of them share one connected
// panel, whose labels and place in the cycle carry over from row to row, so the order of rows and
// the number of ticks both matter. cleanup() resets the locale and the replies in between.
class TestReadings : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void cleanupTestCase();

    void currentText_data();
    void currentText();
    void tenthsText_data();
    void tenthsText();
    void roundedToTenths_data();
    void roundedToTenths();
    void voltageText_data();
    void voltageText();

    void labelsOnThePanel_data();
    void labelsOnThePanel();
    void versionLabels_data();
    void versionLabels();
    void lateBytesNeverReachALabel();
    void splitReadingReadWhole_data();
    void splitReadingReadWhole();

private:
    PanelFixture *connectedPanel();
    // Empty until the first call of connectedPanel(), and owner of the panel whose plain pointer
    // that call returns.
    std::unique_ptr<PanelFixture> shared;
};

void TestReadings::cleanup()
{
    // QtTest calls this after every data row, also after a failed one. A failing QCOMPARE leaves
    // the test function at once, so resetting the locale there could be skipped and the next row
    // would inherit the German one.
    QLocale::setDefault(QLocale(QLocale::C));
    if (shared)
        shared->supply().clearReplies();
}

void TestReadings::cleanupTestCase()
{
    shared.reset();
}

// One panel for the end-to-end rows, connected once; every row ticks a whole
// idle cycle, so each starts where the one before ended.
PanelFixture *TestReadings::connectedPanel()
{
    // The long refresh period keeps the panel's own poll timer out of the way, so the cycle moves
    // when a test calls tick(). Callers check the returned pointer before using it.
    return PanelFixture::connectedOnce(
        shared, QMap<QString, QVariant>{{QStringLiteral("refresh"), QStringLiteral("10000")}});
}

void TestReadings::currentText_data()
{
    addLocaleColumns();
    addLocaleRows("three decimals", "#MRI:1.5\r", "1.500");
    addLocaleRows("negative", "#MRI:-0.25\r\n", "-0.250");
    addLocaleRows("exponent", "#MRI:1e1\r", "10.000");
    addLocaleRows("blanks around", "  #MRI: 2.5 \r\n", "2.500");
    // Text that is not a number as a whole is shown as it came, without the three decimals; "1,5"
    // stays as it is for the same reason, under both locales.
    addLocaleRows("unit", "#MRI:1.5A\r", "1.5A");
    addLocaleRows("decimal comma", "#MRI:1,5\r", "1,5");
    addLocaleRows("cut at CR then LF", "#MRI:abc\n\r", "abc");
    // The line ends at its CR, so "junk" is ignored and 12.3 is formatted as 12.300.
    addLocaleRows("bytes after the CR", "#MRI:12.3\rjunk", "12.300");
    // The text between the first and the second colon is the reading: 3 gives 3.000 and the 7 is
    // dropped.
    addLocaleRows("field 1 only", "#MRI:3:7\r", "3.000");
    addLocaleRows("no colon", "1.5\r", "");
    // Qt's own number parsing accepts inf and nan, but here they must stay text and not be
    // formatted as readings.
    addLocaleRows("infinity is no number", "#MRI:+inf\r", "+inf");
    addLocaleRows("nan is no number", "#MRI:nan\r", "nan");
    addLocaleRows("nothing", "", "");
}

void TestReadings::currentText()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, reply);
    QFETCH(QString, shown);
    QLocale::setDefault(locale);
    QCOMPARE(protocol::currentText(reply), shown);
}

void TestReadings::tenthsText_data()
{
    addLocaleColumns();
    // Ties go away from zero: 25.25 is 252.5 tenths, which becomes 253 and so 25.3; in the next
    // row -2.5 tenths becomes -3 and so -0.3.
    addLocaleRows("half up", "#MRT:25.25\r", "25.3");
    addLocaleRows("half away from zero", "#MRT:-0.25\r", "-0.3");
    addLocaleRows("below half", "#MRT:25.24\r\n", "25.2");
    addLocaleRows("whole", "#MRP:30\r", "30.0");
    addLocaleRows("blanks around", "#MRP: 48.04 \r\n", "48.0");
    // Unlike currentText, this reader does not pass on text that is no number; it yields no
    // reading at all.
    addLocaleRows("not a number", "#MRTS:hot\r", QString());
    addLocaleRows("decimal comma", "#MRT:25,25\r", QString());
    addLocaleRows("no colon", "25.25\r", QString());
    addLocaleRows("infinity is no number", "#MRT:inf\r", QString());
    addLocaleRows("nan is no number", "#MRTS:nan\r", QString());
    // Ten times 1e308 is beyond the largest double, about 1.8e308, and would become infinity. The
    // value must then come out unscaled; the expected text is computed because it runs to more
    // than three hundred digits.
    addLocaleRows("overflows when scaled", "#MRP:1e308\r", QString::number(1e308, 'f', 1));
    addLocaleRows("nothing", "", QString());
}

void TestReadings::tenthsText()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, reply);
    QFETCH(QString, shown);
    QLocale::setDefault(locale);
    // A null text stands for no number: the label keeps its reading.
    QCOMPARE(protocol::tenthsText(reply).value_or(QString()), shown);
}

void TestReadings::roundedToTenths_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded");
    QTest::newRow("half") << 0.25 << 0.3;
    QTest::newRow("negative half") << -0.25 << -0.3;
    QTest::newRow("down") << 1.04 << 1.0;
    QTest::newRow("negative down") << -1.06 << -1.1;
    QTest::newRow("zero") << 0.0 << 0.0;
}

void TestReadings::roundedToTenths()
{
    QFETCH(double, value);
    QFETCH(double, rounded);
    // QCOMPARE allows doubles a small relative difference, so the result need not match 0.3 to the
    // last bit. Against 0.0 that allowance is nil, and zero must come back exactly.
    QCOMPARE(protocol::roundedToTenths(value), rounded);
}

void TestReadings::voltageText_data()
{
    addLocaleColumns();
    // The voltage is not parsed as a number: the last three characters after the colon are cut
    // off, line end included. "12.345" with a CR has 7 characters and leaves "12.3"; with CR LF it
    // has 8 and leaves "12.34". Nothing is rounded, and a decimal comma or a unit is treated like
    // any other character.
    addLocaleRows("CR alone", "#MRV:12.345\r", "12.3");
    addLocaleRows("CR LF", "#MRV:12.345\r\n", "12.34");
    addLocaleRows("unit", "#MRV:12.3 V\r", "12.3");
    addLocaleRows("decimal comma stays", "#MRV:12,345\r\n", "12,34");
    // Exactly three characters leave nothing, and the next row, with two, must give an empty text
    // as well.
    addLocaleRows("three characters", "#MRV:abc", "");
    addLocaleRows("fewer than three", "#MRV:5\r", "");
    addLocaleRows("no colon", "12.345\r", "");
    addLocaleRows("nothing", "", "");
}

void TestReadings::voltageText()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, reply);
    QFETCH(QString, shown);
    QLocale::setDefault(locale);
    QCOMPARE(protocol::voltageText(reply).value_or(QString()), shown);
}

// Rows that expect a label to keep its reading rely on the row just before them, so they must stay
// directly behind it and do not stand on their own.
void TestReadings::labelsOnThePanel_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");

    const QLocale c(QLocale::C);
    const QLocale german(QLocale::German);
    QTest::newRow("current") << c << QByteArray("MRI") << QByteArray("#MRI:1.5\r")
                             << "current_display_label"
                             << "1.500";
    QTest::newRow("current/de") << german << QByteArray("MRI") << QByteArray("#MRI:1.5\r")
                                << "current_display_label"
                                << "1.500";
    QTest::newRow("current with unit")
        << c << QByteArray("MRI") << QByteArray("#MRI:1.5 A\r") << "current_display_label"
        << "1.5 A";
    // A line that names no command is not the current's: the reading of the row before stays.
    QTest::newRow("current without colon")
        << c << QByteArray("MRI") << QByteArray("1.5\r") << "current_display_label"
        << "1.5 A";
    QTest::newRow("voltage CR") << c << QByteArray("MRV") << QByteArray("#MRV:12.345\r")
                                << "voltage_display_label"
                                << "12.3";
    QTest::newRow("voltage CR LF")
        << c << QByteArray("MRV") << QByteArray("#MRV:12.345\r\n") << "voltage_display_label"
        << "12.34";
    // A reply without a number keeps the reading of the row before.
    QTest::newRow("voltage without colon")
        << c << QByteArray("MRV") << QByteArray("12.345\r\n") << "voltage_display_label"
        << "12.34";
    QTest::newRow("dc link") << c << QByteArray("MRP") << QByteArray("#MRP:25.25\r")
                             << "dc_link_label"
                             << "25.3";
    QTest::newRow("dc link/de") << german << QByteArray("MRP") << QByteArray("#MRP:25.25\r")
                                << "dc_link_label"
                                << "25.3";
    QTest::newRow("mosfet") << c << QByteArray("MRT") << QByteArray("#MRT:-0.25\r")
                            << "temp_label_M"
                            << "-0.3";
    QTest::newRow("mosfet without colon")
        << c << QByteArray("MRT") << QByteArray("31.4\r") << "temp_label_M"
        << "-0.3";
    // The length 12 keeps the bytes after the NUL in the array. The digit 3 is written as \x33
    // because a plain 3 after \0 would be read as part of the octal escape. The reading must stop
    // at the NUL: 4 is shown as 4.0, not 43.2.
    QTest::newRow("shunt NUL") << c << QByteArray("MRTS") << QByteArray("#MRTS:4\0\x33.2\r", 12)
                               << "temp_label_S"
                               << "4.0";
    // No reply at all: twenty empty waits, then the label keeps its reading
    // and the cycle goes on.
    QTest::newRow("shunt silent") << c << QByteArray("MRTS") << QByteArray() << "temp_label_S"
                                  << "4.0";
}

void TestReadings::labelsOnThePanel()
{
    QFETCH(QLocale, locale);
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, reply);
    QFETCH(QString, label);
    QFETCH(QString, shown);

    PanelFixture *f = connectedPanel();
    QVERIFY(f);
    // Set after the panel is fetched, so the first row's connecting does not run under the row's
    // locale, but the formatting of the readings does.
    QLocale::setDefault(locale);
    f->supply().setReply(keyword, reply);
    // Drops what earlier rows sent, so that the count at the end covers this row's ticks alone.
    f->supply().clearReceived();
    f->tick(9);

    QCOMPARE(f->widget<QLabel>(qPrintable(label))->text(), shown);
    // Nine ticks must give nine commands in every row: a reply that is missing or unusable neither
    // repeats its command nor holds up the ones behind it.
    QCOMPARE(f->commands().size(), 9);
}

void TestReadings::versionLabels_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("firmware");
    // The reply is split at its colons, with the model in the third field and the firmware in the
    // fourth. Nothing is trimmed, so the CR stays on whichever field comes last: on the firmware
    // here, on the model in the next row.
    QTest::newRow("four fields") << QByteArray("#MVER:0:PS-30:2.07\r") << "PS-30"
                                 << "2.07\r";
    QTest::newRow("three fields") << QByteArray("#MVER:0:PS-30\r") << "PS-30\r"
                                  << "";
    QTest::newRow("no reply") << QByteArray() << ""
                              << "";
}

void TestReadings::versionLabels()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, model);
    QFETCH(QString, firmware);

    // A panel of its own is needed because the version is asked for on the first tick after
    // connecting, a point the shared panel has already passed.
    PanelFixture f;
    f.supply().setReply("MVER", reply);
    QVERIFY(f.connectPanel());
    f.supply().clearReceived();
    f.tick();

    QCOMPARE(f.commands(), QStringList{"MVER\r\n"});
    QCOMPARE(f.widget<QLabel>("ps_version_label")->text(), model);
    QCOMPARE(f.widget<QLabel>("firmware_version_label")->text(), firmware);
}

void TestReadings::lateBytesNeverReachALabel()
{
    PanelFixture *f = connectedPanel();
    QVERIFY(f);
    // The voltage reply comes long after its twenty waits have run out; by the
    // next reading it sits in the socket and must be thrown away, not shown.
    f->supply().setReply("MRV", "#MRV:99.999\r\n");
    // Twenty waits of 50 ms make 1000 ms, so a reply held back for 1500 ms misses its own reading
    // and arrives afterwards.
    f->supply().setFault(sim::Fault::Delayed, 1500);
    const QString before = f->widget<QLabel>("voltage_display_label")->text();
    // The voltage reading opens the idle cycle, so this one tick sends MRV. It counts on the
    // earlier rows having left the shared panel at the start of a cycle.
    f->tick();
    QCOMPARE(f->widget<QLabel>("voltage_display_label")->text(), before);
    // Long enough for the delayed line to arrive before the next command is sent.
    QTest::qWait(2000);
    f->supply().setFault(sim::Fault::None);
    f->supply().setReply("MST", "#MST:1\r");
    // The status reading comes first of these eight, directly after the late line. With the tick
    // above they make up nine, so the next test again starts at the head of the cycle.
    f->tick(8);
    // Taken for the status reply, the late line would read as status 0 and show "OFF".
    QCOMPARE(f->widget<QLabel>("on_off_label")->text(), QStringLiteral("ON"));
    QCOMPARE(f->widget<QLabel>("voltage_display_label")->text(), before);
    QVERIFY(!f->widget<QLabel>("current_display_label")->text().contains("99"));
}

// A reading cut short can still look like a good number: "#MRI:11" would pass as 11.000. Values
// with several digits on both sides of the point make a partly read line show up as a wrong text.
void TestReadings::splitReadingReadWhole_data()
{
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");
    QTest::newRow("current") << QByteArray("MRI") << QByteArray("#MRI:116.125\r")
                             << "current_display_label"
                             << "116.125";
    QTest::newRow("mosfet") << QByteArray("MRT") << QByteArray("#MRT:41.75\r") << "temp_label_M"
                            << "41.8";
}

void TestReadings::splitReadingReadWhole()
{
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, reply);
    QFETCH(QString, label);
    QFETCH(QString, shown);

    PanelFixture *f = connectedPanel();
    QVERIFY(f);
    f->supply().setReply(keyword, reply);
    // The line's second part comes three answer waits after its first.
    f->supply().setFault(sim::Fault::Split, 150);
    f->tick(9);
    // Cleared before the comparisons, since a failing one returns at once and cleanup() resets the
    // replies but not the fault; the shared panel would carry it into the next row.
    f->supply().setFault(sim::Fault::None);
    auto *shownLabel = f->widget<QLabel>(qPrintable(label));
    QCOMPARE(shownLabel->text(), shown);
    QVERIFY(shownLabel->isEnabled());
}

// The panel is made of widgets and talks to the supply through the event loop, so this program
// needs the full application object that QTEST_MAIN creates.
QTEST_MAIN(TestReadings)
#include "tst_readings.moc"
