// SliderAndSpinBox: a horizontal slider and a compact number field showing
// one integer; a typed number is clamped to the range and applied to both.
// SpinBox: a spin box with a second, soft range enforced when editing ends.
#pragma once

#include <QSpinBox>
#include <QWidget>
#include <memory>

class QHBoxLayout;
class QSlider;
class QSpacerItem;

namespace velmor {

namespace Ui {
// The widget's form, built in code.
struct SliderAndSpinBox {
    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);

    QHBoxLayout* horizontalLayout = nullptr;
    QSlider* horizontalSlider = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QSpinBox* spinBox = nullptr;
};
} // namespace Ui

class SliderAndSpinBox : public QWidget {
    Q_OBJECT
public:
    explicit SliderAndSpinBox(QWidget* parent = nullptr);
    ~SliderAndSpinBox() override;

    void setRange(int min, int max);
    void setValue(int value);
    int value() const;
    void setSuffix(const QString& suffix);

    QSlider* slider() const;
    QSpinBox* spinBox() const;

signals:
    void valueChanged(int value);

private:
    void onSpinBoxEditingFinished();

    std::unique_ptr<Ui::SliderAndSpinBox> ui;
    int m_min = 0;
    int m_max = 100;
};

class SpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinBox(QWidget* parent = nullptr);
    // The soft range; the spin box's own range is not touched.
    void setRangeData(int min, int max);

public slots:
    void onValueChanged(int value);
    void onEditingFinished();

private:
    int m_softMin = 0;
    int m_softMax = 0;
};

} // namespace velmor
