/*
 * Joins a slider and a number field into one integer input, and adds a spin box that pulls its
 * value into a soft range once editing ends. The slider holds the official value: value() reads it
 * and valueChanged is forwarded from it alone. Dragging copies the slider to the field at once,
 * while a typed number travels back only when editing finishes, after clamping.
 */
#include "external/qt_module/basewidget/sliderandspinbox/sliderandspinbox.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QSlider>
#include <QSpacerItem>

namespace velmor {

void Ui::SliderAndSpinBox::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("SliderAndSpinBox"));
    form->resize(600, 277);
    horizontalLayout = new QHBoxLayout(form);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalSlider = new QSlider(form);
    horizontalSlider->setObjectName(QStringLiteral("horizontalSlider"));
    horizontalSlider->setOrientation(Qt::Horizontal);
    horizontalLayout->addWidget(horizontalSlider);
    horizontalSpacer = new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    spinBox = new QSpinBox(form);
    spinBox->setObjectName(QStringLiteral("spinBox"));
    spinBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    spinBox->setMinimumSize(40, 0);
    spinBox->setMaximumSize(40, 16777215);
    spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // Far wider than any usual slider range, so an out-of-range number can be typed and reaches
    // onSpinBoxEditingFinished, which clamps it.
    spinBox->setRange(-1000000000, 1000000000);
    horizontalLayout->addWidget(spinBox);
    retranslateUi(form);
    // sliderMoved reports dragging by the user, not a programmatic setValue, which is why setValue
    // below writes to both widgets itself.
    QObject::connect(horizontalSlider, &QSlider::sliderMoved, spinBox, &QSpinBox::setValue);
}

void Ui::SliderAndSpinBox::retranslateUi(QWidget* form)
{
    form->setWindowTitle(QCoreApplication::translate("SliderAndSpinBox", "Form"));
}

SliderAndSpinBox::SliderAndSpinBox(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::SliderAndSpinBox>())
{
    // Must come first: the connections below need the child widgets it creates.
    ui->setupUi(this);
    connect(ui->spinBox, &QSpinBox::editingFinished, this, &SliderAndSpinBox::onSpinBoxEditingFinished,
        Qt::DirectConnection);
    connect(ui->horizontalSlider, &QSlider::valueChanged, this, &SliderAndSpinBox::valueChanged, Qt::DirectConnection);
}

SliderAndSpinBox::~SliderAndSpinBox() = default;

void SliderAndSpinBox::setRange(int min, int max)
{
    // Kept for clamping typed numbers, as the field's own range stays as setupUi left it.
    m_min = min;
    m_max = max;
    ui->horizontalSlider->setRange(min, max);
}

void SliderAndSpinBox::setValue(int value)
{
    ui->horizontalSlider->setValue(value);
    ui->spinBox->setValue(value);
}

int SliderAndSpinBox::value() const
{
    return ui->horizontalSlider->value();
}

void SliderAndSpinBox::setSuffix(const QString& suffix)
{
    ui->spinBox->setSuffix(suffix);
}

QSlider* SliderAndSpinBox::slider() const
{
    return ui->horizontalSlider;
}

QSpinBox* SliderAndSpinBox::spinBox() const
{
    return ui->spinBox;
}

void SliderAndSpinBox::onSpinBoxEditingFinished()
{
    const int typed = ui->spinBox->value();
    qDebug() << " ui->spinBox->value()  " << typed;
    // With a range of 0 to 100, -5 becomes 0, 250 becomes 100 and 42 stays.
    const int value = typed < m_min ? m_min : qMin(typed, m_max);
    qDebug() << " value  " << value;
    // Emits valueChanged through the slider only if the value differs from its present one; the
    // field is then rewritten to show the clamped number.
    ui->horizontalSlider->setValue(value);
    ui->spinBox->setValue(value);
}

SpinBox::SpinBox(QWidget* parent)
    : QSpinBox(parent)
{
    connect(this, &QSpinBox::editingFinished, this, &SpinBox::onEditingFinished);
}

void SpinBox::setRangeData(int min, int max)
{
    // Only stores the limits; the present value is checked at the next onValueChanged. Until this
    // is called both limits are 0, so an edited value ends as 0.
    m_softMin = min;
    m_softMax = max;
}

void SpinBox::onValueChanged(int value)
{
    if (value > m_softMax)
        setValue(m_softMax);
    if (value < m_softMin)
        setValue(m_softMin);
}

void SpinBox::onEditingFinished()
{
    onValueChanged(value());
}

} // namespace velmor
