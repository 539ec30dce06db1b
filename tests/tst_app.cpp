// SPDX-License-Identifier: MIT
// The window shell: timers, connecting and disconnecting, the connection
// display, settings, About and quitting.

#include "panelfixture.h"

#include "app/version.h"
#include "app/visualpolvane.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Drives the real window against simulated supplies on loopback addresses, mostly through a fresh
// PanelFixture per test. A test fills in fields, presses a button or triggers a menu action, then
// compares the widgets, the dialog the watcher recorded, the commands the supply received or the
// settings store. connectPanel() stops the poll timer so that ticks run only when asked for, while
// connectPanel(false) leaves the timer as the panel set it. The buttons listed here must be
// enabled on a link and disabled without one. The settings path is shared by the process, so a
// store is opened only after the fixture has set it.
const QStringList connectionButtons = {
    "on_button",           "off_button",      "reset_button",       "reboot_button",
    "setcurrent_button",   "stopramp_button", "setslewrate_button", "apply_timing_button",
    "apply_limits_button", "read_mem_button", "write_mem_button",   "set_pass_button",
};

QColor background(QWidget *widget)
{
    return widget->palette().color(QPalette::Window);
}

// The status bar's permanent label: the only QLabel placed directly in it.
QLabel *connInfo(const PanelFixture &f)
{
    // The search also goes into nested children, so a missing object name and a filled background
    // together single out the label that the window added in code.
    for (QLabel *label : f.window()->statusBar()->findChildren<QLabel *>()) {
        if (label->objectName().isEmpty() && label->autoFillBackground())
            return label;
    }
    return nullptr;
}

// Writes content to path; false when the file could not be written whole.
bool writeFile(const QString &path, const QByteArray &content)
{
    // Opening for writing truncates an older file. The QFile is closed and flushed as the function
    // returns, so the code under test can read the content straight away.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Qt Test runs these private slots in the order declared. A slot whose name ends in _data is not a
// test itself: it fills the table whose rows the slot of the same name is run with, once per row.
class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void timingFieldsAreClamped_data();
    void timingFieldsAreClamped();
    void connectsOverTcp();
    void fallsBackToUdp();
    void refusedWhenNothingAnswers();
    void disconnectsThroughEitherButton_data();
    void disconnectsThroughEitherButton();
    void invalidPortIsRefused_data();
    void invalidPortIsRefused();
    void addressNotAsWrittenIsRefused_data();
    void addressNotAsWrittenIsRefused();
    void blanksAroundAddressIgnored();
    void longTextsElidedWithToolTip_data();
    void longTextsElidedWithToolTip();
    void failedAttemptLeavesTiming();
    void aboutShowsVersion();
    void versionFromFiles_data();
    void versionFromFiles();
    void firstStartDefaults();
    void ownStyleAndPalettes();
    void saveRestoresAfterRestart();
    void closingByFrameDoesNotSave();
    void quitWhileConnected();
};

// The rows pin the limits, 20 to 10000 for the refresh and 10 to 1000 for the answer wait, and a
// poll interval of half the refresh that is shown. Text that is no number ends up at the lower
// limits.
void TestApp::timingFieldsAreClamped_data()
{
    QTest::addColumn<QString>("refresh");
    QTest::addColumn<QString>("wait");
    QTest::addColumn<QString>("refreshShown");
    QTest::addColumn<QString>("waitShown");
    QTest::addColumn<int>("interval");

    QTest::newRow("below both") << "5"
                                << "0"
                                << "20"
                                << "10" << 10;
    QTest::newRow("above both") << "20000"
                                << "5000"
                                << "10000"
                                << "1000" << 5000;
    // Integer halving: 25 / 2 gives 12, while the field keeps showing 25.
    QTest::newRow("odd refresh halves down") << "25"
                                             << "200"
                                             << "25"
                                             << "200" << 12;
    QTest::newRow("letters") << "abc"
                             << "xyz"
                             << "20"
                             << "10" << 10;
    QTest::newRow("bounds kept") << "20"
                                 << "1000"
                                 << "20"
                                 << "1000" << 10;
}

// Presses the apply button on a live link and compares both the corrected fields and the timer.
// The link has to come first, since click() on a disabled button does nothing and the apply button
// is disabled without a link.
void TestApp::timingFieldsAreClamped()
{
    QFETCH(QString, refresh);
    QFETCH(QString, wait);
    PanelFixture f;
    QVERIFY(f.connectPanel());
    f.widget<QLineEdit>("refresh_lineEdit")->setText(refresh);
    f.widget<QLineEdit>("ans_wait_lineEdit")->setText(wait);
    f.widget<QPushButton>("apply_timing_button")->click();

    QTEST(f.widget<QLineEdit>("refresh_lineEdit")->text(), "refreshShown");
    QTEST(f.widget<QLineEdit>("ans_wait_lineEdit")->text(), "waitShown");
    // connectPanel() stopped this timer, so finding it active shows that applying the timing
    // starts it again.
    QVERIFY(f.pollTimer()->isActive());
    QTEST(f.pollTimer()->interval(), "interval");
}

// Checks the whole look of a fresh TCP link, then the order of its first commands. The connect
// itself sends the probe, the read of cell 27 and MRSR; what it queues goes out one command per
// tick.
void TestApp::connectsOverTcp()
{
    PanelFixture f;
    QVERIFY(f.connectPanel());

    QCOMPARE(f.widget<QLabel>("conn_type_label")->text(), QString("TCP"));
    // isHidden() looks at the label's own state. isVisible() would also depend on the widgets
    // around it, such as a page that is not in front.
    QVERIFY(!f.widget<QLabel>("conn_type_label")->isHidden());
    // The text after the transport is the content of cell 27, the one cell read during the
    // connect.
    QCOMPARE(connInfo(f)->text(), QString("TCP: POLVANE-SIM 20-10"));
    QCOMPARE(background(connInfo(f)), QColor(30, 250, 30));
    QCOMPARE(f.widget<QPushButton>("connect_button")->text(), QString("Disconnect"));
    QCOMPARE(f.widget<QPushButton>("apply_ip_button")->text(), QString("Disconnect"));
    QCOMPARE(f.widget<QLineEdit>("old_ip_lineEdit")->text(), f.address());
    QCOMPARE(f.widget<QLineEdit>("new_ip_lineEdit")->text(), f.address());
    for (const QString &name : connectionButtons)
        QVERIFY2(f.widget<QPushButton>(name.toLatin1())->isEnabled(), qPrintable(name));

    // The probe and the first reads happen inside the click; the firmware
    // version comes first on the ticks, then every cell.
    const QStringList opening = f.commands();
    QVERIFY(opening.size() >= 3);
    QCOMPARE(opening.mid(0, 3), QStringList({"TEST\r\n", "MRG:27\r\n", "MRSR\r\n"}));
    // Cleared so that the comparison below holds just the three commands of the three ticks.
    f.supply().clearReceived();
    f.tick(3);
    QCOMPARE(f.commands(), QStringList({"MVER\r\n", "MRI\r\n", "MRG:0\r\n"}));
}

// The supply listens on UDP only and the settings ask for no transport, so the panel has to get
// there by itself, starting from the TCP choice that firstStartDefaults pins.
void TestApp::fallsBackToUdp()
{
    sim::SupplyOptions options;
    options.transport = sim::Transport::Udp;
    PanelFixture f({}, options);
    QVERIFY(f.connectPanel());

    QCOMPARE(f.widget<QLabel>("conn_type_label")->text(), QString("UDP"));
    QCOMPARE(connInfo(f)->text(), QString("UDP: POLVANE-SIM 20-10"));
    // value(0) gives an empty string when nothing was received, so the comparison fails instead of
    // reading past the end of the list.
    QCOMPARE(f.commands().value(0), QString("TEST\r\n"));
}

// The fixture reserves an address but starts no supply there, so the attempt has to end in the
// warning box and a window that looks disconnected.
void TestApp::refusedWhenNothingAnswers()
{
    PanelFixture f({}, sim::SupplyOptions(), false);
    QVERIFY(!f.connectPanel(false));

    QVERIFY(f.watcher.seen());
    QCOMPARE(f.watcher.title, QString("Polvane"));
    QCOMPARE(f.watcher.text, QString("Connection host refused"));
    // Retries while events are processed, because the button may change only after the click has
    // returned.
    QTRY_COMPARE(f.widget<QPushButton>("connect_button")->text(), QString("Connect"));
    QCOMPARE(f.widget<QPushButton>("apply_ip_button")->text(), QString("Connect"));
    QCOMPARE(background(connInfo(f)), QColor(250, 250, 60));
    QVERIFY(f.widget<QLabel>("conn_type_label")->isHidden());
    for (const QString &name : connectionButtons)
        QVERIFY2(!f.widget<QPushButton>(name.toLatin1())->isEnabled(), qPrintable(name));
}

void TestApp::disconnectsThroughEitherButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("main page") << "connect_button";
    QTest::newRow("settings page") << "apply_ip_button";
}

// Both buttons must lead to the same disconnected state, so one body checks them with the button's
// name as the row's data.
void TestApp::disconnectsThroughEitherButton()
{
    QFETCH(QString, button);
    PanelFixture f;
    // The timer is left to the panel here. Had the fixture stopped it, the later check that it is
    // inactive would prove nothing about disconnecting.
    QVERIFY(f.connectPanel(false));
    // Nothing on this path is sure to have filled these labels yet, so they get values that differ
    // from the defaults. Only then does finding 0.0 and the zero address afterwards show a reset.
    f.widget<QLabel>("firmware_version_label")->setText("2.3");
    f.widget<QLabel>("MACaddres_label")->setText("0A:1B:2C:3D:4E:5F");

    f.widget<QPushButton>(button.toLatin1())->click();

    QTRY_COMPARE(f.widget<QPushButton>("connect_button")->text(), QString("Connect"));
    QCOMPARE(f.widget<QPushButton>("apply_ip_button")->text(), QString("Connect"));
    QVERIFY(!f.pollTimer()->isActive());
    QCOMPARE(background(connInfo(f)), QColor(250, 250, 60));
    // Without a link the label falls back from the supply's identification to the plain address.
    QCOMPARE(connInfo(f)->text(), f.address());
    QVERIFY(f.widget<QLabel>("conn_type_label")->isHidden());
    QCOMPARE(f.widget<QLabel>("firmware_version_label")->text(), QString("0.0"));
    QCOMPARE(f.widget<QLabel>("MACaddres_label")->text(), QString("00-00-00-00-00-00"));
    QCOMPARE(f.widget<QPushButton>("set_pass_button")->text(), QString("Set Password"));
    for (const QString &name : connectionButtons)
        QVERIFY2(!f.widget<QPushButton>(name.toLatin1())->isEnabled(), qPrintable(name));
}

void TestApp::invalidPortIsRefused_data()
{
    QTest::addColumn<QString>("port");
    // 70000 - 65536 = 4464: cut to 16 bits it would pass as a valid port, so the range has to be
    // checked on the full number.
    QTest::newRow("wraps to 4464") << "70000";
    QTest::newRow("zero") << "0";
    QTest::newRow("letters") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("negative") << "-1";
}

// A supply is running at the stored address, so the empty command list at the end shows that the
// panel gave up on the port before it sent anything.
void TestApp::invalidPortIsRefused()
{
    QFETCH(QString, port);
    PanelFixture f;
    f.widget<QLineEdit>("ip_port_lineEdit")->setText(port);
    QVERIFY(!f.connectPanel(false));

    // Exactly one box: a second would mean that the attempt went on after the refusal and failed
    // again.
    QCOMPARE(f.watcher.count(), 1);
    QCOMPARE(f.watcher.title, QString("Polvane"));
    QCOMPARE(f.watcher.text, QString("Invalid port number"));
    QCOMPARE(f.widget<QLabel>("conn_type_label")->text(), QString("None"));
    // Still the upper-case text. An attempt that went out and failed leaves "Connect" instead, as
    // refusedWhenNothingAnswers checks.
    QCOMPARE(f.widget<QPushButton>("connect_button")->text(), QString("CONNECT"));
    QVERIFY(f.supply().received(sim::Port::Command).isEmpty());
}

void TestApp::addressNotAsWrittenIsRefused_data()
{
    QTest::addColumn<QString>("typed");
    // Each text reads as another address to inet_aton or QHostAddress, some as a supply below.
    QTest::newRow("octal part, 127.0.0.8 to inet_aton") << "127.0.0.010";
    // 0127 is 87 when read as octal and 127 when read as decimal, so the two readings lead to
    // different hosts.
    QTest::newRow("octal first part") << "0127.0.0.2";
    QTest::newRow("short form") << "127.1";
    QTest::newRow("hexadecimal part") << "0x7f.0.0.1";
    QTest::newRow("one number") << "2130706440";
    QTest::newRow("part above 255") << "256.0.0.1";
    QTest::newRow("IPv6") << "::1";
    QTest::newRow("host name") << "localhost";
}

// Checks that a text with more than one reading is refused rather than resolved. The supplies run
// before the attempt, so a command sent under a wrong reading would reach one of them and show in
// its list.
void TestApp::addressNotAsWrittenIsRefused()
{
    QFETCH(QString, typed);
    // Supplies at the addresses the texts might be read as: 127.0.0.010 is 127.0.0.8 read as
    // octal and 127.0.0.10 read as decimal.
    sim::SupplyOptions eight;
    eight.address = QStringLiteral("127.0.0.8");
    sim::SupplyOptions ten;
    ten.address = QStringLiteral("127.0.0.10");
    sim::SimulatedSupply atEight(eight);
    sim::SimulatedSupply atTen(ten);
    QVERIFY2(atEight.start(), qPrintable(atEight.errorString()));
    QVERIFY2(atTen.start(), qPrintable(atTen.errorString()));

    PanelFixture f;
    f.widget<QLineEdit>("ip_lineEdit")->setText(typed);
    QVERIFY(!f.connectPanel(false));

    QCOMPARE(f.watcher.count(), 1);
    QCOMPARE(f.watcher.title, QString("Visual Polvane"));
    // The box quotes the text as typed, not a form that has been read and written again.
    QCOMPARE(f.watcher.text, "Not a numeric IPv4 address: " + typed);
    QCOMPARE(f.widget<QPushButton>("connect_button")->text(), QString("CONNECT"));
    QVERIFY(atEight.received(sim::Port::Command).isEmpty());
    QVERIFY(atTen.received(sim::Port::Command).isEmpty());
    QVERIFY(f.supply().received(sim::Port::Command).isEmpty());
}

// Spaces and tabs around the address are dropped before the address rule applies, and both address
// fields on the settings page show it without them.
void TestApp::blanksAroundAddressIgnored()
{
    PanelFixture f;
    f.widget<QLineEdit>("ip_lineEdit")->setText(" \t" + f.address() + "  ");
    QVERIFY(f.connectPanel());
    QVERIFY(!f.watcher.seen());
    QCOMPARE(f.commands().value(0), QString("TEST\r\n"));
    QCOMPARE(f.widget<QLineEdit>("old_ip_lineEdit")->text(), f.address());
    QCOMPARE(f.widget<QLineEdit>("new_ip_lineEdit")->text(), f.address());
}

void TestApp::longTextsElidedWithToolTip_data()
{
    QTest::addColumn<QString>("identification");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("cut");
    QTest::newRow("short") << "PS-20 K71"
                           << "PS-30" << false;
    QTest::newRow("long") << QString("POLVANE bipolar 20 A / 50 V, serial 2026-0417, lab magnet B3")
                          << "POLVANE BIPOLAR 20A-50V RACK EDITION MK II" << true;
}

// Feeds the two texts from the supply's side: the identification through cell 27, the model
// through the third field of the MVER reply. Both must be set before the connect, since cell 27 is
// read within it and MVER goes out on the first tick.
void TestApp::longTextsElidedWithToolTip()
{
    QFETCH(QString, identification);
    QFETCH(QString, model);
    QFETCH(bool, cut);
    PanelFixture f;
    f.supply().setCell(27, identification);
    f.supply().setReply("MVER", "MVER:K71:" + model.toUtf8() + ":2.3:\r");
    QVERIFY(f.connectPanel());
    f.tick(); // the firmware version
    QCOMPARE(f.commands().last(), QString("MVER\r\n"));

    QLabel *info = connInfo(f);
    const QString whole = "TCP: " + identification;
    // Comparing against !cut covers both rows: the short text must be shown whole, the long one
    // must not.
    QCOMPARE(info->text() == whole, !cut);
    // The tooltip carries the full text only when the label had to shorten it, and stays empty
    // otherwise.
    QCOMPARE(info->toolTip(), cut ? whole : QString());
    // Nine characters are "TCP: " and the first four of the identification, so the cut has to
    // leave the start readable.
    QVERIFY(info->text().startsWith(whole.left(9)));
    // The longest fault message keeps its room beside the label.
    const QStatusBar *bar = f.window()->statusBar();
    QVERIFY2(info->sizeHint().width() +
                     bar->fontMetrics().horizontalAdvance("DC Link Voltage out of range") <
                 bar->width() - 40,
             qPrintable(QString::number(info->sizeHint().width())));

    auto *shown = f.widget<QLabel>("ps_version_label");
    QCOMPARE(shown->text() == model, !cut);
    QCOMPARE(shown->toolTip(), cut ? model : QString());
    QVERIFY(shown->text().startsWith(model.left(5)));
    QVERIFY(shown->fontMetrics().horizontalAdvance(shown->text()) < shown->maximumWidth());
    // Pins the width itself, so that the check above cannot be met by letting the label grow.
    QCOMPARE(shown->maximumWidth(), 150);
    // The version follows the model in the same reply, so a long model must not disturb it.
    QCOMPARE(f.widget<QLabel>("firmware_version_label")->text(), QString("2.3"));
}

void TestApp::failedAttemptLeavesTiming()
{
    // Fields out of range: only a connection that the supply answers corrects them.
    PanelFixture f({{"refresh", "5"}, {"ans_wait", "0"}}, sim::SupplyOptions(), false);
    QVERIFY(!f.connectPanel(false));
    QCOMPARE(f.watcher.text, QString("Connection host refused"));
    QCOMPARE(f.widget<QLineEdit>("refresh_lineEdit")->text(), QString("5"));
    QCOMPARE(f.widget<QLineEdit>("ans_wait_lineEdit")->text(), QString("0"));

    // Quitting saves the fields, which brings the uncorrected values into the store as well.
    f.window()->findChild<QAction *>("actionQuit")->trigger();
    // Opened after the fixture has set the path, so this is the same private store the window
    // wrote to.
    QSettings store("Korvint Instruments srl", "Visual Polvane");
    QCOMPARE(store.value("refresh").toString(), QString("5"));
    QCOMPARE(store.value("ans_wait").toString(), QString("0"));
}

// The About dialog reaches the handler because it is not a message box. trigger() returns only
// once the dialog has closed, so the handler has to copy the texts and accept it from inside.
void TestApp::aboutShowsVersion()
{
    PanelFixture f;
    QString title;
    QString text;
    f.watcher.arm([&](QWidget *dialog) {
        title = dialog->windowTitle();
        if (auto *label = dialog->findChild<QLabel *>())
            text = label->text();
        qobject_cast<QDialog *>(dialog)->accept();
    });
    f.window()->findChild<QAction *>("actionAbout")->trigger();
    // title and text are destroyed before f, whose watcher still holds the handler that refers to
    // them. Stopping the polls keeps it from running without them.
    f.watcher.disarm();

    QCOMPARE(title, QString("About Visual Polvane"));
    QVERIFY2(text.contains("<h2>Visual Polvane</h2>"), qPrintable(text));
    // The version is written out here, so a new release number has to be changed in this line too.
    QVERIFY2(text.contains("<b>Visual Polvane</b> v1.5.0<br>"), qPrintable(text));
    // The maker's link is the site the build was configured with, and absent without one.
    if (QStringLiteral(VP_VENDOR_URL).isEmpty())
        QVERIFY2(!text.contains(QStringLiteral("<a ")), qPrintable(text));
    else
        QVERIFY2(text.contains(QStringLiteral("<a href='%1'>").arg(VP_VENDOR_URL)),
                 qPrintable(text));
}

// The rows fix how the two files combine: the first line of each, without blanks around it, joined
// by a dot. If either part is missing or blank the result is "Unknown", not half a version.
void TestApp::versionFromFiles_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("build");
    QTest::addColumn<bool>("buildExists");
    QTest::addColumn<QString>("expected");

    QTest::newRow("both") << QByteArray("1") << QByteArray("5.0") << true << "1.5.0";
    // " 2 " and a tab before 7.1 are trimmed, and the x on the second line is ignored, which gives
    // 2.7.1.
    QTest::newRow("blanks and line end")
        << QByteArray(" 2 \n") << QByteArray("\t7.1\nx") << true << "2.7.1";
    QTest::newRow("build missing") << QByteArray("1") << QByteArray() << false << "Unknown";
    QTest::newRow("build blank") << QByteArray("1") << QByteArray("  \n") << true << "Unknown";
    QTest::newRow("version empty") << QByteArray() << QByteArray("5.0") << true << "Unknown";
}

void TestApp::versionFromFiles()
{
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, build);
    QFETCH(bool, buildExists);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("version"), version));
    // A missing file and an empty one are separate cases, so the file is left out here instead of
    // being written empty.
    if (buildExists)
        QVERIFY(writeFile(dir.filePath("buildnumber"), build));
    QTEST(panel::versionFromFiles(dir.filePath("version"), dir.filePath("buildnumber")),
          "expected");
}

// Builds the window directly, because a PanelFixture would seed an address and hide the default.
void TestApp::firstStartDefaults()
{
    // An empty private store: the window must show the defaults and, since
    // nothing connects by itself, never reach for the default address.
    QTemporaryDir empty;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, empty.path());
    VisualPolvane window;

    auto text = [&](const char *name) { return window.findChild<QLineEdit *>(name)->text(); };
    QCOMPARE(text("ip_lineEdit"), QString("192.168.0.10"));
    QCOMPARE(text("ip_port_lineEdit"), QString("10001"));
    QCOMPARE(text("refresh_lineEdit"), QString("50"));
    QCOMPARE(text("ans_wait_lineEdit"), QString("50"));
    QCOMPARE(text("max_current_lineEdit"), QString("10"));
    QCOMPARE(text("min_current_lineEdit"), QString("-10"));
    QVERIFY(window.findChild<QRadioButton *>("tcp_radioButton")->isChecked());
    QVERIFY(!window.findChild<QRadioButton *>("udp_radioButton")->isChecked());
    // Looked up by the base class, so the check holds whichever kind of checkable button the
    // window uses.
    QVERIFY(window.findChild<QAbstractButton *>("ramp_checkBox")->isChecked());

    // The connInfo helper needs a fixture, so the same search is repeated here on the bare window.
    QLabel *info = nullptr;
    for (QLabel *label : window.statusBar()->findChildren<QLabel *>())
        if (label->objectName().isEmpty() && label->autoFillBackground())
            info = label;
    QVERIFY(info);
    QCOMPARE(info->text(), QString("192.168.0.10"));
    QCOMPARE(info->palette().color(QPalette::Window), QColor(250, 250, 60));
    QCOMPARE(window.findChild<QLabel *>("conn_type_label")->text(), QString("None"));
    QCOMPARE(window.findChild<QTimer *>("pollTimer")->isActive(), false);
}

// The window has a style object of its own, but of the same kind as the application's and with the
// application's window colour. Only the status bar has colours of its own.
void TestApp::ownStyleAndPalettes()
{
    PanelFixture f;
    QStyle *own = f.window()->style();
    QVERIFY(own != QApplication::style());
    QCOMPARE(own->objectName(), QApplication::style()->objectName());
    QCOMPARE(f.window()->palette().color(QPalette::Window),
             QApplication::palette().color(QPalette::Window));
    QCOMPARE(f.window()->statusBar()->palette().color(QPalette::Window), QColor(209, 228, 228));
    // A palette keeps separate colours for disabled widgets, so this group is checked apart from
    // the one above.
    QCOMPARE(f.window()->statusBar()->palette().color(QPalette::Disabled, QPalette::Text),
             QColor(104, 114, 114));
}

// Saves without a connection and reads the fields back in a rebuilt window on the same store.
void TestApp::saveRestoresAfterRestart()
{
    PanelFixture f;
    f.widget<QLineEdit>("ans_wait_lineEdit")->setText("200");
    // 5 lies below the limit of 20, yet must come back as 5: saving stores what was typed and
    // leaves the correcting to Apply and to a successful connect.
    f.widget<QLineEdit>("refresh_lineEdit")->setText("5");
    f.widget<QRadioButton>("udp_radioButton")->setChecked(true);
    f.window()->findChild<QAction *>("actionSave")->trigger();

    f.rebuildWindow();
    QCOMPARE(f.widget<QLineEdit>("ans_wait_lineEdit")->text(), QString("200"));
    QCOMPARE(f.widget<QLineEdit>("refresh_lineEdit")->text(), QString("5"));
    QVERIFY(f.widget<QRadioButton>("udp_radioButton")->isChecked());

    QSettings store("Korvint Instruments srl", "Visual Polvane");
    // The column widths are saved along with the fields, although this test did not touch them.
    QVERIFY(store.contains("column_0_width"));
    QVERIFY(store.contains("column_1_width"));
}

// Sets the two ways out against each other: closing by the frame drops the edited address, while
// Quit stores it. Widgets are looked up afresh after each rebuildWindow(), which destroys the
// earlier ones.
void TestApp::closingByFrameDoesNotSave()
{
    PanelFixture f;
    const QString stored = f.address();
    f.widget<QLineEdit>("ip_lineEdit")->setText("127.0.0.99");
    f.window()->close();
    f.rebuildWindow();
    QCOMPARE(f.widget<QLineEdit>("ip_lineEdit")->text(), stored);

    f.widget<QLineEdit>("ip_lineEdit")->setText("127.0.0.98");
    f.window()->findChild<QAction *>("actionQuit")->trigger();
    QVERIFY(!f.window()->isVisible());
    f.rebuildWindow();
    QCOMPARE(f.widget<QLineEdit>("ip_lineEdit")->text(), QString("127.0.0.98"));
}

// Quits with the link up and the poll timer left running, the state in which a late tick could
// still arrive.
void TestApp::quitWhileConnected()
{
    PanelFixture f;
    QVERIFY(f.connectPanel(false));
    f.window()->findChild<QAction *>("actionQuit")->trigger();
    // Quit hides the window but the fixture keeps the object, so its timer can still be inspected.
    QVERIFY(!f.window()->isVisible());
    QVERIFY(!f.pollTimer()->isActive());
    // Ticks that were already due, and the teardown of the connected socket,
    // must find nothing to touch.
    QTest::qWait(50);
    // Destroys the window that was quit and builds a new one, so trouble in the old one's teardown
    // would show up here.
    f.rebuildWindow();
    QVERIFY(f.window()->isVisible());
}

QTEST_MAIN(TestApp)
#include "tst_app.moc"
