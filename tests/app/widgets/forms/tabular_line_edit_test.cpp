// The figure field's own handling of the mouse and of drops, on the cells it draws.
#include "app/foundation/theme.h"
#include "app/widgets/forms/tabular_line_edit.h"

#include <QApplication>
#include <QMimeData>
#include <QTest>

using namespace zarn;

class TabularLineEditTest : public QObject {
    Q_OBJECT

private slots:
    void mouseAndDropsLandInTheDrawnCells()
    {
        TabularLineEdit edit;
        edit.setFont(zarnFont(16, QFont::DemiBold));
        edit.setText(QStringLiteral("ZARN-1234-5678"));
        edit.resize(320, 40);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        const QList<qreal> at = edit.caretPositions();
        QCOMPARE(at.size(), 15);
        const auto point = [&](int i) { return QPoint(qRound(at[i]), edit.height() / 2); };

        // Shift extends the selection from where the caret was.
        QTest::mouseClick(&edit, Qt::LeftButton, {}, point(5));
        QCOMPARE(edit.cursorPosition(), 5);
        QTest::mouseClick(&edit, Qt::LeftButton, Qt::ShiftModifier, point(9));
        QCOMPARE(edit.selectedText(), QStringLiteral("1234"));
        QTest::mouseClick(&edit, Qt::LeftButton, Qt::ShiftModifier, point(3));
        QCOMPARE(edit.selectedText(), QStringLiteral("N-")); // from the start of the selection

        // A double click takes the word under the mouse.
        QTest::mouseDClick(&edit, Qt::LeftButton, {}, QPoint(qRound((at[11] + at[12]) / 2), edit.height() / 2));
        QCOMPARE(edit.selectedText(), QStringLiteral("5678"));

        // Dropped text goes where it is let go.
        QMimeData mime;
        mime.setText(QStringLiteral("99"));
        QDragEnterEvent enter(point(5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&edit, &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(edit.cursorPosition(), 5); // the caret moves to where it would land
        QDropEvent drop(QPointF(point(5)), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&edit, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(edit.text(), QStringLiteral("ZARN-991234-5678"));
    }
};

QTEST_MAIN(TabularLineEditTest)
#include "tabular_line_edit_test.moc"
