// SPDX-License-Identifier: MIT
// The numbering of the parameter cells, which the companions check a cell number against.

#include "protocol/cells.h"
#include "protocol/paramfile.h"

#include <QTest>

// Ties the cell count, the highest cell number and the row count of the parameter file to fixed
// values, then checks each cell of the free list against that range and against isFreeCell.
class TestProtocolCellNumbers : public QObject
{
    Q_OBJECT

private slots:
    void thirtyOneCells();
    void freeCellsAreCells_data();
    void freeCellsAreCells();
};

void TestProtocolCellNumbers::thirtyOneCells()
{
    QCOMPARE(protocol::cellCount, 31);
    QCOMPARE(protocol::lastCell, 30);
    QCOMPARE(protocol::paramFileRows, 31);
}

// One row per listed cell, so a failure names the cell that caused it.
void TestProtocolCellNumbers::freeCellsAreCells_data()
{
    QTest::addColumn<int>("cell");
    for (const qint32 cell : protocol::MEM_FREE_CELLS)
        QTest::addRow("free cell %d", cell) << int(cell);
}

void TestProtocolCellNumbers::freeCellsAreCells()
{
    QFETCH(int, cell);
    QVERIFY(cell >= 0 && cell <= protocol::lastCell);
    QVERIFY(protocol::isFreeCell(cell));
}

QTEST_APPLESS_MAIN(TestProtocolCellNumbers)

#include "tst_protocol_cellnumbers.moc"
