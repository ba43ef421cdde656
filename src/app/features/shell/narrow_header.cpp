/*
 * Lays out the narrow window's top row: the mark, the name over a section label, and a round
 * account button pushed to the right by a stretch. The constructor builds it once; afterwards
 * setSectionLabel changes the text. Clicks on the button are left to whoever connects to it.
 */
#include "app/features/shell/narrow_header.h"

#include "app/foundation/theme.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/marks/zarn_mark.h"
#include "app/widgets/visuals/material_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zarn {

AccountButton::AccountButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(34, 34);
}

void AccountButton::paintEvent(QPaintEvent *)
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    QColor gold = QColor::fromRgb(tone::gold);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor rim = gold;
    const bool focused = showsKeyboardFocus(this);
    rim.setAlphaF(focused ? 1.0f : 0.5f);
    p.setPen(QPen(rim, focused ? 1.6 : 1.0));
    // A factor above 100 brightens and one below it darkens, so hovering lifts the fill on a dark
    // scheme and dims it slightly on a light one.
    p.setBrush(underMouse() ? scheme.surfaceRaised.lighter(scheme.isDark ? 130 : 97) : scheme.surfaceRaised);
    // Half a pixel of inset keeps the 1 px rim inside the widget: its centre runs from 0.5 to
    // 33.5, its edges from 0 to 34.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(gold);
    p.setFont(zarnIconFont(18));
    p.drawText(rect(), Qt::AlignCenter, icon::glyph(icon::person));
}

NarrowHeader::NarrowHeader(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NarrowHeader"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 12, 4);
    row->setSpacing(0);

    m_mark = new ZarnMark(this);
    m_mark->setMarkSize(28);
    m_mark->setTile(true);
    m_mark->setGlow(false);
    m_mark->setProgress(1.0);
    row->addWidget(m_mark, 0, Qt::AlignVCenter);
    row->addSpacing(8);

    auto *words = new QVBoxLayout;
    words->setSpacing(0);
    m_word = new QLabel(QStringLiteral("Zarn"), this);
    m_word->setFont(displayStyle(QColor(), 19).font);
    setTone(m_word, "display");
    words->addWidget(m_word);
    m_section = new QLabel(this);
    m_section->setObjectName(QStringLiteral("SectionLabel"));
    QFont small = zarnFont(9.5, QFont::DemiBold);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    m_section->setFont(small);
    setTone(m_section, "muted");
    words->addWidget(m_section);
    row->addLayout(words);
    row->addStretch(1);

    m_account = new AccountButton(this);
    row->addWidget(m_account, 0, Qt::AlignVCenter);
}

void NarrowHeader::setSectionLabel(const QString &label)
{
    // The capitals are stored, so sectionLabel returns the upper-cased text and not the string
    // passed in.
    m_section->setText(label.toUpper());
}

QString NarrowHeader::sectionLabel() const
{
    return m_section->text();
}

} // namespace zarn
