// SPDX-License-Identifier: MIT
// The status word: its field, the display decided from it, and what the
// operator sees on a connected panel, including the red measurement label
// that outlasts its fault while another fault or the warning is shown.

#include "panelfixture.h"

#include "app/visualpolvane.h"
#include "protocol/readingformat.h"
#include "protocol/statusword.h"
#include "supply/tint.h"

#include <QLabel>
#include <QLocale>
#include <QStatusBar>
#include <QTest>

// Tests the status word at two levels. Table-driven tests call the parsing, display, tint and
// reboot question functions directly. The panel tests have a simulated supply answer MST, step the
// polling through readStatus() and then compare label texts, palette colours and the status bar.
// They share one connected panel, whose labels keep what earlier readings left, so a test has to
// bring the labels to a known state itself. Between tests cleanup() resets only the locale and the
// supply's replies and faults.
Q_DECLARE_METATYPE(protocol::Measurement)

namespace {

// Expected colours are written out as numbers rather than taken from panel::tintColour(), so a
// changed tint fails here instead of changing both sides of the comparison.
const QColor green(30, 250, 30);
const QColor neutral(235, 235, 255);
const QColor red(255, 126, 126);
const QColor yellow(250, 250, 60);

// Reads the colour from the widget's palette, not from rendered pixels, so the result does not
// depend on the label having been painted.
QColor background(const QWidget *widget)
{
    return widget->palette().color(QPalette::Window);
}

} // namespace

class TestStatus : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void cleanupTestCase();

    void statusWordFromReply_data();
    void statusWordFromReply();
    void statusDisplay_data();
    void statusDisplay();
    void tintColours();
    void rebootQuestion_data();
    void rebootQuestion();

    void statusOnThePanel_data();
    void statusOnThePanel();
    void redMeasurementOutlastsItsFault();
    void injectedFaultIsShown();

private:
    PanelFixture *connectedPanel();
    // Runs the refill and the status reading, with the status bar cleared first.
    void readStatus(PanelFixture *f);
    // Null until a panel test first calls connectedPanel(), then kept for the later tests and data
    // rows so that they reuse it.
    std::unique_ptr<PanelFixture> shared;
};

// Qt Test runs this after each data row as well as after each plain test function, also when a
// check failed.
void TestStatus::cleanup()
{
    // statusWordFromReply() changes the process-wide default locale, which would otherwise carry
    // over from its German row into the tests that follow.
    QLocale::setDefault(QLocale(QLocale::C));
    // Tests that need no panel may run alone, and then there is no fixture to reset.
    if (shared) {
        shared->supply().clearReplies();
        // A failed check in injectedFaultIsShown() returns before that test clears its own fault,
        // so the bits are cleared here too.
        shared->supply().setStatusFaults(0);
    }
}

void TestStatus::cleanupTestCase()
{
    shared.reset();
}

// Hands the shared pointer to connectedOnce(), which fills it. The result can be null, so callers
// verify it before use.
PanelFixture *TestStatus::connectedPanel()
{
    return PanelFixture::connectedOnce(
        shared, QMap<QString, QVariant>{{QStringLiteral("refresh"), QStringLiteral("10000")}});
}

void TestStatus::readStatus(PanelFixture *f)
{
    // With the old text gone, a message seen afterwards belongs to this reading, and an empty bar
    // means this reading showed none.
    f->window()->statusBar()->clearMessage();
    f->supply().clearReceived();
    f->tick(2);
    // The exact list pins the order, MRV before MST, and also that these two ticks send nothing
    // else. Together with the seven ticks below, one call advances the polling by nine.
    QCOMPARE(f->commands(), (QStringList{"MRV\r\n", "MST\r\n"}));
    // The rest of the cycle, so the next reading starts with a refill again.
    f->tick(7);
}

// The field is hexadecimal without a prefix: "85" is 0x85, or 133, not eighty-five. Only the field
// after the first colon counts, so "#MST:1:2" gives 1.
void TestStatus::statusWordFromReply_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("word");
    const QLocale c(QLocale::C);
    QTest::newRow("1") << c << "#MST:1\r" << 0x1;
    QTest::newRow("85") << c << "#MST:85\r" << 0x85;
    QTest::newRow("108 CR LF") << c << "#MST:108\r\n" << 0x108;
    QTest::newRow("lower case") << c << "#MST:ab\r" << 0xab;
    QTest::newRow("upper case") << c << "#MST:AB\r" << 0xab;
    QTest::newRow("largest") << c << "#MST:7FFFFFFF\r" << 0x7fffffff;
    // 0x80000000 is 2147483648, one more than a 32-bit int holds. The expected result is no word,
    // not a negative one.
    QTest::newRow("too large") << c << "#MST:80000000\r" << -1;
    QTest::newRow("field 1 only") << c << "#MST:1:2\r" << 0x1;
    QTest::newRow("malformed") << c << "#MST:xyz\r" << -1;
    QTest::newRow("empty field") << c << "#MST:\r" << -1;
    QTest::newRow("no colon") << c << "85\r" << -1;
    QTest::newRow("nothing") << c << "" << -1;
    // The reply must parse the same whatever the user's default locale is.
    QTest::newRow("85/de") << QLocale(QLocale::German) << "#MST:85\r" << 0x85;
}

void TestStatus::statusWordFromReply()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, reply);
    QFETCH(int, word);
    QLocale::setDefault(locale);
    // -1 stands for no status word at all.
    QCOMPARE(protocol::statusWordFromReply(reply).value_or(-1), word);
}

// Bit 0 alone decides ON or OFF; the fault is chosen separately. When several fault bits are set
// only one is shown, and the rows with two or more bits fix which one wins.
void TestStatus::statusDisplay_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QColor>("outputColour");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QColor>("faultColour");
    QTest::addColumn<protocol::Measurement>("faulty");
    QTest::addColumn<bool>("measurementsNeutral");
    QTest::addColumn<QString>("message");

    using M = protocol::Measurement;
    QTest::newRow("on, no fault") << 0x1 << "ON" << green << "No" << neutral << M::None << true
                                  << "";
    QTest::newRow("off, no fault")
        << 0x0 << "OFF" << neutral << "No" << neutral << M::None << true << "";
    // 0x85 sets bits 0, 2 and 7: the output is on, and the DC link fault of bit 2 wins over the
    // crowbar of bit 7.
    QTest::newRow("85: crowbar not shown") << 0x85 << "ON" << green << "V DC" << red << M::DcLink
                                           << false << "DC Link Voltage out of range";
    // No measurement is at fault here, yet measurementsNeutral is false: a warning must not clear
    // a label that an earlier fault turned red.
    QTest::newRow("2: warning") << 0x2 << "OFF" << neutral << "DC Bulk" << yellow << M::None
                                << false << "Warning DC Bulk not OK";
    // 0x108 is bit 8 plus bit 3, and bit 3 alone accounts for the MOSFET fault. The later row with
    // only bit 8 reads as no fault.
    QTest::newRow("108: bit 8 ignored") << 0x108 << "OFF" << neutral << "Temp" << red
                                        << M::MosfetTemp << false << "MOSFET OVERTEMPERATURE";
    QTest::newRow("bits 3 and 4") << 0x18 << "OFF" << neutral << "Temp" << red << M::MosfetTemp
                                  << false << "MOSFET OVERTEMPERATURE";
    QTest::newRow("shunt") << 0x10 << "OFF" << neutral << "Temp" << red << M::ShuntTemp << false
                           << "SHUNT OVERTEMPERATURE";
    QTest::newRow("load before over-current")
        << 0x60 << "OFF" << neutral << "Load" << red << M::None << false << "Magnet Fault";
    QTest::newRow("over-current") << 0x41 << "ON" << green << "OVC" << red << M::None << false
                                  << "Over Current";
    QTest::newRow("crowbar before warning")
        << 0x82 << "OFF" << neutral << "CrowBar" << red << M::None << false << "CrowBar";
    QTest::newRow("bit 8 alone") << 0x100 << "OFF" << neutral << "No" << neutral << M::None << true
                                 << "";
    // As an int, -1 has all its bits set, so this row shows which fault comes first of all, and
    // that a negative word is still decoded bit by bit.
    QTest::newRow("all bits") << -1 << "ON" << green << "V DC" << red << M::DcLink << false
                              << "DC Link Voltage out of range";
}

void TestStatus::statusDisplay()
{
    QFETCH(int, word);
    QFETCH(QString, output);
    QFETCH(QColor, outputColour);
    QFETCH(QString, fault);
    QFETCH(QColor, faultColour);
    QFETCH(protocol::Measurement, faulty);
    QFETCH(bool, measurementsNeutral);
    QFETCH(QString, message);

    const protocol::StatusDisplay display = protocol::statusDisplay(word);
    QCOMPARE(display.outputText, output);
    QCOMPARE(panel::tintColour(display.outputTint), outputColour);
    QCOMPARE(display.faultText, fault);
    QCOMPARE(panel::tintColour(display.faultTint), faultColour);
    QCOMPARE(display.faultyMeasurement, faulty);
    QCOMPARE(display.measurementsNeutral, measurementsNeutral);
    QCOMPARE(QString::fromLatin1(display.message), message);
}

void TestStatus::tintColours()
{
    QCOMPARE(panel::tintColour(protocol::Tint::On), green);
    QCOMPARE(panel::tintColour(protocol::Tint::Neutral), neutral);
    QCOMPARE(panel::tintColour(protocol::Tint::Fault), red);
    QCOMPARE(panel::tintColour(protocol::Tint::Warning), yellow);
}

// Only bit 0 matters: 0xfe has every other bit of the low byte set and still asks nothing, while
// 0x05 asks because its bit 0 is set.
void TestStatus::rebootQuestion_data()
{
    QTest::addColumn<int>("word"); // -1: none read on the link yet
    QTest::addColumn<bool>("asks");
    QTest::newRow("none read") << -1 << false;
    QTest::newRow("output off") << 0 << false;
    QTest::newRow("output off, faults") << 0xfe << false;
    QTest::newRow("output on") << 1 << true;
    QTest::newRow("output on, fault") << 0x05 << true;
}

void TestStatus::rebootQuestion()
{
    QFETCH(int, word);
    QFETCH(bool, asks);
    const char *question =
        protocol::rebootQuestion(word < 0 ? std::nullopt : std::optional<int>(word));
    // fromLatin1() turns a null pointer into a null QString, which compares equal to an empty one,
    // so the question may be null or "" when nothing is to be asked.
    QCOMPARE(QString::fromLatin1(question),
             asks ? QStringLiteral("The output is on. Reboot the supply anyway?") : QString());
}

void TestStatus::statusOnThePanel_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QColor>("outputColour");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QColor>("faultColour");
    QTest::addColumn<QColor>("dcLinkColour");
    QTest::addColumn<QColor>("mosfetColour");
    QTest::addColumn<QColor>("shuntColour");
    QTest::addColumn<QString>("message");

    // Each row follows a "no fault" reading, so every label starts neutral.
    QTest::newRow("1") << QByteArray("#MST:1\r") << "ON" << green << "No" << neutral << neutral
                       << neutral << neutral << "";
    QTest::newRow("85") << QByteArray("#MST:85\r\n") << "ON" << green << "V DC" << red << red
                        << neutral << neutral << "DC Link Voltage out of range";
    QTest::newRow("2") << QByteArray("#MST:2\r") << "OFF" << neutral << "DC Bulk" << yellow
                       << neutral << neutral << neutral << "Warning DC Bulk not OK";
    QTest::newRow("108") << QByteArray("#MST:108\r") << "OFF" << neutral << "Temp" << red << neutral
                         << red << neutral << "MOSFET OVERTEMPERATURE";
    QTest::newRow("bits 3 and 4") << QByteArray("#MST:18\r") << "OFF" << neutral << "Temp" << red
                                  << neutral << red << neutral << "MOSFET OVERTEMPERATURE";
    // 0xa1 sets bits 0, 5 and 7, so this row also fixes that the load fault wins over the crowbar.
    QTest::newRow("lower case") << QByteArray("#MST:a1\r") << "ON" << green << "Load" << red
                                << neutral << neutral << neutral << "Magnet Fault";
    QTest::newRow("upper case") << QByteArray("#MST:A1\r") << "ON" << green << "Load" << red
                                << neutral << neutral << neutral << "Magnet Fault";
    // The value is too large for a status word, so the panel keeps the preceding zero reading,
    // although the low digits 85 would mean output on and a DC link fault.
    QTest::newRow("eight digits from 8") << QByteArray("#MST:80000085\r") << "OFF" << neutral
                                         << "No" << neutral << neutral << neutral << neutral << "";
    QTest::newRow("no reply") << QByteArray() << "OFF" << neutral << "No" << neutral << neutral
                              << neutral << neutral << "";
}

void TestStatus::statusOnThePanel()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, output);
    QFETCH(QColor, outputColour);
    QFETCH(QString, fault);
    QFETCH(QColor, faultColour);
    QFETCH(QColor, dcLinkColour);
    QFETCH(QColor, mosfetColour);
    QFETCH(QColor, shuntColour);
    QFETCH(QString, message);

    PanelFixture *f = connectedPanel();
    QVERIFY(f);
    // The panel is shared between rows, so without this zero reading the rows that yield no word
    // would show the labels of whichever row ran before.
    f->supply().setReply("MST", "#MST:0\r");
    readStatus(f);
    f->supply().setReply("MST", reply);
    readStatus(f);

    auto *onOff = f->widget<QLabel>("on_off_label");
    auto *faultLabel = f->widget<QLabel>("fault_label");
    QCOMPARE(onOff->text(), output);
    QCOMPARE(background(onOff), outputColour);
    QCOMPARE(faultLabel->text(), fault);
    QCOMPARE(background(faultLabel), faultColour);
    QCOMPARE(background(f->widget<QLabel>("dc_link_label")), dcLinkColour);
    QCOMPARE(background(f->widget<QLabel>("temp_label_M")), mosfetColour);
    QCOMPARE(background(f->widget<QLabel>("temp_label_S")), shuntColour);
    QCOMPARE(f->window()->statusBar()->currentMessage(), message);
}

// Steps the word through 0x8, 0x2 and 0 on one panel, because the label's colour depends on the
// readings before it and not on the current word alone.
void TestStatus::redMeasurementOutlastsItsFault()
{
    PanelFixture *f = connectedPanel();
    QVERIFY(f);
    auto *fault = f->widget<QLabel>("fault_label");
    auto *mosfet = f->widget<QLabel>("temp_label_M");

    f->supply().setReply("MST", "#MST:8\r");
    readStatus(f);
    QCOMPARE(background(mosfet), red);

    f->supply().setReply("MST", "#MST:2\r");
    readStatus(f);
    QCOMPARE(fault->text(), QStringLiteral("DC Bulk"));
    QCOMPARE(background(fault), yellow);
    // Bit 3 has gone, but the display for 0x2 neither names a measurement nor asks for neutral
    // ones, so the label is left as it was.
    QCOMPARE(background(mosfet), red);

    f->supply().setReply("MST", "#MST:0\r");
    readStatus(f);
    QCOMPARE(fault->text(), QStringLiteral("No"));
    // Only a word without fault or warning sets measurementsNeutral, and that is what takes the
    // red away.
    QCOMPARE(background(mosfet), neutral);
}

// Sets no MST reply, so the status comes from the simulated supply's own answer with the injected
// bit in it, rather than from a fixed text as in the other panel tests.
void TestStatus::injectedFaultIsShown()
{
    PanelFixture *f = connectedPanel();
    QVERIFY(f);
    f->supply().setStatusFaults(0x10);
    readStatus(f);
    QCOMPARE(f->widget<QLabel>("fault_label")->text(), QStringLiteral("Temp"));
    QCOMPARE(background(f->widget<QLabel>("temp_label_S")), red);
    QCOMPARE(f->window()->statusBar()->currentMessage(), QStringLiteral("SHUNT OVERTEMPERATURE"));

    f->supply().setStatusFaults(0);
    readStatus(f);
    QCOMPARE(f->widget<QLabel>("fault_label")->text(), QStringLiteral("No"));
    QCOMPARE(background(f->widget<QLabel>("temp_label_S")), neutral);
}

// The panel tests create widgets, so this needs the main function that sets up a QApplication, not
// the guiless one.
QTEST_MAIN(TestStatus)
#include "tst_status.moc"
