// SPDX-License-Identifier: MIT
// The reboot: the module's pins driven to 3 then 7, the countdown dialog with
// its Cancel button, and the supply coming back with its output off.

#include "expected.h"
#include "panelfixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

const QStringList rebootButtons = {"on_button", "off_button", "reset_button", "reboot_button"};

// What the countdown dialog showed, and when Cancel was pressed on it.
struct Countdown {
    QPointer<QProgressDialog> dialog;
    QString title;
    QString label;
    QString cancelText;
    int minimum = -1;
    int maximum = -1;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget *parent = nullptr;
    QList<int> values;
    QElapsedTimer sinceCancel;
};

// A handler for ModalWatcher: records the countdown dialog and, unless
// cancelAfterMs is negative, presses its Cancel button after that long.
std::function<void(QWidget *)> watchCountdown(Countdown *seen, int cancelAfterMs)
{
    return [seen, cancelAfterMs](QWidget *modal) {
        auto *dialog = qobject_cast<QProgressDialog *>(modal);
        if (!dialog || seen->dialog)
            return;
        seen->dialog = dialog;
        seen->title = dialog->windowTitle();
        seen->label = dialog->labelText();
        const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
        seen->cancelText = buttons.isEmpty() ? QString() : buttons.first()->text();
        seen->minimum = dialog->minimum();
        seen->maximum = dialog->maximum();
        seen->modality = dialog->windowModality();
        seen->parent = dialog->parentWidget();
        if (auto *bar = dialog->findChild<QProgressBar *>())
            QObject::connect(bar, &QProgressBar::valueChanged,
                             [seen](int value) { seen->values << value; });
        if (cancelAfterMs < 0)
            return;
        QTimer::singleShot(cancelAfterMs, dialog, [seen, dialog]() {
            seen->sinceCancel.start();
            const QList<QPushButton *> cancel = dialog->findChildren<QPushButton *>();
            if (!cancel.isEmpty())
                cancel.first()->click();
        });
    };
}

} // namespace

class TestReboot : public QObject
{
    Q_OBJECT

private slots:
    void pinsThenCountdownThenClosedLink();
    void unreachableModuleWarnsOncePerCall();
    void countdownRunsItsFullCourse();
    void asksWhileOutputOn_data();
    void asksWhileOutputOn();
    void supplyComesBackWithOutputOff();
};

void TestReboot::pinsThenCountdownThenClosedLink()
{
    PanelFixture f;
    QVERIFY(f.connectPanel(false));
    QVERIFY(f.pollTimer()->isActive());
    f.supply().clearReceived();

    auto *bar = f.widget<QProgressBar>("tcp_progressBar");
    QList<int> progress;
    connect(bar, &QProgressBar::valueChanged, [&progress](int value) { progress << value; });

    Countdown seen;
    f.watcher.arm(watchCountdown(&seen, 300));
    f.widget<QPushButton>("reboot_button")->click();
    const qint64 afterCancel = seen.sinceCancel.isValid() ? seen.sinceCancel.elapsed() : -1;
    f.watcher.disarm();

    const QList<QByteArray> expectedPins =
        expected::pinMessages(0x03) + expected::pinMessages(0x07);
    QCOMPARE(f.supply().received(sim::Port::Control), expectedPins);
    QCOMPARE(progress, (QList<int>{1, 2, 3, 4, 0}));
    QCOMPARE(bar->value(), 0);
    QVERIFY(!f.watcher.seen());

    QVERIFY(seen.dialog.isNull()); // destroyed on the way out
    QCOMPARE(seen.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(seen.label, QStringLiteral("Rebooting..."));
    QCOMPARE(seen.cancelText, QStringLiteral("Cancel"));
    QCOMPARE(seen.minimum, 0);
    QCOMPARE(seen.maximum, 100);
    QCOMPARE(seen.modality, Qt::WindowModal);
    QCOMPARE(seen.parent, static_cast<QWidget *>(f.window()));
    // Cancel ends the wait at the next step, far from the 18 s of a full countdown.
    QVERIFY2(afterCancel >= 0 && afterCancel < 3000, qPrintable(QString::number(afterCancel)));

    QCOMPARE(f.widget<QPushButton>("connect_button")->text(), QStringLiteral("Connect"));
    for (const QString &name : rebootButtons)
        QVERIFY2(!f.widget<QPushButton>(qPrintable(name))->isEnabled(), qPrintable(name));
    QVERIFY(!f.pollTimer()->isActive());
    QTest::qWait(200);
    QVERIFY(f.commands().isEmpty());
    QCOMPARE(f.supply().received(sim::Port::Control).size(), expectedPins.size());
}

void TestReboot::unreachableModuleWarnsOncePerCall()
{
    PanelFixture f;
    QVERIFY(f.connectPanel());
    f.supply().setPortRefused(sim::Port::Control, true);
    auto *bar = f.widget<QProgressBar>("tcp_progressBar");
    QList<int> progress;
    connect(bar, &QProgressBar::valueChanged, [&progress](int value) { progress << value; });

    Countdown seen;
    f.watcher.arm(watchCountdown(&seen, 0));
    f.widget<QPushButton>("reboot_button")->click();
    f.watcher.disarm();

    QCOMPARE(f.watcher.count(), 2);
    QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(f.watcher.text, QStringLiteral("Connection to port 77f0h refused"));
    QVERIFY(f.supply().received(sim::Port::Control).isEmpty());
    QVERIFY(progress.isEmpty());
    QCOMPARE(bar->value(), 0);
    // The countdown runs all the same.
    QCOMPARE(seen.label, QStringLiteral("Rebooting..."));
    QCOMPARE(f.supply().rebootCount(), 0);
}

void TestReboot::countdownRunsItsFullCourse()
{
    PanelFixture f;
    QVERIFY(f.connectPanel());

    Countdown seen;
    f.watcher.arm(watchCountdown(&seen, -1));
    f.widget<QPushButton>("reboot_button")->click();
    f.watcher.disarm();

    QVERIFY(seen.dialog.isNull());
    QVERIFY(!seen.values.isEmpty());
    // The bar counts up one step at a time to 100; reaching it resets the dialog.
    const int last = seen.values.lastIndexOf(100);
    QVERIFY(last > 0);
    for (int i = 1; i <= last; ++i)
        QCOMPARE(seen.values.at(i), seen.values.at(i - 1) + 1);
    QVERIFY(seen.values.mid(last + 1).count(100) == 0);
}

void TestReboot::asksWhileOutputOn_data()
{
    QTest::addColumn<int>("output"); // as the last status word read on the link says; -1 none
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("rebooted");
    QTest::newRow("on, No") << 1 << int(QMessageBox::No) << true << false;
    QTest::newRow("on, Yes") << 1 << int(QMessageBox::Yes) << true << true;
    QTest::newRow("off") << 0 << int(QMessageBox::No) << false << true;
    // A supply whose state is not known may be the one that needs the reboot.
    QTest::newRow("on, not read yet") << -1 << int(QMessageBox::No) << false << true;
}

void TestReboot::asksWhileOutputOn()
{
    QFETCH(int, output);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, rebooted);
    PanelFixture f;
    f.supply().setOutput(output != 0);
    QVERIFY(f.connectPanel());
    if (output >= 0) {
        f.tickThroughConnect();
        QCOMPARE(f.widget<QLabel>("on_off_label")->text(),
                 output ? QStringLiteral("ON") : QStringLiteral("OFF"));
    }

    Countdown seen;
    f.watcher.answer = QMessageBox::StandardButton(answer);
    f.watcher.arm(watchCountdown(&seen, 0));
    f.widget<QPushButton>("reboot_button")->click();
    f.watcher.disarm();

    QCOMPARE(f.watcher.seen(), asked);
    if (asked) {
        QCOMPARE(f.watcher.count(), 1);
        QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
        QCOMPARE(f.watcher.text, QStringLiteral("The output is on. Reboot the supply anyway?"));
        QCOMPARE(f.watcher.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(f.watcher.defaultButton, QMessageBox::No);
    }
    QCOMPARE(f.supply().rebootCount(), rebooted ? 1 : 0);
    QCOMPARE(seen.label, rebooted ? QStringLiteral("Rebooting...") : QString());
    // Declined, the link and its controls stay as they were.
    QCOMPARE(f.widget<QPushButton>("connect_button")->text(),
             rebooted ? QStringLiteral("Connect") : QStringLiteral("Disconnect"));
    QCOMPARE(f.widget<QPushButton>("on_button")->isEnabled(), !rebooted);
    QCOMPARE(f.supply().outputOn(), output != 0 && !rebooted);
}

void TestReboot::supplyComesBackWithOutputOff()
{
    sim::SupplyOptions options;
    options.rebootDowntimeMs = 1500;
    PanelFixture f({}, options);
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();

    auto *output = f.widget<QLabel>("on_off_label");
    f.widget<QPushButton>("on_button")->click();
    f.tick(4); // the switch-on, a current reading, the refill, the status reading
    QVERIFY(f.supply().outputOn());
    QCOMPARE(output->text(), QStringLiteral("ON"));

    Countdown seen;
    f.watcher.answer = QMessageBox::Yes;
    f.watcher.arm(watchCountdown(&seen, 0));
    f.widget<QPushButton>("reboot_button")->click();
    f.watcher.disarm();
    QCOMPARE(f.watcher.count(), 1); // the question, and no warning
    QCOMPARE(f.watcher.text, QStringLiteral("The output is on. Reboot the supply anyway?"));
    QCOMPARE(f.supply().rebootCount(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(!f.supply().rebooting(), 15000);
    // Nothing is read until reconnection, and the output state is not claimed meanwhile.
    QCOMPARE(output->text(), QStringLiteral("?"));

    QVERIFY(f.connectPanel());
    f.supply().clearReceived();
    // The rest of the old cycle and the connection's reads come first.
    for (int i = 0; i < 60 && !f.commands().contains(QStringLiteral("MST\r\n")); ++i)
        f.tick();
    QVERIFY(f.commands().contains(QStringLiteral("MST\r\n")));
    QCOMPARE(output->text(), QStringLiteral("OFF"));
    QVERIFY(!f.supply().outputOn());
}

QTEST_MAIN(TestReboot)
#include "tst_reboot.moc"
