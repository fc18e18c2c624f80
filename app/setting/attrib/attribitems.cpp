/*
 * Builds the rows of a settings page from Qt controls and turns user actions into the signals of
 * AttribItemBase. Constructors lay out the controls and connect them, so a click, toggle, slider
 * move or combo choice leaves the row as s_attribClicked or s_attribChanged with an id. Setters
 * act on the same controls, so a value changed by code is reported like one changed by hand,
 * except that toggle, slider and combo rows first ask isNotifyEnable(). Rows that must measure or
 * cut their caption listen to s_captionChanged and fit it again on resize.
 */
#include "app/setting/attrib/attribitems.h"

#include "app/setting/attrib/attriblist.h"
#include "external/qt_module/basewidget/label/tiplabel.h"
#include "external/qt_module/basewidget/lineedit/framenumedit.h"
#include "external/qt_module/basewidget/widget/translucency.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QStyleFactory>

namespace myWidget {

namespace {

velmor::TipLabel* makeCaption(QWidget* parent, const QString& style)
{
    auto* label = new velmor::TipLabel(parent);
    label->setObjectName(QStringLiteral("caption"));
    label->setStyleSheet(style);
    return label;
}

// Qt sends the release to the widget that took the press even when the pointer has left it, so the
// position is tested: dragging off the row cancels the click. The position is relative to the
// receiving widget, which must therefore be row itself.
bool releasedInside(QWidget* row, QMouseEvent* event)
{
    return event->button() == Qt::LeftButton && row->rect().contains(event->pos());
}

// Sets the hover state by hand, because controls that let mouse events through get no enter or
// leave of their own. Null entries are skipped, since a caption row may have no check box yet.
void setUnderMouse(std::initializer_list<QWidget*> widgets, bool under)
{
    for (QWidget* w : widgets) {
        if (w) {
            w->setAttribute(Qt::WA_UnderMouse, under);
            w->update();
        }
    }
}

// Call this from a paintEvent only, as Qt lets a QPainter open on a widget just there. The pen is
// white at alpha 0x1A, 26 of 255 or about a tenth.
void paintLine(QWidget* w, int y, int x0, int x1)
{
    QPainter painter(w);
    painter.setPen(QPen(QColor(0xFF, 0xFF, 0xFF, 0x1A), 1));
    painter.drawLine(x0, y, x1, y);
}

} // namespace

// ------------------------------------------------------------------ head

AttribItemHead::AttribItemHead(QWidget* parent)
    : AttribItemBase(parent)
{
    setFixedHeight(64);
    initLayout(1, 20, 16, 14);
    addWidget(0, makeCaption(this, QStringLiteral("color: #F0F0F0; font-size: 16px;")), false);
    m_reset = new QPushButton(this);
    m_reset->setObjectName(QStringLiteral("resetBtn"));
    m_reset->setFixedSize(24, 24);
    m_reset->setCursor(Qt::PointingHandCursor);
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("closeBtn"));
    m_close->setFixedSize(24, 24);
    m_close->setCursor(Qt::PointingHandCursor);
    addWidget(0, m_reset, false);
    getLayout(0)->addSpacing(10);
    addWidget(0, m_close, false);
    connect(m_reset, &QPushButton::clicked, this, [this] { emit s_attribClicked(0); });
    connect(m_close, &QPushButton::clicked, this, [this] { emit s_attribClicked(1); });
}

void AttribItemHead::setResetBtnEnable(bool enable)
{
    m_reset->setEnabled(enable);
}

void AttribItemHead::paintEvent(QPaintEvent* event)
{
    AttribItemBase::paintEvent(event);
    // Drawn after the base has painted so that it stays on top; with the fixed height of 64 the
    // line lies on y = 63, the last pixel row.
    paintLine(this, height() - 1, 0, width() - 1);
}

// ------------------------------------------------------------------ caption

AttribItemCaption::AttribItemCaption(QWidget* parent)
    : AttribItemBase(parent)
{
    setFixedHeight(37);
    initLayout(1, 20, 20, 5);
    addWidget(0,
        makeCaption(this, QStringLiteral("QLabel{color: #F0F0F0;font-size:14px;}QLabel::disabled{color:#26FFFFFF;}")),
        false);
}

// The box is created at the first call, even when show is false, and is kept from then on. Hiding
// it leaves its state in place, so getChecked() still returns the last value.
void AttribItemCaption::showCheckBox(bool show)
{
    if (!m_check) {
        m_check = new QCheckBox(this);
        m_check->setFixedSize(30, 16);
        // Set before toggled is connected, so the initial on state is not reported as a change.
        m_check->setChecked(true);
        // A press on the box falls through to the row, whose mouseReleaseEvent() does the click;
        // the whole row is one target.
        m_check->setAttribute(Qt::WA_TransparentForMouseEvents);
        addWidget(0, m_check, false);
        // The caption's switch reports regardless of the row's own switch.
        connect(m_check, &QCheckBox::toggled, this, [this](bool on) { emit s_attribChanged(0, on); });
    }
    m_check->setVisible(show);
    setCursor(show ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Does nothing until showCheckBox() has made the box. A real change of state emits s_attribChanged
// through toggled; setting the present state again emits nothing.
void AttribItemCaption::setChecked(bool checked)
{
    if (m_check) {
        m_check->setChecked(checked);
    }
}

// False also stands for a row without a box.
bool AttribItemCaption::getChecked() const
{
    return m_check && m_check->isChecked();
}

void AttribItemCaption::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_check && m_check->isVisible() && m_check->isEnabled() && releasedInside(this, event)) {
        m_check->click();
    }
    AttribItemBase::mouseReleaseEvent(event);
}

void AttribItemCaption::enterEvent(QEvent* event)
{
    setUnderMouse({ m_check }, true);
    AttribItemBase::enterEvent(event);
}

void AttribItemCaption::leaveEvent(QEvent* event)
{
    setUnderMouse({ m_check }, false);
    AttribItemBase::leaveEvent(event);
}

// ------------------------------------------------------------------ label

AttribItemLabel::AttribItemLabel(QWidget* parent)
    : AttribItemBase(parent)
{
    setFixedHeight(33);
    initLayout(1, 20, 20, 5);
    auto* label = makeCaption(this, QStringLiteral("color: #99FFFFFF; font-size: 12px;"));
    addWidget(0, label, false);
    // Lets eventFilter() see the enter and leave events of the label.
    label->installEventFilter(this);
    // QLabel emits linkActivated only while it does not open links itself, so click 0 is reported
    // for a link without a url; a link with a url is opened by Qt instead.
    connect(label, &QLabel::linkActivated, this, [this] { emit s_attribClicked(0); });
    connect(this, &AttribItemBase::s_captionChanged, this, &AttribItemLabel::setText);
}

// m_text keeps the full text, while the label holds only the cut or linked form. Later widths can
// thus be served from the whole string.
void AttribItemLabel::setText(const QString& text)
{
    m_text = text;
    refresh();
}

void AttribItemLabel::enableLink(bool on, const QString& url)
{
    m_link = on;
    m_url = url;
    refresh();
    if (auto* label = qobject_cast<QLabel*>(getCaptionWidget())) {
        label->setMouseTracking(on);
        label->setOpenExternalLinks(on && !url.isEmpty());
    }
}

// Cuts the full text to the label's present width, then wraps it as a link if wanted. A text of
// 400 px in a label of 260 px is elided to fit 260; once the label grows to 400 px the whole text
// returns. Cutting comes before escaping, so an entity such as &amp; is not split and markup is
// not measured.
QString AttribItemLabel::getContent() const
{
    auto* label = qobject_cast<QLabel*>(getCaptionWidget());
    QString shown = m_text;
    if (label) {
        const QFontMetrics metrics(label->font());
        if (metrics.horizontalAdvance(m_text) > label->width()) {
            shown = metrics.elidedText(m_text, Qt::ElideRight, label->width());
        }
    }
    if (!m_link) {
        return shown;
    }
    // A link is rich text: the shown text (a file path, say) stays plain.
    const QString colour = QStringLiteral("#45A4A1");
    if (!m_url.isEmpty()) {
        // The arg() call with several strings fills the places in one pass, so a "%1" inside the
        // url or the text is left as it is.
        return QStringLiteral("<a style='color:%1' href='%2'>%3")
            .arg(colour, m_url.toHtmlEscaped(), shown.toHtmlEscaped());
    }
    // Without a url the anchor still needs some href to be clickable; its value is not passed on
    // by the linkActivated handler.
    return QStringLiteral("<a style='color:%1' href='blank'>%2").arg(colour, shown.toHtmlEscaped());
}

// Writes straight to the label and not through the caption, so s_captionChanged is not raised
// again. Equal content is not set again, which spares a new layout pass when a resize changes
// nothing.
void AttribItemLabel::refresh()
{
    if (auto* label = qobject_cast<QLabel*>(getCaptionWidget())) {
        const QString content = getContent();
        if (label->text() != content) {
            label->setText(content);
        }
    }
}

void AttribItemLabel::resizeEvent(QResizeEvent* event)
{
    AttribItemBase::resizeEvent(event);
    refresh();
}

// Returning true ends the event here, so the label's own enter and leave handling does not run;
// the text is only brought up to date. Other events go on to the base.
bool AttribItemLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == getCaptionWidget() && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        refresh();
        return true;
    }
    return AttribItemBase::eventFilter(watched, event);
}

// ------------------------------------------------------------------ labels

namespace {
// In rich text a newline is mere white space, so a line needs a paragraph of its own to stand
// apart.
QString paragraph(const QString& text)
{
    return QStringLiteral("<p style='line-height:10px'>%1</p>").arg(text);
}
} // namespace

AttribItemLabels::AttribItemLabels(QWidget* parent)
    : AttribItemBase(parent)
{
    setFixedHeight(33);
    initLayout(1, 20, 20, 5);
    m_label = new QLabel(this);
    m_label->setStyleSheet(QStringLiteral("color: #99FFFFFF; font-size: 12px; padding-top: 10px;"));
    m_label->setWordWrap(true);
    addWidget(0, m_label, false);
}

// Replaces the whole content with one paragraph per line: "a\r\n\r\nb" gives three, the middle one
// empty. The row is then fixed to the height of the label.
void AttribItemLabels::setText(const QString& text)
{
    QString normal = text;
    // Brings both kinds of line end to one, as the split below would otherwise leave a carriage
    // return at the end of the parts.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList parts;
    for (const QString& part : normal.split(QLatin1Char('\n'), Qt::KeepEmptyParts)) {
        parts << paragraph(part);
    }
    m_label->setText(parts.join(QStringLiteral("\r\n")));
    m_label->adjustSize();
    setFixedHeight(m_label->height());
}

// Appends to the rich text already in the label. Unlike setText() it does not split the text, so
// line breaks inside it do not start new paragraphs.
void AttribItemLabels::addText(const QString& text)
{
    QString part = text;
    const int nul = part.indexOf(QChar(0));
    if (nul > 0) {
        // Text from a fixed-size buffer may carry a terminator and filler: "abc", a null character
        // and "xyz" become "abc".
        part.truncate(nul);
    }
    QString all = m_label->text();
    if (!all.isEmpty()) {
        all += QStringLiteral("\r\n");
    }
    all += paragraph(part);
    m_label->setText(all);
    m_label->adjustSize();
    setFixedHeight(m_label->sizeHint().height());
}

// The entries are joined and split again by setText(), so an entry with a line break in it yields
// more than one paragraph.
void AttribItemLabels::setTexts(const QStringList& texts)
{
    setText(texts.join(QStringLiteral("\r\n")));
}

// ------------------------------------------------------------------ radio, check

AttribItemToggle::AttribItemToggle(QWidget* parent, const QString& rowClass)
    : AttribItemBase(parent)
{
    setFixedHeight(33);
    initLayout(1, 20, 20, 5);
    addWidget(0,
        makeCaption(this,
            QStringLiteral("QLabel{color:#99FFFFFF;font-size: 12px;}QLabel::hover{color:#F0F0F0;}"
                           "QLabel::disabled,%1::disabled QLabel{color:#26FFFFFF;}")
                .arg(rowClass)),
        false);
    setCursor(Qt::PointingHandCursor);
}

void AttribItemToggle::setToggle(QAbstractButton* toggle, const QSize& size)
{
    m_toggle = toggle;
    toggle->setFixedSize(size);
    toggle->setAttribute(Qt::WA_TransparentForMouseEvents);
    addWidget(0, toggle, false);
    // toggled also fires when code changes the state, so isNotifyEnable() is what lets a page load
    // values quietly.
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
        if (isNotifyEnable()) {
            emit s_attribChanged(0, on);
        }
    });
}

void AttribItemToggle::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_toggle->isEnabled() && releasedInside(this, event)) {
        // Goes through click() so that the button's own rules hold: the checked radio of an
        // exclusive group stays checked and reports nothing.
        m_toggle->click();
    }
    AttribItemBase::mouseReleaseEvent(event);
}

void AttribItemToggle::enterEvent(QEvent* event)
{
    setUnderMouse({ getCaptionWidget(), m_toggle }, true);
    AttribItemBase::enterEvent(event);
}

void AttribItemToggle::leaveEvent(QEvent* event)
{
    setUnderMouse({ getCaptionWidget(), m_toggle }, false);
    AttribItemBase::leaveEvent(event);
}

AttribItemRadio::AttribItemRadio(QWidget* parent)
    : AttribItemToggle(parent, QStringLiteral("AttribItemRadio"))
{
    m_radio = new QRadioButton(this);
    setToggle(m_radio, QSize(14, 14));
}

// Switching off the checked radio of an exclusive group has no effect in Qt; check another row of
// the group instead.
void AttribItemRadio::setChecked(bool checked)
{
    // Index 1 relies on the order of the addWidget() calls: the caption comes first from the
    // AttribItemToggle constructor, the radio second from setToggle().
    if (auto* radio = qobject_cast<QRadioButton*>(getWidget(0, 1))) {
        radio->setChecked(checked);
    }
}

bool AttribItemRadio::isChecked() const
{
    return m_radio->isChecked();
}

// Puts other into this row's group, making the group at the first call; a null other only makes
// it. Qt excludes radios on its own only among children of one parent, and here each radio sits in
// its own row, hence the button group. After a.setGroup(b), both a.setGroup(c) and b.setGroup(c)
// join all three. Only other moves: rows it was grouped with before stay in their old group.
void AttribItemRadio::setGroup(AttribItemRadio* other)
{
    if (!m_group) {
        QObject* owner = nullptr;
        for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
            if (qobject_cast<AttribList*>(p)) {
                owner = p;
                break;
            }
        }
        // Other rows keep a pointer to the group, so it belongs to the enclosing list, if there is
        // one, and outlives this row. The row must already be inside the list at the first call
        // for that.
        m_group = new QButtonGroup(owner ? owner : this);
        m_group->addButton(m_radio);
    }
    if (other) {
        other->m_group = m_group;
        m_group->addButton(other->m_radio);
    }
}

AttribItemCheck::AttribItemCheck(QWidget* parent)
    : AttribItemToggle(parent, QStringLiteral("AttribItemCheck"))
{
    m_check = new QCheckBox(this);
    setToggle(m_check, QSize(30, 16));
}

void AttribItemCheck::setChecked(bool checked)
{
    m_check->setChecked(checked);
}

bool AttribItemCheck::isChecked() const
{
    return m_check->isChecked();
}

// ------------------------------------------------------------------ button

AttribItemButton::AttribItemButton(QWidget* parent)
    : AttribItemBase(parent)
{
    setFixedHeight(32);
    initLayout(1, 20, 20, 5);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("caption"));
    m_button->setFixedHeight(32);
    // A click leaves the keyboard focus where it is, for instance in a field being edited.
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setProperty("type", QStringLiteral("gray"));
    m_button->setCursor(Qt::PointingHandCursor);
    addWidget(0, m_button, false);
    connect(m_button, &QPushButton::clicked, this, [this] { emit s_attribClicked(0); });
}

void AttribItemButton::setButtonEnable(bool enable)
{
    m_button->setEnabled(enable);
}

// ------------------------------------------------------------------ slider

AttribItemSlider::AttribItemSlider(QWidget* parent)
    : AttribItemBase(parent)
{
    setFixedHeight(36);
    initLayout(1, 19, 17, 8);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(-100, 100);
    m_slider->setFixedSize(100, 16);
    m_slider->setCursor(Qt::PointingHandCursor);
    m_number = new velmor::FrameNumEdit(this);
    m_number->setFixedSize(29, 20);
    m_number->setEditAlignment(Qt::AlignCenter);
    m_number->setText(QStringLiteral("0"));
    // Limits the characters to digits and minus signs, not the value; the range is enforced when
    // the field reports a number.
    m_number->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-0-9]+$")), m_number));
    m_reset = new QPushButton(this);
    m_reset->setObjectName(QStringLiteral("resetBtn"));
    m_reset->setFixedSize(20, 20);
    m_reset->setFocusPolicy(Qt::NoFocus);
    m_reset->setCursor(Qt::PointingHandCursor);
    addWidget(0, m_slider, false);
    addWidget(0, m_number, false);
    addWidget(0, m_reset, false);

    // The slider holds the value and the number field follows it. Typing, resetting and setValue()
    // all end up here, and the field is updated even while notification is off.
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        m_number->setText(QString::number(v));
        if (isNotifyEnable()) {
            emit s_attribChanged(0, QVariant(int(v)));
        }
    });
    // Start and end come only from dragging the slider by mouse; typing and the reset button raise
    // s_attribChanged alone. m_start carries the value from the press to the release.
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        m_start = m_slider->value();
        emit s_attribStartChange(0, m_start);
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this] { emit s_attribEndChange(0, m_start, m_slider->value()); });
    connect(m_reset, &QPushButton::clicked, this, [this] { m_slider->setValue(m_default); });
    connect(m_number, &velmor::FrameNumEdit::valueChanged, this, [this](long v) {
        // Clamped while still a long, so that a huge number cannot wrap when it is narrowed to
        // int.
        const long clamped = qBound<long>(m_slider->minimum(), v, m_slider->maximum());
        m_slider->setValue(int(clamped));
        // Needed when the slider does not move: with the slider at 100, typing 250 clamps to 100,
        // valueChanged stays silent and the field would go on showing 250.
        m_number->setText(QString::number(m_slider->value()));
    });
    connect(this, &AttribItemBase::s_captionChanged, this, [this](const QString& text) {
        if (!text.isEmpty()) {
            fitCaption();
        }
    });
}

namespace {
// The row holds the margins, the number field, the reset button and the
// spacing between them beside the caption and the slider.
constexpr int kFullSlider = 100;
constexpr int kLeastSlider = 56;
// The number field takes 29 and the reset button 20 of this; the other 61 are margins and spacing.
constexpr int kRest = 110;
} // namespace

// A row that has not been laid out yet has no useful width, so up to 210 a usual width of 286 is
// assumed; resizeEvent() fits again with the real one.
int AttribItemSlider::rowWidth() const
{
    return width() > kRest + kFullSlider ? width() : 286;
}

// At a row width of 286 there are 286 - 110 - 100 = 76 px beside a full slider. A caption needing
// 82 lacks 6, so the slider gets 94; one needing 150 would leave 26 and is held at 56. A caption
// of 76 or less, or none, keeps the full 100.
int AttribItemSlider::sliderWidthNeeded() const
{
    auto* caption = qobject_cast<QLabel*>(getCaptionWidget());
    if (!caption || caption->text().isEmpty()) {
        return kFullSlider;
    }
    caption->ensurePolished(); // its font comes from the style sheet
    const int needed = caption->fontMetrics().horizontalAdvance(caption->text()) + caption->margin() * 2 + 2;
    const int beside = rowWidth() - kRest - kFullSlider;
    return qBound(kLeastSlider, kFullSlider - qMax(0, needed - beside), kFullSlider);
}

void AttribItemSlider::fitCaption()
{
    // The slider rows of one list keep one column: each takes the narrowest
    // slider any of them needs, so that their sliders start, and their zero
    // knobs stand, in line.
    QList<AttribItemSlider*> rows { this };
    if (QWidget* list = parentWidget()) {
        // setItemWidget() moves a row from the list to the list's viewport, so placed rows find
        // each other there. A caption set before that is fitted without them and evened out by a
        // later resize.
        rows = list->findChildren<AttribItemSlider*>(QString(), Qt::FindDirectChildrenOnly);
    }
    int sliderWidth = kFullSlider;
    for (const AttribItemSlider* row : rows) {
        sliderWidth = qMin(sliderWidth, row->sliderWidthNeeded());
    }
    for (AttribItemSlider* row : rows) {
        row->m_slider->setFixedWidth(sliderWidth);
        if (auto* caption = qobject_cast<QLabel*>(row->getCaptionWidget())) {
            // The caption gets exactly what the shared slider width leaves: 286 - 110 - 94 = 82.
            caption->setMaximumWidth(qMax(0, row->rowWidth() - kRest - sliderWidth));
        }
    }
}

// QSlider pulls its value into the new range, which may report a change: 0 becomes 10 for a range
// of 10 to 50. Set the range before the value, or the value is clamped to the old limits.
void AttribItemSlider::setRange(int min, int max)
{
    m_slider->setRange(min, max);
    // A sum of zero means a range centred on 0, such as -100 to 100; 0 to 100 gives 100 and is
    // marked for the style sheet as an ordinary slider.
    if (min + max != 0) {
        m_slider->setProperty("type", QStringLiteral("normal"));
    }
}

void AttribItemSlider::setValue(int value)
{
    m_slider->setValue(value);
}

int AttribItemSlider::getValue() const
{
    return m_slider->value();
}

void AttribItemSlider::resizeEvent(QResizeEvent* event)
{
    AttribItemBase::resizeEvent(event);
    fitCaption();
}

// ------------------------------------------------------------------ combo

AttribItemCombo::AttribItemCombo(QWidget* parent)
    : AttribItemBase(parent)
{
    setFixedHeight(29);
    initLayout(1, 20, 20, 5);
    m_combo = new QComboBox(this);
    m_combo->setFixedHeight(29);
    m_combo->setView(new QListView(m_combo));
    m_combo->setMaxVisibleItems(10);
    m_combo->setCursor(Qt::PointingHandCursor);
    if (QStyle* windows = QStyleFactory::create(QStringLiteral("Windows"))) {
        // setStyle() does not take ownership, so the combo is made the parent and the style goes
        // with it.
        windows->setParent(m_combo);
        m_combo->setStyle(windows);
    }
    // The window of the view is the popup that holds the list, not the window of the page.
    if (QWidget* popup = m_combo->view()->window()) {
        popup->setWindowFlags(popup->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        velmor::setTranslucentBackground(popup);
    }
    addWidget(0, m_combo, false);
    // Reports the index, not the data, and -1 when nothing is selected. The first entry added to
    // an empty combo is selected by Qt and is reported too, unless notification is off.
    connect(m_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (isNotifyEnable()) {
            emit s_attribChanged(0, index);
        }
    });
    connect(this, &AttribItemBase::s_captionChanged, this, [this](const QString& text) {
        // Without a caption the combo keeps the whole row.
        if (!text.isEmpty()) {
            m_combo->setFixedWidth(166);
            if (QWidget* caption = getCaptionWidget()) {
                // The combo takes 166 of the 210 and margins and spacing the other 44, so a row of
                // 286 leaves the caption 76. Narrower rows give 0 rather than a negative maximum.
                caption->setMaximumWidth(qMax(0, width() - 210));
            }
        }
    });
}

int AttribItemCombo::addString(const QString& text, const QVariant& data)
{
    m_combo->addItem(text, data);
    return m_combo->count() - 1;
}

void AttribItemCombo::addStrings(const QStringList& texts)
{
    m_combo->addItems(texts);
}

// An index of zero or less inserts at the front, one past the end appends. Inserting above the
// selected entry shifts its index, which is reported as a change.
void AttribItemCombo::insertString(const QString& text, int index, const QVariant& data)
{
    m_combo->insertItem(index, text, data);
}

int AttribItemCombo::getItemCount() const
{
    return m_combo->count();
}

QString AttribItemCombo::getCurString() const
{
    return m_combo->currentText();
}

QString AttribItemCombo::getString(int index) const
{
    return m_combo->itemText(index);
}

int AttribItemCombo::getCurSel() const
{
    return m_combo->currentIndex();
}

void AttribItemCombo::setCurSel(int index)
{
    m_combo->setCurrentIndex(index);
}

// A text that matches no entry leaves the selection as it is, since the combo is not editable.
void AttribItemCombo::setCurSelText(const QString& text)
{
    m_combo->setCurrentText(text);
}

// Data that no entry carries gives -1 and so clears the selection, unlike setCurSelText().
void AttribItemCombo::setCurSelData(const QVariant& data)
{
    m_combo->setCurrentIndex(getItemByData(data));
}

// The first match wins if several entries carry equal data. Entries from addStrings() have no data
// of their own to be found by.
int AttribItemCombo::getItemByData(const QVariant& data) const
{
    for (int i = 0; i < m_combo->count(); ++i) {
        if (m_combo->itemData(i, Qt::UserRole) == data) {
            return i;
        }
    }
    return -1;
}

QVariant AttribItemCombo::getCurSelData() const
{
    return m_combo->currentData(Qt::UserRole);
}

void AttribItemCombo::setItemString(int index, const QString& text)
{
    m_combo->setItemText(index, text);
}

void AttribItemCombo::setItemStringByData(const QVariant& data, const QString& text)
{
    const int index = getItemByData(data);
    if (index >= 0) {
        m_combo->setItemText(index, text);
    }
}

// Later entries move up by one, so indexes kept elsewhere go stale; looking entries up by data
// avoids that.
void AttribItemCombo::removeItem(int index)
{
    m_combo->removeItem(index);
}

// Removes the first entry with exactly this text, case included; further duplicates stay.
void AttribItemCombo::removeString(const QString& text)
{
    const int index = m_combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        m_combo->removeItem(index);
    }
}

// Clearing drops the selection, so a combo that had one reports index -1 while notification is on.
void AttribItemCombo::clearItems()
{
    m_combo->clear();
}

void AttribItemCombo::setComboEnable(bool enable)
{
    m_combo->setEnabled(enable);
}

void AttribItemCombo::setVScrollBarAlwaysOn()
{
    m_combo->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void AttribItemCombo::resizeEvent(QResizeEvent* event)
{
    AttribItemBase::resizeEvent(event);
    if (QWidget* caption = getCaptionWidget()) {
        caption->setMaximumWidth(qMax(0, width() - 210));
    }
}

// ------------------------------------------------------------------ line, space

AttribItemLine::AttribItemLine(QWidget* parent)
    : AttribItemBase(parent)
{
    setFixedHeight(25);
}

void AttribItemLine::paintEvent(QPaintEvent* event)
{
    AttribItemBase::paintEvent(event);
    // With the fixed height of 25 the line lies on y = 12, and it stops 20 px short of both edges.
    paintLine(this, height() / 2, 20, width() - 20);
}

AttribItemSpace::AttribItemSpace(QWidget* parent)
    : AttribItemBase(parent)
{
}

} // namespace myWidget
