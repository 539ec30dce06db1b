// SPDX-License-Identifier: MIT
// The parameter table: the pure cell rules, which cells open an editor and turn
// green, read runs on the wire, and Clear.

#include "memoryhelpers.h"
#include "panelfixture.h"

#include "app/visualpolvane.h"
#include "memory/memtabledelegate.h"
#include "protocol/cells.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

using namespace memorytest;

namespace {

// Compared for exact equality with a painted pixel, so it has to match the shade the delegate
// paints on open rows, channel for channel.
const QColor green(198, 239, 206);

// The colour painted near the right edge of a cell, where no text reaches.
QColor cellBackground(QTableWidget *table, int row, int column)
{
    const QModelIndex index = table->model()->index(row, column);
    // The row has to be in view before its rectangle is taken: visualRect gives viewport
    // coordinates at the current scroll position, and the grab holds only what the viewport shows.
    table->scrollTo(index);
    const QRect rect = table->visualRect(index);
    const QImage image = table->viewport()->grab().toImage();
    return image.pixelColor(rect.right() - 4, rect.center().y());
}

// True when some pixel of the cell is nearly black, as its text is when drawn black.
bool hasBlackText(QTableWidget *table, int row, int column)
{
    const QModelIndex index = table->model()->index(row, column);
    table->scrollTo(index);
    // Shrinking the rectangle by one pixel on each side keeps the cell's border lines from being
    // counted as text.
    const QRect rect = table->visualRect(index).adjusted(1, 1, -1, -1);
    const QImage image = table->viewport()->grab().toImage();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // All three channels must be dark, so a deep highlight colour such as (0, 0, 120) does
            // not pass for black, while slightly smoothed glyph pixels still do.
            if (c.red() < 60 && c.green() < 60 && c.blue() < 60)
                return true;
        }
    }
    return false;
}

// A bare table shaped like the panel's, every cell filled, with the delegate installed.
struct DelegateTable {
    DelegateTable()
    {
        table.setRowCount(31);
        table.setColumnCount(2);
        // Closed rows then have two different base colours, and the green has to cover both: among
        // the free cells 14 and 30 fall on even rows, 13, 15, 27 and 29 on odd ones.
        table.setAlternatingRowColors(true);
        table.setColumnWidth(0, 160);
        table.setColumnWidth(1, 160);
        for (int row = 0; row < 31; ++row) {
            table.setItem(row, 0, new QTableWidgetItem(QStringLiteral("label")));
            table.setItem(row, 1, new QTableWidgetItem(QStringLiteral("WWW")));
        }
        delegate = new MemTableDelegate(&table);
        table.setItemDelegate(delegate);
        // The 31 rows do not fit into this height, which is why the pixel helpers scroll to a cell
        // before they grab it.
        table.resize(400, 300);
        table.show();
    }
    QTableWidget table;
    MemTableDelegate *delegate;
};

} // namespace

// Checks the parameter table on three levels. Data-driven tests call the protocol functions
// directly, delegate tests paint and edit a bare DelegateTable, and the remaining tests drive the
// whole panel through PanelFixture, advancing it by ticks and comparing the commands its supply
// received with the cells the table shows. Qt Test runs each slot once per row of the _data slot
// that shares its name. The panel tests count ticks exactly, so a change in how many commands the
// panel sends per tick shifts their expectations.
class TestMemory : public QObject
{
    Q_OBJECT

private slots:
    void freeCells_data();
    void freeCells();
    void cellReplyValue_data();
    void cellReplyValue();
    void sendableText_data();
    void sendableText();
    void writeRunRefusal_data();
    void writeRunRefusal();

    void delegateStates_data();
    void delegateStates();
    void selectedCellText_data();
    void selectedCellText();

    void readRunOnTheWire();
    void readAgainRestartsAtZero();
    void identificationComesFromCell27_data();
    void identificationComesFromCell27();
    void failedReadLeavesNoItem_data();
    void failedReadLeavesNoItem();
    void valueWithNakLettersKept();
    void clearEmptiesValuesOnly();
};

void TestMemory::freeCells_data()
{
    QTest::addColumn<int>("cell");
    QTest::addColumn<bool>("free");
    const QList<int> free = {13, 14, 15, 27, 29, 30};
    // Runs one past each end of the valid cells 0 to 30, so -1 and 31 must be reported as not
    // free.
    for (int cell = -1; cell <= 31; ++cell)
        QTest::addRow("%d", cell) << cell << free.contains(cell);
}

void TestMemory::freeCells()
{
    QFETCH(int, cell);
    QTEST(protocol::isFreeCell(cell), "free");
}

// Each reply goes through two parsers that agree on the value but not on refusal: cellReply
// refuses a reply with upper-case NAK anywhere in it, cellReadReply only one that is NAK and
// nothing else. SNAKE-01 is therefore a refusal to the first and a value to the second.
void TestMemory::cellReplyValue_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("readOutcome");
    QTest::addColumn<QString>("value");

    const int value = protocol::CellReply::Value;
    const int none = protocol::CellReply::NoReply;
    const int refused = protocol::CellReply::Refused;
    QTest::newRow("CR") << "0.5\r" << value << value << "0.5";
    QTest::newRow("CR LF keeps no stray CR") << "0.5\r\n" << value << value << "0.5";
    // The value ends at the first CR, so the later 34 is dropped rather than joined to the 12.
    QTest::newRow("bytes after the CR") << "12\r34\r" << value << value << "12";
    QTest::newRow("empty value") << "\r" << value << value << "";
    QTest::newRow("value with colon") << "SN:0042\r" << value << value << "SN:0042";
    QTest::newRow("lower-case nak is a value") << "nak\r" << value << value << "nak";
    QTest::newRow("NAK") << "NAK\r" << refused << refused << "NAK";
    QTest::newRow("NAK inside") << "MRG:NAK:3\r" << refused << value << "MRG:NAK:3";
    QTest::newRow("letters NAK in a value") << "SNAKE-01\r" << refused << value << "SNAKE-01";
    QTest::newRow("NAK with a blank") << "NAK \r" << refused << value << "NAK ";
    // A bare NAK counts as a refusal even without its CR, whereas other text without a CR, such as
    // 0.5 below, counts as no reply yet.
    QTest::newRow("NAK without CR") << "NAK" << refused << refused << "NAK";
    QTest::newRow("nothing") << "" << none << none << "";
    QTest::newRow("no CR keeps every character") << "0.5" << none << none << "0.5";
}

void TestMemory::cellReplyValue()
{
    QFETCH(QString, reply);
    const protocol::CellReply answer = protocol::cellReply(reply);
    QTEST(int(answer.outcome), "outcome");
    QTEST(answer.value, "value");
    const protocol::CellReply read = protocol::cellReadReply(reply);
    QTEST(int(read.outcome), "readOutcome");
    QTEST(read.value, "value");
}

void TestMemory::sendableText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sendable");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("number") << "-0.25" << true;
    QTest::newRow("colon and blank") << "SN: 42" << true;
    // The two bytes are the UTF-8 form of one character, so a character outside ASCII is still
    // sendable.
    QTest::newRow("degree sign") << QString::fromUtf8("85\xc2\xb0") << true;
    // CR and LF end a command on the wire, so text containing one would be cut there and its rest,
    // here MON, would begin a line of its own.
    QTest::newRow("CR") << "1\rMON" << false;
    QTest::newRow("LF") << "1\nMON" << false;
    QTest::newRow("CR LF at end") << "1\r\n" << false;
    // Joined from pieces because a C string literal converted to QString would stop at the NUL and
    // leave only the 1.
    QTest::newRow("NUL") << QString("1") + QChar(0) + "2" << false;
}

void TestMemory::sendableText()
{
    QFETCH(QString, text);
    QTEST(protocol::isSendable(text), "sendable");
}

void TestMemory::writeRunRefusal_data()
{
    QTest::addColumn<int>("word"); // -1: none read on the link yet
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("refusal");
    const QString on = "Power Supply is ON, Switch OFF before write to Mem.";
    QTest::newRow("none yet") << -1 << false
                              << "The output state has not been read yet: try again in a moment.";
    QTest::newRow("none readable")
        << -1 << true << "The supply's status word cannot be read, so the output state is unknown.";
    QTest::newRow("off") << 0 << false << QString();
    // A word that was read once outweighs a later failure to read: 0 still allows the write run,
    // and 0xff below still reports the supply as on.
    QTest::newRow("off, then unreadable") << 0 << true << QString();
    QTest::newRow("on") << 1 << false << on;
    QTest::newRow("on with faults, then unreadable") << 0xff << true << on;
}

void TestMemory::writeRunRefusal()
{
    QFETCH(int, word);
    QFETCH(bool, unreadable);
    const char *refusal =
        protocol::writeRunRefusal(word < 0 ? std::nullopt : std::optional<int>(word), unreadable);
    // A null pointer, should the function return one for no refusal, becomes a null QString, which
    // compares equal to the empty text the allowed rows expect.
    QTEST(QString::fromLatin1(refusal), "refusal");
}

void TestMemory::delegateStates_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<QList<int>>("open");

    QList<int> all;
    for (int row = 0; row < 31; ++row)
        all << row;
    QTest::newRow("disconnected") << false << false << QList<int>();
    // An accepted password opens nothing by itself; without a connection even the free cells stay
    // closed.
    QTest::newRow("disconnected after unlock") << false << true << QList<int>();
    QTest::newRow("locked") << true << false << QList<int>({13, 14, 15, 27, 29, 30});
    QTest::newRow("unlocked") << true << true << all;
}

void TestMemory::delegateStates()
{
    QFETCH(bool, connected);
    QFETCH(bool, unlocked);
    QFETCH(QList<int>, open);
    DelegateTable t;
    t.delegate->connected = connected;
    t.delegate->passwordAccepted = unlocked;

    // The label column must never open an editor, yet it turns green together with the value
    // column: the colour marks the whole row, the editor belongs to column 1 alone.
    for (int row = 0; row < 31; ++row) {
        const QByteArray where = QByteArray::number(row);
        QVERIFY2(!opensEditor(&t.table, row, 0), where);
        QCOMPARE(opensEditor(&t.table, row, 1), open.contains(row));
        for (int column = 0; column < 2; ++column) {
            const bool isGreen = cellBackground(&t.table, row, column) == green;
            QVERIFY2(isGreen == open.contains(row),
                     where + " column " + QByteArray::number(column));
        }
    }
}

void TestMemory::selectedCellText_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("black");
    QTest::newRow("editable row keeps black text") << true << true;
    QTest::newRow("closed row uses the highlight text") << false << false;
}

void TestMemory::selectedCellText()
{
    QFETCH(bool, connected);
    DelegateTable t;
    t.delegate->connected = connected;
    // Row 13 is a free cell, so the connected flag alone decides whether it is open, and no
    // password is needed.
    t.table.setCurrentCell(13, 1);
    // Making a cell current also selects it; without the selection the closed row would draw
    // ordinary text and the highlight colour would go untested.
    QVERIFY(t.table.item(13, 1)->isSelected());
    QTEST(hasBlackText(&t.table, 13, 1), "black");
}

void TestMemory::readRunOnTheWire()
{
    PanelFixture f;
    f.supply().setCell(22, "SN:0042");
    QVERIFY(f.connectPanel());
    f.supply().clearReceived();
    // One command goes out per tick: MVER, MRI, then the 31 cell reads, 33 in all.
    f.tick(33);

    QStringList expected = {"MVER\r\n", "MRI\r\n"};
    for (int cell = 0; cell < 31; ++cell)
        expected << QString("MRG:%1\r\n").arg(cell);
    QCOMPARE(f.commands(), expected);

    QStringList cells;
    for (int cell = 0; cell < 31; ++cell)
        cells << f.supply().cell(cell);
    QCOMPARE(valueColumn(memTable(f)), cells);
    QCOMPARE(memTable(f)->item(22, 1)->text(), QString("SN:0042"));
    QCOMPARE(statusText(f), QString("Reading address 30"));
}

void TestMemory::readAgainRestartsAtZero()
{
    PanelFixture f;
    QVERIFY(f.connectPanel());
    // Two ticks for MVER and MRI and ten for cells 0 to 9, so the run is interrupted partway, with
    // row 9 just filled.
    f.tick(2 + 10);
    QVERIFY(memTable(f)->item(9, 1));

    f.widget<QPushButton>("read_mem_button")->click();
    // The column is empty straight after the click, before any tick, so values from the
    // interrupted run cannot mix with those of the new one.
    QCOMPARE(valueColumn(memTable(f)), emptyColumn());
    f.supply().clearReceived();
    // The new run starts with MRG:0, without MVER and MRI. The tick after its 31 reads shows that
    // it ends there: the last command must not be another MRG.
    f.tick(32);

    const QStringList sent = f.commands();
    QCOMPARE(sent.size(), 32);
    for (int cell = 0; cell < 31; ++cell)
        QCOMPARE(sent.at(cell), QString("MRG:%1\r\n").arg(cell));
    QVERIFY2(!sent.last().startsWith("MRG"), qPrintable(sent.last()));
}

void TestMemory::identificationComesFromCell27_data()
{
    QTest::addColumn<QByteArray>("scripted");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("row27");
    // An empty script leaves the supply to answer from its own cell 27.
    QTest::newRow("identification") << QByteArray() << "TCP: PS-7 rack B"
                                    << "PS-7 rack B";
    QTest::newRow("CR LF reply") << QByteArray("PS-7 rack B\r\n") << "TCP: PS-7 rack B"
                                 << "PS-7 rack B";
    QTest::newRow("refused") << QByteArray("NAK\r") << "TCP: " << noItem;
    QTest::newRow("letters NAK in the identification")
        << QByteArray("SNAKE-01\r") << "TCP: SNAKE-01"
        << "SNAKE-01";
}

void TestMemory::identificationComesFromCell27()
{
    QFETCH(QByteArray, scripted);
    PanelFixture f;
    f.supply().setCell(27, "PS-7 rack B");
    if (!scripted.isEmpty())
        f.supply().setReply("MRG", scripted);
    QVERIFY(f.connectPanel());

    QLabel *connInfo = nullptr;
    for (QLabel *label : f.window()->statusBar()->findChildren<QLabel *>()) {
        // The label has no object name to look it up by, so it is recognised by its filled
        // background.
        if (label->objectName().isEmpty() && label->autoFillBackground())
            connInfo = label;
    }
    QVERIFY(connInfo);
    QTEST(connInfo->text(), "shown");
    f.tickThroughConnect();
    QTEST(valueColumn(memTable(f)).at(27), "row27");
}

void TestMemory::failedReadLeavesNoItem_data()
{
    QTest::addColumn<QByteArray>("scripted");
    QTest::addColumn<QString>("status");
    // A cell whose line did not come may still answer late, into a later
    // cell: the next cell read goes out only after a slew-rate read came back
    // with its own key, since a supply answers in order.
    QTest::addColumn<bool>("overdue");
    // A refusal is a complete answer, so the run moves on at once and three ticks take it through
    // cells 13, 14 and 15. A missing line holds it at cell 13.
    QTest::newRow("refused") << QByteArray("NAK\r") << "Reading address 15: refused" << false;
    QTest::newRow("silent") << QByteArray() << "Reading address 13: no reply from device" << true;
    QTest::newRow("no CR") << QByteArray("0.5") << "Reading address 13: no reply from device"
                           << true;
}

void TestMemory::failedReadLeavesNoItem()
{
    QFETCH(QByteArray, scripted);
    QFETCH(bool, overdue);
    PanelFixture f({{"ans_wait", "10"}});
    QVERIFY(f.connectPanel());
    // Two ticks for MVER and MRI and 13 for cells 0 to 12, which makes cell 13 the first to meet
    // the scripted reply.
    f.tick(2 + 13);
    f.supply().setReply("MRG", scripted);
    // One overdue cell is enough; three would add up to the silence verdict.
    const int scriptedCells = overdue ? 1 : 3;
    f.tick(scriptedCells);
    QTEST(statusText(f), "status");
    f.supply().clearReplies();
    // The ticks left match the cells left: 15 for cells 16 to 30 after the refusals, 17 for cells
    // 14 to 30 after one overdue cell. The additional MRSR must not cost a tick of its own.
    f.tick(31 - 13 - scriptedCells);

    const QStringList values = valueColumn(memTable(f));
    const int lastEmpty = overdue ? 13 : 15;
    for (int cell = 13; cell <= lastEmpty; ++cell)
        QCOMPARE(values.at(cell), noItem);
    QCOMPARE(values.at(12), f.supply().cell(12));
    for (int cell = lastEmpty + 1; cell <= 30; ++cell)
        QCOMPARE(values.at(cell), f.supply().cell(cell));
    if (overdue) {
        // The slew-rate read that restored trust went out once, right before cell 14.
        const QStringList sent = f.commands();
        // Counting starts at MRG:13 so that slew-rate reads sent earlier do not matter.
        const QStringList after = sent.mid(int(sent.indexOf(QStringLiteral("MRG:13\r\n"))));
        QCOMPARE(after.count(QStringLiteral("MRSR\r\n")), 1);
        QCOMPARE(after.value(int(after.indexOf(QStringLiteral("MRSR\r\n"))) + 1),
                 QStringLiteral("MRG:14\r\n"));
        return;
    }

    // The write run leaves the supply's cells 13 to 15 as they are; an idle
    // cycle first reads the status word a write needs.
    f.tick(9);
    f.supply().clearReceived();
    f.widget<QPushButton>("write_mem_button")->click();
    f.tick(32);
    // Without a password only the free cells are written, and 13 to 15 drop out because their
    // failed reads left no items: 27, 29 and 30 remain, with the values just read.
    QCOMPARE(withPrefix(f.commands(), "MWG"),
             QStringList({"MWG:27:" + f.supply().cell(27) + "\r\n",
                          "MWG:29:" + f.supply().cell(29) + "\r\n",
                          "MWG:30:" + f.supply().cell(30) + "\r\n"}));
}

void TestMemory::valueWithNakLettersKept()
{
    PanelFixture f;
    // Here the letters come from the supply's stored cell and pass through an ordinary full run,
    // not through a scripted reply.
    f.supply().setCell(22, "SNAKE-01");
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    QCOMPARE(valueColumn(memTable(f)).at(22), QString("SNAKE-01"));
}

void TestMemory::clearEmptiesValuesOnly()
{
    PanelFixture f;
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    QTableWidget *table = memTable(f);
    QStringList labels;
    for (int row = 0; row < 31; ++row)
        labels << table->item(row, 0)->text();
    table->setCurrentCell(13, 1);
    table->edit(table->model()->index(13, 1));
    // indexWidget also returns the editor open on a cell. It is left open with uncommitted text,
    // so the disconnect and Clear below have to deal with it.
    auto *editor = qobject_cast<QLineEdit *>(table->indexWidget(table->model()->index(13, 1)));
    QVERIFY(editor);
    editor->setText("typed, not committed");

    f.widget<QPushButton>("connect_button")->click();
    // The disconnect may finish only after further events, so the button text is polled before
    // Clear is pressed.
    QTRY_COMPARE(f.widget<QPushButton>("connect_button")->text(), QString("Connect"));
    f.widget<QPushButton>("clear_table_button")->click();

    QCOMPARE(table->rowCount(), 31);
    QCOMPARE(valueColumn(table), emptyColumn());
    for (int row = 0; row < 31; ++row)
        QCOMPARE(table->item(row, 0)->text(), labels.at(row));
    // The trailing blank is part of the label.
    QCOMPARE(labels.at(29), QString("Ext. Int. Level "));
    QVERIFY(!table->indexWidget(table->model()->index(13, 1)));
    QCOMPARE(table->selectedItems().size(), 0);

    // Clearing a table that is already empty must change nothing.
    f.widget<QPushButton>("clear_table_button")->click();
    QCOMPARE(valueColumn(table), emptyColumn());
}

QTEST_MAIN(TestMemory)
#include "tst_memory.moc"
