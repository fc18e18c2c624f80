#pragma once
// A value from -50 to +50 as a two-section slider, a number field and a
// reset button. Values set from outside are ignored while the user holds the
// slider, so a refresh never fights a drag.

#include <QWidget>

class QLineEdit;
class QPushButton;
namespace velmor {
class SliderTwoSection;
}

class SettingAdjustCell : public QWidget {
    Q_OBJECT
public:
    explicit SettingAdjustCell(QWidget* parent = nullptr);
    ~SettingAdjustCell() override;

    void setValue(int value);
    int getValue() const;

    // "+7", "0", "-12".
    static QString valueText(int value);

    velmor::SliderTwoSection* slider() const { return m_slider; }
    QLineEdit* lineEdit() const { return m_lineEdit; }
    QPushButton* resetButton() const { return m_resetBtn; }
    bool isSliderHeld() const { return m_held; }

signals:
    void sliderPressed();
    void sliderReleased();
    void valueChanged(int value);
    void reset();

public slots:
    void onSliderPressed();
    void onSliderReleased();
    void onValueChanged(int value);
    void onEditingFinished();

private:
    velmor::SliderTwoSection* m_slider = nullptr;
    QLineEdit* m_lineEdit = nullptr;
    QPushButton* m_resetBtn = nullptr;
    bool m_held = false;
};
