// SPDX-License-Identifier: MIT
// The memory password: what is sent, how each answer sets the lock, the re-lock
// and the lock closing when the link drops.

#include "memoryhelpers.h"
#include "panelfixture.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>

using namespace memorytest;

namespace {

QString caption(const PanelFixture &f)
{
    return f.widget<QPushButton>("set_pass_button")->text();
}

// Connects and runs the opening read, so the next queued code is the
// operator's; false when the panel did not connect.
bool connectAndRead(PanelFixture &f)
{
    if (!f.connectPanel())
        return false;
    // tickThroughConnect works off what connecting queued. Clearing the supply's record afterwards
    // lets a test compare f.commands() with exactly the lines its own click caused.
    f.tickThroughConnect();
    f.supply().clearReceived();
    return true;
}

} // namespace

// The tests drive a panel window against a simulated supply: set the field, click, tick the queue,
// then compare the lines received with what the window shows. The lock is observed through the
// memory table, where cell (0, 1) opens its editor after an accepted password, while cell (13, 1)
// opens without one as long as the link is up.
class TestPassword : public QObject
{
    Q_OBJECT

private slots:
    void emptyFieldSendsBareCommand();
    void answerSetsLock_data();
    void answerSetsLock();
    void relockSendsStoredDummy_data();
    void relockSendsStoredDummy();
    void lineBreakPasswordIsNotSent_data();
    void lineBreakPasswordIsNotSent();
    void disconnectLocks();
};

void TestPassword::emptyFieldSendsBareCommand()
{
    PanelFixture f;
    QVERIFY(connectAndRead(f));
    QCOMPARE(f.widget<QLineEdit>("password_lineEdit")->text(), QString());

    f.widget<QPushButton>("set_pass_button")->click();
    f.tick();

    QCOMPARE(f.commands(), QStringList({"PASSWORD:\r\n"}));
    QCOMPARE(caption(f), QString("Set Password"));
}

void TestPassword::answerSetsLock_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("scripted");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("open");

    const QString right = sim::SupplyOptions().password;
    QTest::newRow("accepted") << right << false << QByteArray() << "Reset Password"
                              << "PASSWORD:OK" << true;
    QTest::newRow("refused") << "guess" << false << QByteArray() << "Set Password"
                             << "NAK" << false;
    // The password is right in this row and the next, so the lock staying shut shows that the
    // answer decides it and not the text sent.
    QTest::newRow("no reply") << right << true << QByteArray() << "Set Password"
                              << "Password: no reply from device" << false;
    // The text is the accepting one but lacks its line end, so it counts as no reply.
    QTest::newRow("partial reply") << right << true << QByteArray("PASSWORD:OK") << "Set Password"
                                   << "Password: no reply from device" << false;
}

void TestPassword::answerSetsLock()
{
    QFETCH(QString, password);
    QFETCH(bool, scripted);
    QFETCH(QByteArray, reply);
    QFETCH(bool, open);
    PanelFixture f({{"ans_wait", "10"}});
    QVERIFY(connectAndRead(f));
    if (scripted)
        f.supply().setReply("PASSWORD", reply);
    f.widget<QLineEdit>("password_lineEdit")->setText(password);

    f.widget<QPushButton>("set_pass_button")->click();
    f.tick();

    QCOMPARE(f.commands(), QStringList({"PASSWORD:" + password + "\r\n"}));
    // QTEST reads the expected value straight from the column; a QFETCH of caption would declare a
    // local variable that hides the caption() helper.
    QTEST(caption(f), "caption");
    QTEST(statusText(f), "status");
    QCOMPARE(opensEditor(memTable(f), 0, 1), open);
    QVERIFY(opensEditor(memTable(f), 13, 1));
    QCOMPARE(f.widget<QLineEdit>("password_lineEdit")->text(), password);
}

void TestPassword::relockSendsStoredDummy_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("dummy");
    QTest::newRow("default") << QVariant() << "Wuxol";
    QTest::newRow("from the settings") << QVariant("Qz-lock") << "Qz-lock";
}

void TestPassword::relockSendsStoredDummy()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, dummy);
    QMap<QString, QVariant> settings;
    if (stored.isValid())
        settings.insert("relock_password", stored);
    PanelFixture f(settings);
    QVERIFY(connectAndRead(f));
    QVERIFY(unlock(f));
    f.supply().clearReceived();

    // With the lock open the same button closes it: the click puts the dummy in the field and
    // queues it as the password, which the supply answers with NAK.
    f.widget<QPushButton>("set_pass_button")->click();
    auto *field = f.widget<QLineEdit>("password_lineEdit");
    QCOMPARE(field->text(), dummy);
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    // The unlock's own code is followed by a current reading, then the re-lock.
    f.tick(2);

    QCOMPARE(f.commands(), QStringList({"MRI\r\n", "PASSWORD:" + dummy + "\r\n"}));
    QCOMPARE(statusText(f), QString("NAK"));
    QCOMPARE(caption(f), QString("Set Password"));
    QVERIFY(!opensEditor(memTable(f), 0, 1));
    QVERIFY(opensEditor(memTable(f), 13, 1));
    QCOMPARE(field->text(), dummy);

    // Saving the settings leaves the dummy as the site configured it.
    f.window()->findChild<QAction *>("actionSave")->trigger();
    const QSettings store("Korvint Instruments srl", "Visual Polvane");
    // A default dummy must not be written out on saving, or the key would appear where nobody set
    // it. A missing key reads back as an invalid QVariant, which equals stored in that row.
    QCOMPARE(store.contains("relock_password"), stored.isValid());
    QCOMPARE(store.value("relock_password"), stored);
}

void TestPassword::lineBreakPasswordIsNotSent_data()
{
    QTest::addColumn<bool>("relock");
    QTest::addColumn<QString>("text");
    // Sent unchecked, this text would end the password line early and put MON on the wire as a
    // command of its own, which is why the test also looks at the output.
    QTest::newRow("typed") << false << "polvane\nMON";
    QTest::newRow("stored dummy") << true << "x\r\nMON";
    // The NUL is appended as a QChar because a plain string literal would be cut at it.
    QTest::newRow("NUL") << false << QString("polvane") + QChar(0) + "MON";
}

void TestPassword::lineBreakPasswordIsNotSent()
{
    QFETCH(bool, relock);
    QFETCH(QString, text);
    QMap<QString, QVariant> settings;
    if (relock)
        settings.insert("relock_password", text);
    PanelFixture f(settings);
    QVERIFY(connectAndRead(f));
    // The stored dummy is reached by re-locking, so that row must unlock first; the typed rows
    // start locked and fill the field themselves.
    if (relock)
        QVERIFY(unlock(f));
    else
        f.widget<QLineEdit>("password_lineEdit")->setText(text);
    f.supply().clearReceived();

    f.widget<QPushButton>("set_pass_button")->click();
    QCOMPARE(f.widget<QLineEdit>("password_lineEdit")->text(), text);
    f.tick(3);

    QVERIFY(withPrefix(f.commands(), "PASSWORD").isEmpty());
    QVERIFY(!f.commands().contains("MON\r\n"));
    QVERIFY(!f.supply().outputOn());
    QCOMPARE(statusText(f), QString("Password: invalid characters"));
    QCOMPARE(caption(f), QString("Set Password"));
    // For the re-lock row this means that the lock closes although no password went out.
    QVERIFY(!opensEditor(memTable(f), 0, 1));
}

void TestPassword::disconnectLocks()
{
    PanelFixture f;
    QVERIFY(connectAndRead(f));
    QVERIFY(unlock(f));
    QVERIFY(opensEditor(memTable(f), 0, 1));

    f.widget<QPushButton>("connect_button")->click();
    QTRY_COMPARE(f.widget<QPushButton>("connect_button")->text(), QString("Connect"));
    QCOMPARE(caption(f), QString("Set Password"));
    // Without a link even the cell that needs no password stays shut.
    QVERIFY(!opensEditor(memTable(f), 13, 1));

    QVERIFY(connectAndRead(f));
    QCOMPARE(caption(f), QString("Set Password"));
    QVERIFY(!opensEditor(memTable(f), 0, 1));
    QVERIFY(opensEditor(memTable(f), 13, 1));
    f.widget<QPushButton>("write_mem_button")->click();
    // Thirty-two ticks are enough for one command per cell of a 31-cell memory, yet with the lock
    // shut just six MWG lines go out.
    f.tick(32);
    QCOMPARE(withPrefix(f.commands(), "MWG").size(), 6);
}

QTEST_MAIN(TestPassword)
#include "tst_password.moc"
