// Digits in cells of one width, as the session clock, the stat tiles and the figure fields lay them out.
#include "app/foundation/theme.h"
#include "app/widgets/visuals/tabular_text.h"

#include <QFontMetricsF>
#include <QTest>

using namespace zarn;

namespace {

bool near(qreal a, qreal b)
{
    return std::abs(a - b) < 0.05;
}

QFont spaced(qreal pixels, qreal spacing)
{
    QFont font = zarnFont(pixels, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

} // namespace

class TabularTextTest : public QObject {
    Q_OBJECT

private slots:
    void digitsShareTheCellOfTheWidest_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::newRow("plain") << zarnFont(20, QFont::DemiBold);
        QTest::newRow("letter-spaced code") << spaced(24, 8);
        QTest::newRow("lightly spaced clock") << spaced(16, 0.5);
    }

    void digitsShareTheCellOfTheWidest()
    {
        QFETCH(QFont, font);
        const QFontMetricsF m(font);
        // The font's own measure of a run of its widest digit, letter spacing included, is what a run
        // of any digit takes.
        qreal widest = 0;
        for (char16_t d = u'0'; d <= u'9'; ++d)
            widest = std::max(widest, m.horizontalAdvance(QString(6, QChar(d))));
        QVERIFY(widest > 0);
        for (char16_t d = u'0'; d <= u'9'; ++d) {
            const QString run(6, QChar(d));
            QVERIFY2(near(tabularTextWidth(m, run), widest),
                     qPrintable(QStringLiteral("%1: %2, not %3").arg(run).arg(tabularTextWidth(m, run)).arg(widest)));
        }
        // Other characters keep their own width.
        QVERIFY(near(tabularTextWidth(m, QStringLiteral("ZARN-")), m.horizontalAdvance(QStringLiteral("ZARN-"))));
    }

    // A caret between digits stands where it would between any other digits; the last ends the text.
    void caretsStandOnTheCells()
    {
        const QFontMetricsF m(spaced(24, 8));
        const QList<qreal> ones = tabularCaretOffsets(m, QStringLiteral("ID-111"));
        const QList<qreal> zeros = tabularCaretOffsets(m, QStringLiteral("ID-000"));
        QCOMPARE(ones.size(), 7);
        for (qsizetype i = 0; i < ones.size(); ++i)
            QVERIFY2(near(ones[i], zeros[i]), qPrintable(QString::number(i)));
        QCOMPARE(ones.front(), 0.0);
        QVERIFY(near(ones.back(), tabularTextWidth(m, QStringLiteral("ID-111"))));
        QVERIFY(near(ones[3], m.horizontalAdvance(QStringLiteral("ID-"))));
    }
};

QTEST_MAIN(TabularTextTest)
#include "tabular_text_test.moc"
