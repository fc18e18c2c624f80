/*
 * Shows one view parameter as a plain number or as whole turns plus a remainder, and turns drags
 * and typing back into one total. Edits pass through setRingValue or setDegreeValue, which
 * combine, clamp and emit the total without touching the display; the owner is expected to answer
 * with setValue, which splits the number again. Reset is the exception, as it updates the display
 * itself before emitting. The ranges come from init or setRange and are zero until then. A second,
 * simpler cell shows a key frame's text with a delete button.
 */
#include "app/previewsetting/adjustment/viewparamcell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/project/data/datamanager.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/label/touchlabel.h"
#include "external/qt_module/basewidget/lineedit/lineedit.h"
#include "external/qt_module/basewidget/veqssmanager.h"

class ViewParamCellPrivate {
public:
    explicit ViewParamCellPrivate(ViewParamCell* owner)
        : q(owner)
    {
    }

    void build();
    void init(double value);
    void setRingValue(double value, bool pushHistory, bool dragEnd);
    void setDegreeValue(double value, bool pushHistory, bool dragEnd);
    void setQssState(int state);
    // Only the lower bound is tested, so a turn range has to start at a nonzero value: {-10, 10}
    // makes a turn cell, {0, 10} does not.
    bool isTurnCell() const { return turnMin != 0.0; }
    void emitValue(double total, bool pushHistory, bool dragEnd)
    {
        // Keeps six significant digits, so 1234.567 is sent as "1234.57".
        emit q->valueChange(QString::number(total, 'g', 6), pushHistory, dragEnd);
    }

    ViewParamCell* q;
    QString name;
    double turnMin = 0.0;
    double turnMax = 0.0;
    double degreeMin = 0.0;
    // In a turn cell this is also the length of one turn, and degreeMin then plays no part in
    // clamping.
    double degreeMax = 0.0;
    double defaultValue = 0.0;
    bool showTurns = true;
    // Whole turns of the value shown last, kept whether or not they are displayed.
    double turns = 0.0;

    QLabel* title = nullptr;
    velmor::DoubleLineEdit* ringEdit = nullptr;
    velmor::TouchLabel* ringLabel = nullptr;
    QLabel* multiple = nullptr;
    velmor::DoubleLineEdit* degreeEdit = nullptr;
    velmor::TouchLabel* degreeLabel = nullptr;
    QLabel* unit = nullptr;
    QPushButton* reset = nullptr;
};

void ViewParamCellPrivate::build()
{
    q->resize(400, 44);
    auto* outer = new QVBoxLayout(q);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(q);
    container->setObjectName("container");
    outer->addWidget(container);
    auto* row = new QHBoxLayout(container);
    row->setSpacing(0);
    row->setContentsMargins(2, 0, 2, 0);
    title = new QLabel(container);
    title->setObjectName("titleLabel");
    title->setFixedHeight(20);
    title->setToolTipDuration(0);
    row->addWidget(title);
    row->addStretch();
    auto* data = new QWidget(container);
    data->setObjectName("dataWidget");
    auto* values = new QHBoxLayout(data);
    values->setSpacing(2);
    values->setContentsMargins(0, 0, 0, 0);
    values->addStretch();
    ringEdit = new velmor::DoubleLineEdit(data);
    ringEdit->setObjectName("ringLineEdit");
    ringEdit->setFixedHeight(20);
    ringLabel = new velmor::TouchLabel(data);
    ringLabel->setObjectName("ringLabel");
    ringLabel->setFixedHeight(20);
    multiple = new QLabel("x", data);
    multiple->setObjectName("multipleLabel");
    multiple->setAlignment(Qt::AlignCenter);
    degreeEdit = new velmor::DoubleLineEdit(data);
    degreeEdit->setObjectName("degreeLineEdit");
    degreeLabel = new velmor::TouchLabel(data);
    degreeLabel->setObjectName("degreeLabel");
    unit = new QLabel(QString::fromUtf8("°"), data);
    unit->setObjectName("degreeUnitLabel");
    for (QWidget* w : std::initializer_list<QWidget*> { ringEdit, ringLabel, multiple, degreeEdit, degreeLabel, unit }) {
        values->addWidget(w);
    }
    row->addWidget(data);
    reset = new QPushButton(container);
    reset->setObjectName("resetBtn");
    reset->setFixedSize(20, 20);
    reset->setFocusPolicy(Qt::NoFocus);
    row->addWidget(reset);
    // A new cell shows just the degree label and the unit. setValue brings in the turn parts, and
    // a click on a label brings in its edit.
    ringEdit->hide();
    ringLabel->hide();
    multiple->hide();
    degreeEdit->hide();

    const bool second = VePublicFunc::isQuindleProject();
    const QString folder = second ? "Quindle" : "Orvane";
    const QPixmap drag(":/images/images/common/" + folder + "/icon_mouse.svg");
    const QPixmap wheel(":/images/images/common/" + folder + "/vertical_arrow_mouse.svg");
    for (velmor::TouchLabel* label : { ringLabel, degreeLabel }) {
        label->setHorizontalCursorPixmap(drag);
        label->setVerticalCursorPixmap(wheel);
    }
    for (velmor::DoubleLineEdit* edit : { ringEdit, degreeEdit }) {
        edit->setVerticalCursorPixmap(wheel);
    }
    q->setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(
        second ? "viewparamcell_quindle.qss" : "viewparamcell_orvane.qss"));

    // init emits no valueChange, so the reset has to send the default itself. It counts as one
    // finished, undoable edit and not as the end of a drag.
    QObject::connect(reset, &QPushButton::clicked, q, [this] {
        init(defaultValue);
        emit q->valueChange(QString::number(defaultValue, 'f', 1), true, false);
    });
    for (velmor::TouchLabel* label : { ringLabel, degreeLabel }) {
        QObject::connect(label, &velmor::TouchLabel::startDrag, q, &ViewParamCell::startDrag);
    }
    // Kind 1 ends a drag and also pushes history, kind 2 pushes history without ending a drag, and
    // other kinds are live changes that leave history alone.
    QObject::connect(ringLabel, &velmor::TouchLabel::valueChanged, q,
        [this](double value, int kind) { setRingValue(value, kind == 1 || kind == 2, kind == 1); });
    QObject::connect(degreeLabel, &velmor::TouchLabel::valueChanged, q,
        [this](double value, int kind) { setDegreeValue(value, kind == 1 || kind == 2, kind == 1); });
    // Swaps a label for its edit and gives it focus so that typing can start at once. The
    // connections below copy this local lambda, so it outlives build().
    auto editOn = [](velmor::TouchLabel* label, velmor::DoubleLineEdit* edit) {
        label->hide();
        edit->show();
        edit->setFocus();
    };
    QObject::connect(ringLabel, &velmor::TouchLabel::clicked, q, [=] { editOn(ringLabel, ringEdit); });
    QObject::connect(degreeLabel, &velmor::TouchLabel::clicked, q, [=] { editOn(degreeLabel, degreeEdit); });
    // Typed values go straight to history, since there is no drag whose end could record them.
    QObject::connect(ringEdit, &velmor::DoubleLineEdit::valueChanged, q,
        [this](const QString& text) { setRingValue(text.toDouble(), true, false); });
    QObject::connect(degreeEdit, &velmor::DoubleLineEdit::valueChanged, q,
        [this](const QString& text) { setDegreeValue(text.toDouble(), true, false); });
    QObject::connect(ringEdit, &velmor::DoubleLineEdit::finished, q, [this] {
        ringEdit->hide();
        ringLabel->show();
    });
    QObject::connect(degreeEdit, &velmor::DoubleLineEdit::finished, q, [this] {
        degreeEdit->hide();
        degreeLabel->show();
    });
}

// Resets the display only. The turns must be cleared too: with 2 turns of 360 left over, typing 10
// next would yield 730 instead of 10.
void ViewParamCellPrivate::init(double value)
{
    ringLabel->setText(QString());
    ringEdit->setValue(0);
    turns = 0.0;
    degreeLabel->setText(QString::number(value, 'f', 1));
    degreeEdit->setValue(value);
}

// Replaces the turns and keeps the remainder, which is read from the degree label and so has the
// precision shown there. With degreeMax 360, a label of "45.0" and value 2, the total is 2 * 360 +
// 45 = 765. A turn range of -10 to 10 then limits it to -3600 to 3600.
void ViewParamCellPrivate::setRingValue(double value, bool pushHistory, bool dragEnd)
{
    double total = value * degreeMax + degreeLabel->text().toDouble();
    total = std::max(total, turnMin * degreeMax);
    total = std::min(total, turnMax * degreeMax);
    emitValue(total, pushHistory, dragEnd);
}

// Replaces the remainder and keeps the turns, then clamps the total rather than the typed part.
// The display follows only when setValue is called.
void ViewParamCellPrivate::setDegreeValue(double value, bool pushHistory, bool dragEnd)
{
    // The turns of the shown value count even when they are not displayed.
    double total = turns * degreeMax + value;
    RenderConfig config;
    // Equi mode stays within one turn either way: 1 turn of 360 plus 30 gives 390, which becomes
    // 359. The cell's own range is applied afterwards and can narrow it further. Without a current
    // configuration this limit is skipped.
    if (DataManager::instance()->tryGetCurRenderConfig(config) && config.isEquiMode()) {
        total = std::max(-359.0, std::min(359.0, total));
    }
    // A turn cell is bounded by its turns times the turn length, a plain cell directly by its
    // degree range.
    if (isTurnCell()) {
        total = std::max(total, turnMin * degreeMax);
        total = std::min(total, turnMax * degreeMax);
    } else {
        total = std::max(total, degreeMin);
        total = std::min(total, degreeMax);
    }
    emitValue(total, pushHistory, dragEnd);
}

void ViewParamCellPrivate::setQssState(int state)
{
    ringLabel->setQssState(state);
    ringEdit->setQssState(state);
    degreeLabel->setQssState(state);
    degreeEdit->setQssState(state);
}

ViewParamCell::ViewParamCell(QWidget* parent)
    : AbstractViewParamCell(parent)
    , d(std::make_shared<ViewParamCellPrivate>(this))
{
    // Until init sets the ranges, both degree bounds are 0 and an edit would be clamped to 0.
    d->build();
}

ViewParamCell::~ViewParamCell() = default;

// In the paired arguments, first belongs to the turn edit and second to the degree edit. The
// default is displayed without emitting valueChange.
void ViewParamCell::init(const QString& name, const QPair<double, double>& turnRange,
    const QPair<double, double>& degreeRange, const QPair<int, int>& integerDigits, const QPair<int, int>& decimals,
    const QPair<bool, bool>& negativeAllowed, double defaultValue, double step)
{
    d->name = name;
    d->turnMin = turnRange.first;
    d->turnMax = turnRange.second;
    d->degreeMin = degreeRange.first;
    d->degreeMax = degreeRange.second;
    d->defaultValue = defaultValue;
    d->init(defaultValue);
    d->ringLabel->setStep(step);
    d->degreeLabel->setStep(step);
    d->ringEdit->setStep(step);
    d->ringEdit->init(negativeAllowed.first, integerDigits.first, decimals.first);
    d->degreeEdit->setStep(step);
    d->degreeEdit->init(negativeAllowed.second, integerDigits.second, decimals.second);
}

// Sets up a plain cell and leaves the turn bounds alone. They are 0 in a new cell, which makes
// isTurnCell false; a cell given a turn range earlier would remain a turn cell.
void ViewParamCell::init(const QString& name, const QPair<double, double>& degreeRange, int integerDigits,
    int decimals, bool negativeAllowed, double defaultValue, double step)
{
    d->name = name;
    d->degreeMin = degreeRange.first;
    d->degreeMax = degreeRange.second;
    d->defaultValue = defaultValue;
    d->init(defaultValue);
    d->degreeLabel->setStep(step);
    d->degreeEdit->setStep(step);
    d->degreeEdit->init(negativeAllowed, integerDigits, decimals);
}

// Displays a total without emitting valueChange, so an owner can call it in reply to that signal
// without starting a loop.
void ViewParamCell::setValue(const QString& text)
{
    const double v = text.toDouble();
    const double m = d->degreeMax;
    QString turnText;
    QString degreeText = text;
    if (d->isTurnCell() && m != 0.0) {
        // Truncation towards zero gives turns and remainder the same sign. With m = 360, 765
        // splits into 2 and 45.0, and -400 into -1 and -40.0. The test for m above prevents a
        // division by zero.
        turnText = QString::number(long(std::trunc(v / m)));
        const long turns = turnText.toLong();
        degreeText = QString::number(v - double(turns) * m, 'f', 1);
        // Stored even when turns are not displayed, because setDegreeValue adds them back to the
        // next edit.
        d->turns = double(turns);
    } else {
        d->turns = 0.0;
    }
    // The visibility changes only when the value crosses one full turn, with the "x" label
    // recording the current side; between crossings an open turn edit is left alone. With m = 360,
    // 359 shows no turns and 360 shows 1 and 0.0. isHidden is used because isVisible would also be
    // false while the parent is not shown.
    if (std::fabs(v) >= std::fabs(m) && d->multiple->isHidden() && d->isTurnCell()) {
        d->ringEdit->hide();
        const bool shown = d->showTurns && !turnText.isEmpty();
        d->ringLabel->setVisible(shown);
        d->multiple->setVisible(shown);
    } else if (std::fabs(v) < std::fabs(m) && !d->multiple->isHidden()) {
        d->ringLabel->hide();
        d->ringEdit->hide();
        d->multiple->hide();
    }
    if (d->showTurns) {
        d->ringLabel->setText(turnText);
        d->ringEdit->setValue(turnText.toDouble());
    }
    d->degreeLabel->setText(degreeText);
    d->degreeEdit->setValue(degreeText.toDouble());
    // State 0 marks a value exactly equal to the default, 1 any other.
    d->setQssState(v == d->defaultValue ? 0 : 1);
    // The base class receives the whole text, not the split parts.
    AbstractViewParamCell::setValue(text);
}

// Does not clamp or redraw the shown value. The new bounds act from the next edit, and a changed
// turn length shows only after the next setValue.
void ViewParamCell::setRange(const QPair<double, double>& turnRange, const QPair<double, double>& degreeRange)
{
    d->turnMin = turnRange.first;
    d->turnMax = turnRange.second;
    d->degreeMin = degreeRange.first;
    d->degreeMax = degreeRange.second;
}

// Hiding the turns leaves their stored count untouched. With 400 shown as 40.0, changing the
// remainder to 50 still emits 410.
void ViewParamCell::showRing(bool show)
{
    d->showTurns = show;
    if (!show) {
        d->ringLabel->setText(QString());
        d->ringEdit->setValue(0);
    }
}

void ViewParamCell::setTitleText(const QString& text)
{
    d->title->setText(text);
}

void ViewParamCell::setTitlePixmap(const QPixmap& pixmap)
{
    d->title->setFixedSize(pixmap.size());
    d->title->setScaledContents(true);
    // Must come before setPixmap, because a QLabel holds one kind of content and setting text
    // afterwards would drop the picture.
    d->title->setText(QString());
    d->title->setPixmap(pixmap);
}

void ViewParamCell::setTitleTip(const QString& tip)
{
    d->title->setToolTip(tip);
}

void ViewParamCell::setUnitLabelVisible(bool visible)
{
    d->unit->setVisible(visible);
}

void ViewParamCell::showResetBtn(bool show)
{
    d->reset->setVisible(show);
}

velmor::TouchLabel* ViewParamCell::ringLabel() const
{
    return d->ringLabel;
}
velmor::TouchLabel* ViewParamCell::degreeLabel() const
{
    return d->degreeLabel;
}
velmor::DoubleLineEdit* ViewParamCell::ringLineEdit() const
{
    return d->ringEdit;
}
velmor::DoubleLineEdit* ViewParamCell::degreeLineEdit() const
{
    return d->degreeEdit;
}
QLabel* ViewParamCell::multipleLabel() const
{
    return d->multiple;
}
QLabel* ViewParamCell::degreeUnitLabel() const
{
    return d->unit;
}
QPushButton* ViewParamCell::resetButton() const
{
    return d->reset;
}
int ViewParamCell::qssState() const
{
    // setQssState gives the same state to the labels and the edits, so one of them can answer for
    // the cell.
    return d->degreeLabel->qssState();
}

// Shows the text it is given, with no parsing or range, and passes a click on the delete button on
// as its own signal.
KeyFrameCell::KeyFrameCell(QWidget* parent)
    : AbstractViewParamCell(parent)
{
    setObjectName("KeyFrameCell");
    setWindowTitle("Form");
    resize(436, 44);
    auto* outer = new QHBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(this);
    container->setObjectName("container");
    outer->addWidget(container);
    auto* row = new QHBoxLayout(container);
    row->setSpacing(0);
    row->setContentsMargins(26, 0, 20, 0);
    m_title = new QLabel("KeyFrame", container);
    m_title->setObjectName("titleLabel");
    m_title->setFixedHeight(20);
    m_label = new QLabel("00:00:00", container);
    m_label->setObjectName("label");
    m_label->setFixedHeight(20);
    m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_delBtn = new QPushButton(container);
    m_delBtn->setObjectName("delBtn");
    m_delBtn->setFixedSize(22, 22);
    m_delBtn->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_title);
    row->addWidget(m_label);
    row->addStretch();
    row->addWidget(m_delBtn);
    connect(m_delBtn, &QPushButton::clicked, this, &KeyFrameCell::delBtnClicked);
    // Registered once the title label exists, since onLanguageChange writes to it and at once
    // replaces the placeholder title.
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

KeyFrameCell::~KeyFrameCell()
{
    // The registration used a raw pointer to this cell, so it has to be withdrawn before the cell
    // is gone.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void KeyFrameCell::setValue(const QString& text)
{
    AbstractViewParamCell::setValue(text);
    m_label->setText(text);
}

// Reads the label, so before the first setValue it returns the initial "00:00:00".
QString KeyFrameCell::getValue() const
{
    return m_label->text();
}

void KeyFrameCell::setTitleText(const QString& text)
{
    m_title->setText(text);
}

void KeyFrameCell::setCurKeyFrame(bool current)
{
    m_delBtn->setVisible(current);
}

// Overwrites a title given through setTitleText, so a custom title lasts only until the next
// language change.
void KeyFrameCell::onLanguageChange()
{
    m_title->setText(velmor::VeLanguageManager::instance()->getValue("Adjustment_KeyFrameTitle"));
}
