// SPDX-License-Identifier: MIT
// polvane --trace as a separate process: every byte sent and received on
// stderr, one line per event under its exchange, stdout as without it, and
// the memory password never shown.

#include "clihelpers.h"

#include "protocol/settingskeys.h"

#include <QFile>
#include <QRegularExpression>

using namespace clitest;

namespace {

const QString password = QStringLiteral("Zq-7 tr4ce pw");

// time, link, exchange number and command, direction, bytes
const QRegularExpression traceLine(QStringLiteral(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (\S+) (after )?#(\d+) (\S+) ([<>]) (.+)$)"));

struct Event {
    qint64 exchange = 0;
    bool between = false;
    QString command;
    bool sent = false;
    QString bytes;
};

// The trace's events, failing on any other line on stderr.
QList<Event> events(const Run &run, const QString &link)
{
    QList<Event> found;
    for (const QString &line : run.errLines()) {
        const QRegularExpressionMatch match = traceLine.match(line);
        if (!match.hasMatch() || match.captured(1) != link) {
            QTest::qFail(qPrintable(QStringLiteral("not a trace line: ") + line), __FILE__,
                         __LINE__);
            return {};
        }
        found << Event{match.captured(3).toLongLong(), !match.captured(2).isEmpty(),
                       match.captured(4), match.captured(5) == QLatin1String(">"),
                       match.captured(6)};
    }
    return found;
}

// A command or reply as the trace quotes it.
QString quoted(QString text)
{
    return QLatin1Char('"') +
           text.replace(QLatin1String("\r"), QLatin1String("\\r"))
               .replace(QLatin1String("\n"), QLatin1String("\\n")) +
           QLatin1Char('"');
}

} // namespace

class TestCliTrace : public QObject
{
    Q_OBJECT

private slots:
    void everyByteOnStderr_data();
    void everyByteOnStderr();
    void passwordHidden();
};

void TestCliTrace::everyByteOnStderr_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("before the command") << QStringList{"--trace"} << QStringList{};
    QTest::newRow("after the command") << QStringList{} << QStringList{"--trace"};
    QTest::newRow("with JSON") << QStringList{"--trace", "--json"} << QStringList{};
}

void TestCliTrace::everyByteOnStderr()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    const auto supply = startSupply();
    // A value of its own in every cell, so each reply shows whose it is.
    for (int cell = 0; cell <= 30; ++cell)
        supply->setCell(cell, QStringLiteral("%1.25").arg(100 + cell));
    const Store store(supply->address());
    const QStringList command = {"--host", supply->address(), "mem", "read"};
    const QStringList json = before.filter(QStringLiteral("--json"));

    const Run plain = run(store, json + command);
    QVERIFY2(plain.exitCode == 0, plain.err.constData());
    // Off by default.
    QCOMPARE(plain.err, QByteArray());
    supply->clearReceived();
    const Run traced = run(store, before + command + after);
    QVERIFY2(traced.exitCode == 0, traced.err.constData());
    QCOMPARE(traced.out, plain.out);

    const QList<Event> trace = events(traced, supply->address() + QStringLiteral(":10001"));
    // What went out is what the supply received, in order, one exchange each,
    // numbered from 1 on.
    QStringList sent;
    qint64 last = 0;
    for (const Event &event : trace) {
        if (!event.sent)
            continue;
        QCOMPARE(event.exchange, last + 1);
        last = event.exchange;
        sent << event.bytes;
    }
    QStringList received;
    for (const QString &item : commands(*supply))
        received << quoted(item);
    QCOMPARE(sent, received);
    // Each cell's reply is its own cell's text, under its own exchange and command.
    for (int cell = 0; cell <= 30; ++cell) {
        const QString read = QStringLiteral("MRG:%1").arg(cell);
        const auto sentAt = std::find_if(trace.cbegin(), trace.cend(), [&](const Event &e) {
            return e.sent && e.command == read;
        });
        QVERIFY2(sentAt != trace.cend(), qPrintable(read));
        const auto reply = std::next(sentAt);
        QVERIFY(reply != trace.cend());
        QVERIFY(!reply->sent);
        QCOMPARE(reply->exchange, sentAt->exchange);
        QCOMPARE(reply->command, read);
        QCOMPARE(reply->bytes, quoted(supply->cell(cell) + QLatin1Char('\r')));
    }
}

void TestCliTrace::passwordHidden()
{
    sim::SupplyOptions options;
    options.password = password;
    const auto supply = startSupply(options);
    const Store store(supply->address());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cells.QX3"));
    QVERIFY(run(store, {"--host", supply->address(), "mem", "read", "--out", file}).exitCode == 0);
    // A protected cell changed, so the password goes out.
    QFile edited(file);
    QVERIFY(edited.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(edited.readAll());
    edited.close();
    text.replace(QStringLiteral("\n3:%1\n").arg(supply->cell(3)), QStringLiteral("\n3:7.25\n"));
    QVERIFY(edited.open(QIODevice::WriteOnly | QIODevice::Truncate));
    edited.write(text.toUtf8());
    edited.close();
    const QString secret = dir.filePath(QStringLiteral("pass"));
    QFile secretFile(secret);
    QVERIFY(secretFile.open(QIODevice::WriteOnly));
    secretFile.write(password.toUtf8() + '\n');
    secretFile.close();

    supply->clearReceived();
    const Run write = run(store, {"--trace", "--host", supply->address(), "mem", "write", file,
                                  "--password-file", secret});
    QVERIFY2(write.exitCode == 0, write.err.constData());
    QCOMPARE(supply->cell(3), QStringLiteral("7.25"));
    // The password and the dummy that locks the memory again both went out ...
    QVERIFY(commands(*supply).contains("PASSWORD:" + password + "\r\n"));
    const QString relock = QLatin1String(protocol::defaultRelockPassword);
    QVERIFY(commands(*supply).contains("PASSWORD:" + relock + "\r\n"));
    // ... and the trace shows neither, nor any part of the password.
    QVERIFY(!write.err.contains(password.toUtf8()));
    QVERIFY(!write.err.contains(password.left(4).toUtf8()));
    QVERIFY(!write.err.contains(relock.toUtf8()));
    const QList<Event> trace = events(write, supply->address() + QStringLiteral(":10001"));
    int hidden = 0;
    for (const Event &event : trace) {
        if (event.sent && event.command == QLatin1String("PASSWORD:(hidden)")) {
            QCOMPARE(event.bytes, QStringLiteral(R"("PASSWORD:" (hidden) "\r\n")"));
            ++hidden;
        }
    }
    QCOMPARE(hidden, 2);
}

QTEST_GUILESS_MAIN(TestCliTrace)
#include "tst_cli_trace.moc"
