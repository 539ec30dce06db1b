// SPDX-License-Identifier: MIT
// The module's control port as the reboot drives it: the pin messages on the
// wire, the progress bar's steps and the warning when the port is unreachable.

#include "expected.h"
#include "panelfixture.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

QList<int> values(const QSignalSpy &spy)
{
    QList<int> seen;
    for (const QList<QVariant> &arguments : spy)
        seen << arguments.at(0).toInt();
    return seen;
}

// Presses Reboot and cancels its countdown as soon as it shows.
void reboot(PanelFixture &fixture)
{
    fixture.watcher.arm([](QWidget *dialog) {
        if (auto *countdown = qobject_cast<QProgressDialog *>(dialog))
            countdown->cancel();
    });
    fixture.widget<QPushButton>("reboot_button")->click();
    fixture.watcher.disarm();
}

} // namespace

class TestModuleGpio : public QObject
{
    Q_OBJECT

private slots:
    void rebootDrivesPins_data();
    void rebootDrivesPins();
    void unreachableControlPort();
    void addressNotAsWritten();
};

void TestModuleGpio::rebootDrivesPins_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<int>>("shown");

    QTest::newRow("bar at 0") << 0 << QList<int>{1, 2, 3, 4, 0};
    QTest::newRow("bar at 10") << 10 << QList<int>{11, 12, 13, 14, 0};
}

void TestModuleGpio::rebootDrivesPins()
{
    QFETCH(int, start);
    QFETCH(QList<int>, shown);

    PanelFixture fixture;
    QVERIFY(fixture.connectPanel());
    auto *bar = fixture.widget<QProgressBar>("tcp_progressBar");
    bar->setValue(start);
    QSignalSpy progress(bar, &QProgressBar::valueChanged);

    reboot(fixture);

    QCOMPARE(fixture.supply().received(sim::Port::Control),
             expected::pinMessages(0x03) + expected::pinMessages(0x07));
    QCOMPARE(values(progress), shown);
    QCOMPARE(fixture.watcher.count(), 0);
    QTRY_COMPARE(fixture.supply().rebootCount(), 1);
}

void TestModuleGpio::unreachableControlPort()
{
    PanelFixture fixture;
    QVERIFY(fixture.connectPanel());
    fixture.supply().setPortRefused(sim::Port::Control, true);
    auto *bar = fixture.widget<QProgressBar>("tcp_progressBar");
    bar->setValue(10);
    QSignalSpy progress(bar, &QProgressBar::valueChanged);

    reboot(fixture);

    // One warning for each of the reboot's two calls, and nothing sent.
    QCOMPARE(fixture.watcher.count(), 2);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, QStringLiteral("Connection to port 77f0h refused"));
    QVERIFY(fixture.supply().received(sim::Port::Control).isEmpty());
    QCOMPARE(values(progress), QList<int>{0});
    QCOMPARE(fixture.supply().rebootCount(), 0);
}

void TestModuleGpio::addressNotAsWritten()
{
    PanelFixture fixture;
    QVERIFY(fixture.connectPanel());
    const QString typed = expected::octalSpelling(fixture.address());
    fixture.widget<QLineEdit>("ip_lineEdit")->setText(typed);

    reboot(fixture);

    // Read another way, the text names this very supply; as written it names none.
    QCOMPARE(fixture.watcher.count(), 2);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, "Not a numeric IPv4 address: " + typed);
    QVERIFY(fixture.supply().received(sim::Port::Control).isEmpty());
    QCOMPARE(fixture.supply().rebootCount(), 0);
}

QTEST_MAIN(TestModuleGpio)
#include "tst_modulegpio.moc"
