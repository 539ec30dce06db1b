// SPDX-License-Identifier: MIT
// Numbers the operator types mean the same under a comma locale: the
// environment names a German locale before the application starts, as a
// desktop session would.

#include "panelfixture.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QPushButton>
#include <QTest>

class TestLocale : public QObject
{
    Q_OBJECT

private slots:
    void typedSetpointIsSent_data();
    void typedSetpointIsSent();
};

void TestLocale::typedSetpointIsSent_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("sent");
    QTest::newRow("2.5") << "2.5"
                         << "2.5000"
                         << "MRM:2.5000000000\r\n";
    QTest::newRow("0.25") << "0.25"
                          << "0.2500"
                          << "MRM:0.2500000000\r\n";
    QTest::newRow("negative") << "-1.75"
                              << "-1.7500"
                              << "MRM:-1.7500000000\r\n";
}

void TestLocale::typedSetpointIsSent()
{
    QFETCH(QString, typed);
    // The environment took effect: the desktop's own numbers use a comma.
    QCOMPARE(QLocale().decimalPoint(), QLatin1Char(','));
    PanelFixture f;
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    auto *spin = f.widget<QDoubleSpinBox>("current_spin");
    spin->selectAll();
    QTest::keyClicks(spin, typed);
    QTest::keyClick(spin, Qt::Key_Return);
    QTEST(spin->text(), "shown");

    f.supply().clearReceived();
    f.widget<QPushButton>("setcurrent_button")->click();
    f.tick(10);
    QStringList setpoints;
    for (const QString &command : f.commands()) {
        if (command.startsWith(QLatin1String("MRM:")))
            setpoints << command;
    }
    QTEST(setpoints.value(0), "sent");
}

int main(int argc, char *argv[])
{
    qputenv("LANG", "de_DE.UTF-8");
    qputenv("LC_ALL", "de_DE.UTF-8");
    QApplication app(argc, argv);
    TestLocale test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_locale.moc"
