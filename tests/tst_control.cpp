// SPDX-License-Identifier: MIT
// Output switching, the current setpoint with ramp and slew rate, and the
// current limits, seen on the wire and on the screen.

#include "panelfixture.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTest>

#include <memory>

namespace {

// Connects and runs the ticks the connection queued, so the queue is empty and
// the next tick takes the first code queued; what the supply received so far is
// forgotten.
bool connectAndSettle(PanelFixture &f)
{
    // A failed connection returns before any tick. Callers wrap the result in QVERIFY, because the
    // checks that follow assume an empty queue.
    if (!f.connectPanel())
        return false;
    f.tickThroughConnect();
    f.supply().clearReceived();
    return true;
}

// QPushButton::click() does nothing on a disabled button, so a button that is wrongly disabled
// shows up only later, as a command that never arrives.
void click(PanelFixture &f, const char *button)
{
    f.widget<QPushButton>(button)->click();
}

QString statusMessage(const PanelFixture &f)
{
    return f.window()->statusBar()->currentMessage();
}

// The one spacer of a row layout of the Current Set group.
QSpacerItem *rowSpacer(const PanelFixture &f, const char *layoutName)
{
    auto *layout = f.window()->findChild<QHBoxLayout *>(QString::fromLatin1(layoutName));
    if (!layout)
        return nullptr;
    QSpacerItem *found = nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        if (QSpacerItem *spacer = layout->itemAt(i)->spacerItem()) {
            // A second spacer would make the choice ambiguous, so it gives null just as a missing
            // layout or spacer does; rampControlsAre counts null as a mismatch.
            if (found)
                return nullptr;
            found = spacer;
        }
    }
    return found;
}

// True when the ramp controls and their spacers are as the ramp box wants them
// shown or hidden; the first mismatch is named in a warning.
bool rampControlsAre(const PanelFixture &f, bool shown)
{
    for (const char *name : {"stopramp_button", "slewrate_spin", "setslewrate_button", "label_2"}) {
        // isVisible() is true only when every ancestor is shown too, so expecting true also needs
        // the fixture's window to be on the screen.
        if (f.widget<QWidget>(name)->isVisible() != shown) {
            qWarning("%s is %s", name, shown ? "hidden" : "shown");
            return false;
        }
    }
    // A layout gives hidden widgets no room, but a spacer keeps its own. The spacers must
    // therefore shrink to a fixed 0 by 0 when the ramp controls go, and get their 40 by 20
    // expanding size back when they return.
    const QSize size = shown ? QSize(40, 20) : QSize(0, 0);
    const QSizePolicy::Policy horizontal = shown ? QSizePolicy::Expanding : QSizePolicy::Fixed;
    const QSizePolicy::Policy vertical = shown ? QSizePolicy::Minimum : QSizePolicy::Fixed;
    for (const char *layout : {"horizontalLayout_10", "horizontalLayout"}) {
        QSpacerItem *spacer = rowSpacer(f, layout);
        if (!spacer || spacer->sizeHint() != size ||
            spacer->sizePolicy().horizontalPolicy() != horizontal ||
            spacer->sizePolicy().verticalPolicy() != vertical) {
            qWarning("the spacer of %s is not as expected", layout);
            return false;
        }
    }
    return true;
}

} // namespace

// Qt Test runs the private slots in the order declared, once for each row of the matching _data
// slot. init() runs before every such row and cleanupTestCase() once at the end. A test either
// uses the shared panel, which init() puts back into a known state, or builds its own fixture when
// it depends on startup, on connecting or on stored settings.
class TestControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void onThenOffInClickOrder();
    void switchCommandShowsReply_data();
    void switchCommandShowsReply();
    void splitReplyShowsFirstPortion();
    void setCurrent_data();
    void setCurrent();
    void rampCommands_data();
    void rampCommands();
    void rampIsVisibleAndStops();
    void slewRateReadOnConnect_data();
    void slewRateReadOnConnect();
    void limits_data();
    void limits();
    void rampControlsFollowTheCheckBox();
    void rampControlsFollowTheStoredChoice_data();
    void rampControlsFollowTheStoredChoice();

private:
    PanelFixture *connectedPanel();

    // Reading the 31 cells after a connection takes seconds, so the tests that
    // need no fresh start share one connected panel. Each leaves the queue empty
    // with the current reading not due, as connectAndSettle does.
    std::unique_ptr<PanelFixture> shared;
};

// Connects on first use and hands out the same panel afterwards. The pointer stays owned by the
// class and is null when the connection fails, so each test checks it before use.
PanelFixture *TestControl::connectedPanel()
{
    if (!shared) {
        shared = std::make_unique<PanelFixture>();
        // Dropping a panel that failed to connect makes the next call try again with a new one,
        // instead of handing out one that is not connected.
        if (!connectAndSettle(*shared))
            shared.reset();
    }
    return shared.get();
}

void TestControl::init()
{
    // Until some test has asked for the shared panel there is nothing to restore, and tests with
    // their own fixture should not pay for a connection here.
    if (!shared)
        return;
    shared->supply().clearReceived();
    // Scripted replies and faults belong to the row that set them; left in place, they would
    // change the answers the next row gets.
    shared->supply().clearReplies();
    shared->supply().setFault(sim::Fault::None);
    shared->window()->statusBar()->clearMessage();
    // setCurrent leaves the box unchecked after some rows, while limits expects MRM, the ramp form
    // of the command, without setting the box itself.
    shared->widget<QCheckBox>("ramp_checkBox")->setChecked(true);
}

void TestControl::cleanupTestCase()
{
    shared.reset();
}

void TestControl::onThenOffInClickOrder()
{
    PanelFixture *panel = connectedPanel();
    QVERIFY(panel);
    PanelFixture &f = *panel;
    f.tick(2); // the refill with its voltage reading, then the status reading

    click(f, "on_button");
    click(f, "off_button");

    // Every other tick reads the current. The ticks between take the queue in order: first the
    // readings MRP, MRT and MRTS, which were queued before the clicks, then MON and MOFF in the
    // order clicked.
    const QStringList expected = {"MRI\r\n", "MRP\r\n",  "MRI\r\n", "MRT\r\n",
                                  "MRI\r\n", "MRTS\r\n", "MRI\r\n", "MON\r\n",
                                  "MRI\r\n", "MOFF\r\n", "MRI\r\n"};
    QStringList perTick;
    for (int i = 0; i < expected.size(); ++i) {
        // Clearing before each tick shows that every tick sends exactly one command; a single list
        // for the whole run could hide a tick that sent two and another that sent none.
        f.supply().clearReceived();
        f.tick();
        const QStringList sent = f.commands();
        QCOMPARE(sent.size(), 1);
        perTick << sent.first();
        // The output ends up off in any case, so only a look right after MON proves that the
        // supply really was switched on in between.
        if (sent.first() == QLatin1String("MON\r\n"))
            QVERIFY(f.supply().outputOn());
    }
    QCOMPARE(perTick, expected);
    QVERIFY(!f.supply().outputOn());
}

void TestControl::switchCommandShowsReply_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");

    QTest::newRow("on") << "on_button"
                        << "MON\r\n"
                        << QByteArray("MON:ACK\r") << "MON:ACK\r";
    QTest::newRow("off") << "off_button"
                         << "MOFF\r\n"
                         << QByteArray("MOFF:ACK\r\n") << "MOFF:ACK\r\n";
    QTest::newRow("reset") << "reset_button"
                           << "MRESET\r\n"
                           << QByteArray("MRESET:ACK\r") << "MRESET:ACK\r";
    // The length of 9 is needed because a QByteArray built from a plain literal would stop at the
    // NUL: five bytes of MON:A, the NUL, then C, K and CR. The screen is expected to show only the
    // five before the NUL.
    QTest::newRow("text up to a NUL") << "on_button"
                                      << "MON\r\n"
                                      << QByteArray("MON:A\0CK\r", 9) << "MON:A";
    // The expected empty text fits both a status bar untouched since init() and one set to an
    // empty message; the row only rules out leftover or invented text.
    QTest::newRow("no reply") << "reset_button"
                              << "MRESET\r\n"
                              << QByteArray() << "";
}

void TestControl::switchCommandShowsReply()
{
    QFETCH(QString, button);
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);

    PanelFixture *panel = connectedPanel();
    QVERIFY(panel);
    PanelFixture &f = *panel;
    // The reply is registered under the bare command, so the text is cut at its CR: "MON\r\n"
    // becomes "MON".
    f.supply().setReply(command.section(QLatin1Char('\r'), 0, 0).toLatin1(), reply);

    click(f, qPrintable(button));
    QVERIFY(f.commands().isEmpty()); // the click only queues
    f.tick();
    QCOMPARE(f.commands(), QStringList{command});
    // This tick takes the current reading that is due after the command, so the next row again
    // finds the queue empty and that reading not due. The sent list is compared before it, as MRI
    // would be added.
    f.tick();
    QCOMPARE(statusMessage(f), shown);
}

void TestControl::splitReplyShowsFirstPortion()
{
    PanelFixture *panel = connectedPanel();
    QVERIFY(panel);
    PanelFixture &f = *panel;
    const QByteArray whole = "MON:ACCEPTED\r";
    f.supply().setReply("MON", whole);
    f.supply().setReply("MOFF", "MOFF:ACCEPTED\r");
    f.supply().setFault(sim::Fault::Split, 40);

    click(f, "on_button");
    f.tick(2);
    const QString shown = statusMessage(f);
    QVERIFY(!shown.isEmpty());
    // Where the reply is cut is left open, so any true beginning passes. The size check is needed
    // because the whole reply also starts with itself, and the check for empty text because an
    // empty string is a prefix of everything.
    QVERIFY2(QString::fromLatin1(whole).startsWith(shown) && shown.size() < whole.size(),
             qPrintable(shown));

    // The second portion arrives after the wait; the next exchange throws it away.
    QTest::qWait(200);
    f.supply().setFault(sim::Fault::None);
    click(f, "off_button");
    f.tick(2);
    // Had the rest of the MON reply not been thrown away, it would stand in front of this text or
    // in place of it.
    QCOMPARE(statusMessage(f), QStringLiteral("MOFF:ACCEPTED\r"));
}

// The settings column is used only by the rows that leave the spin box untouched, since those
// start a new window; the other rows share the connected panel.
void TestControl::setCurrent_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<bool>("touch");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("rampAtClick");
    QTest::addColumn<bool>("rampAtTick");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<double>("spinShows");

    const QVariantMap none;
    const QVariantMap raisedMinimum = {{"min_current", "2"}, {"max_current", "5"}};
    QTest::newRow("ramp, 2.5") << none << true << 2.5 << true << true << "MRM:2.5000000000\r\n"
                               << 2.5;
    QTest::newRow("direct, 2.5") << none << true << 2.5 << false << false << "MWI:2.5000000000\r\n"
                                 << 2.5;
    QTest::newRow("direct, negative")
        << none << true << -2.25 << false << false << "MWI:-2.2500000000\r\n"
        << -2.25;
    // A spin box nobody has changed sends a bare 0, whereas a changed one sends ten decimals.
    QTest::newRow("ramp, untouched") << none << false << 0.0 << true << true << "MRM:0\r\n" << 0.0;
    QTest::newRow("direct, untouched") << none << false << 0.0 << false << false << "MWI:0\r\n"
                                       << 0.0;
    // The stored minimum of 2 pushes the initial 0 up to 2 at startup. That counts as a change, so
    // the value goes out with ten decimals although nobody edited it.
    QTest::newRow("untouched, moved by a stored minimum")
        << raisedMinimum << false << 0.0 << true << true << "MRM:2.0000000000\r\n"
        << 2.0;
    // The ramp box is read when the queued command is sent, not when the button is clicked:
    // checked at the click but unchecked by the tick gives MWI, the direct form. The next row
    // proves the reverse.
    QTest::newRow("ramp unchecked after the click")
        << none << true << 1.5 << true << false << "MWI:1.5000000000\r\n"
        << 1.5;
    QTest::newRow("ramp checked after the click")
        << none << true << 1.5 << false << true << "MRM:1.5000000000\r\n"
        << 1.5;
}

void TestControl::setCurrent()
{
    QFETCH(QVariantMap, settings);
    QFETCH(bool, touch);
    QFETCH(double, value);
    QFETCH(bool, rampAtClick);
    QFETCH(bool, rampAtTick);
    QFETCH(QString, sent);
    QFETCH(double, spinShows);

    // An untouched spin box needs a window that has just started.
    std::unique_ptr<PanelFixture> fresh;
    PanelFixture *panel = nullptr;
    if (touch) {
        panel = connectedPanel();
    } else {
        fresh = std::make_unique<PanelFixture>(settings);
        if (connectAndSettle(*fresh))
            panel = fresh.get();
    }
    QVERIFY(panel);
    PanelFixture &f = *panel;
    auto *ramp = f.widget<QCheckBox>("ramp_checkBox");
    auto *spin = f.widget<QDoubleSpinBox>("current_spin");
    if (touch)
        spin->setValue(value);
    // setValue() clamps to the spin box's range, so this catches a range left behind by another
    // row before it can be mistaken for a wrong command. For untouched rows it checks the value at
    // startup.
    QCOMPARE(spin->value(), spinShows);

    ramp->setChecked(rampAtClick);
    // init() clears only the shared panel's status bar. Clearing here as well means the text
    // checked at the end came after this point, on a fresh panel too.
    f.window()->statusBar()->clearMessage();
    click(f, "setcurrent_button");
    ramp->setChecked(rampAtTick);
    f.tick(2);

    // The whole list is compared, so a command sent twice, or an extra one caused by toggling the
    // ramp box, would fail as well.
    QCOMPARE(f.commands(), (QStringList{sent, QStringLiteral("MRI\r\n")}));
    QVERIFY(!statusMessage(f).isEmpty());
}

void TestControl::rampCommands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<double>("slewRate");
    QTest::addColumn<QString>("sent");

    QTest::newRow("slew rate 7") << "setslewrate_button" << 7.0 << "MWSR:7.0\r\n";
    // A whole number keeps its one decimal on the wire, with two digits before the point as with
    // one.
    QTest::newRow("slew rate 10") << "setslewrate_button" << 10.0 << "MWSR:10.0\r\n";
    QTest::newRow("stop ramp") << "stopramp_button" << 7.0 << "MRM:STOP\r\n";
}

void TestControl::rampCommands()
{
    QFETCH(QString, button);
    QFETCH(double, slewRate);
    QFETCH(QString, sent);

    PanelFixture *panel = connectedPanel();
    QVERIFY(panel);
    PanelFixture &f = *panel;
    f.widget<QDoubleSpinBox>("slewrate_spin")->setValue(slewRate);

    click(f, qPrintable(button));
    f.tick(2);

    // The spin box was changed before the click, so the exact list also shows that editing the
    // slew rate sends nothing by itself, and that stopping the ramp does not send the rate along.
    QCOMPARE(f.commands(), (QStringList{sent, QStringLiteral("MRI\r\n")}));
    QVERIFY(!statusMessage(f).isEmpty());
    if (button == QLatin1String("setslewrate_button"))
        QCOMPARE(f.supply().slewRate(), slewRate);
}

// Uses its own panel because it leaves the output on and the current at a value partway along the
// ramp, which later tests on the shared panel would inherit.
void TestControl::rampIsVisibleAndStops()
{
    PanelFixture f;
    QVERIFY(connectAndSettle(f));
    // A slow rate towards a distant target of 10 leaves time to see the ramp under way and to stop
    // it before it arrives.
    f.widget<QDoubleSpinBox>("slewrate_spin")->setValue(1);
    click(f, "setslewrate_button");
    click(f, "on_button");
    f.widget<QDoubleSpinBox>("current_spin")->setValue(10);
    click(f, "setcurrent_button");
    // Three clicks queued a command, MWSR, MON and MRM, and each takes two ticks, hence six.
    f.tick(6); // each command, followed by a current reading
    QCOMPARE(f.commands().filter(QStringLiteral("MRM:10.0000000000")).size(), 1);

    auto *reading = f.widget<QLabel>("current_display_label");
    // One full polling cycle, which reads the current four times.
    auto shownCurrent = [&]() {
        f.tick(9);
        return reading->text().toDouble();
    };
    // The macro evaluates its expression again on each try, so every try runs another polling
    // cycle and the reading keeps moving. Text that is not a number converts to 0 and simply means
    // another try.
    QTRY_VERIFY_WITH_TIMEOUT(shownCurrent() > 0.1, 10000);
    // A value between 0.1 and 10 shows a current that climbs; one that jumped straight to the
    // setpoint would fail here.
    QVERIFY(shownCurrent() < 10.0);

    click(f, "stopramp_button");
    f.tick(2);
    QVERIFY(f.commands().contains(QStringLiteral("MRM:STOP\r\n")));
    const double stoppedAt = shownCurrent();
    QTest::qWait(300);
    // A ramp still running would have moved on during the wait. The check below 10 that follows
    // rules out a current that is steady only because it reached its target.
    QCOMPARE(shownCurrent(), stoppedAt);
    QVERIFY(stoppedAt < 10.0);
}

void TestControl::slewRateReadOnConnect_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<double>("shown");

    // A reply must begin with the exact upper case #MRSR: and hold a number. Then 12.6 is shown as
    // 13 and -4 as 0, the lowest the spin box allows; any other reply leaves the box alone.
    QTest::newRow("rounded to whole numbers") << QByteArray("#MRSR:12.6\r") << 13.0;
    QTest::newRow("clamped to the spin box") << QByteArray("#MRSR:-4\r") << 0.0;
    QTest::newRow("lower case prefix") << QByteArray("#mrsr:12.6\r") << 5.0;
    QTest::newRow("no hash") << QByteArray("MRSR:12.6\r") << 5.0;
    QTest::newRow("not a number") << QByteArray("#MRSR:fast\r") << 5.0;
    QTest::newRow("no reply") << QByteArray() << 5.0;
}

void TestControl::slewRateReadOnConnect()
{
    QFETCH(QByteArray, reply);
    QFETCH(double, shown);

    PanelFixture f;
    f.supply().setReply("MRSR", reply);
    // Neither accepted reply gives 5, so finding 5 afterwards means the reply was ignored, not
    // applied.
    f.widget<QDoubleSpinBox>("slewrate_spin")->setValue(5);
    // connectAndSettle would clear the received commands and lose the MRSR counted below. No tick
    // is run either, so the rate must already be read and shown when the connection returns.
    QVERIFY(f.connectPanel());

    QCOMPARE(f.commands().count(QStringLiteral("MRSR\r\n")), 1);
    QCOMPARE(f.widget<QDoubleSpinBox>("slewrate_spin")->value(), shown);
}

void TestControl::limits_data()
{
    QTest::addColumn<QString>("maximumText");
    QTest::addColumn<QString>("minimumText");
    QTest::addColumn<double>("before");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("after");

    // When the limits cross, the minimum wins and pulls the maximum along: 5 and 8 give a range of
    // 8 to 8, and the value 1 moves up to 8.
    QTest::newRow("maximum below the minimum") << "5"
                                               << "8" << 1.0 << 8.0 << 8.0 << 8.0;
    QTest::newRow("minimum above the maximum") << "2"
                                               << "6" << 1.0 << 6.0 << 6.0 << 6.0;
    // Only whole numbers count as limits. The text 12.5 is taken as 0, so the range becomes -10 to
    // 0 and the value 3 drops to 0; empty texts also count as 0.
    QTest::newRow("fractional maximum") << "12.5"
                                        << "-10" << 3.0 << -10.0 << 0.0 << 0.0;
    QTest::newRow("empty texts") << ""
                                 << "" << 1.5 << 0.0 << 0.0 << 0.0;
    QTest::newRow("value above the new maximum") << "3"
                                                 << "-3" << 7.0 << -3.0 << 3.0 << 3.0;
    QTest::newRow("value below the new minimum") << "10"
                                                 << "4" << -5.0 << 4.0 << 10.0 << 4.0;
    QTest::newRow("value inside") << "10"
                                  << "-10" << 2.5 << -10.0 << 10.0 << 2.5;
}

void TestControl::limits()
{
    QFETCH(QString, maximumText);
    QFETCH(QString, minimumText);
    QFETCH(double, before);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, after);

    PanelFixture *panel = connectedPanel();
    QVERIFY(panel);
    PanelFixture &f = *panel;
    auto *spin = f.widget<QDoubleSpinBox>("current_spin");
    spin->setRange(-20, 20); // the form's range, whatever an earlier row applied
    // Must follow the range reset: after the row with empty texts the range is 0 to 0, and the 7
    // of the next row would be clamped to 0 before the test began.
    spin->setValue(before);
    f.widget<QLineEdit>("max_current_lineEdit")->setText(maximumText);
    f.widget<QLineEdit>("min_current_lineEdit")->setText(minimumText);

    click(f, "apply_limits_button");
    QCOMPARE(spin->minimum(), minimum);
    QCOMPARE(spin->maximum(), maximum);
    QCOMPARE(spin->value(), after);

    click(f, "setcurrent_button");
    f.tick(2);
    // value(0) gives an empty string when nothing was sent, so the comparison fails cleanly where
    // first() would be invalid. The clamped value itself must go out, such as MRM:8.0000000000 for
    // the first row.
    QCOMPARE(f.commands().value(0),
             QStringLiteral("MRM:%1\r\n").arg(QString::number(after, 'f', 10)));
}

void TestControl::rampControlsFollowTheCheckBox()
{
    // Needs no connection, but does need a new window, because the first check is that the ramp
    // box starts out checked when no choice is stored.
    PanelFixture f;
    auto *ramp = f.widget<QCheckBox>("ramp_checkBox");
    QVERIFY(ramp->isChecked());
    QVERIFY(rampControlsAre(f, true));

    ramp->setChecked(false);
    QVERIFY(rampControlsAre(f, false));

    // Going back to checked proves that the spacers regain their size and policies, which a
    // one-way collapse would not.
    ramp->setChecked(true);
    QVERIFY(rampControlsAre(f, true));
}

void TestControl::rampControlsFollowTheStoredChoice_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("ramp off") << false;
    QTest::newRow("ramp on") << true;
}

void TestControl::rampControlsFollowTheStoredChoice()
{
    QFETCH(bool, stored);

    // The choice is stored before the window starts and nothing toggles the box afterwards, so the
    // controls must be brought into line during startup itself.
    PanelFixture f({{"ramp", stored}});
    QCOMPARE(f.widget<QCheckBox>("ramp_checkBox")->isChecked(), stored);
    QVERIFY(rampControlsAre(f, stored));
}

// These tests drive real widgets, so they need the application object with widget support that
// this macro creates before running the class.
QTEST_MAIN(TestControl)
#include "tst_control.moc"
