#pragma once
// The title bar of a collapsible section of a legacy settings page: a title,
// a reset button (hidden until a page shows it) and a fold switch that starts
// checked, meaning the section is open.

#include <QWidget>

class QLabel;
class QPushButton;

class SettingTitleCell : public QWidget {
    Q_OBJECT
public:
    explicit SettingTitleCell(QWidget* parent = nullptr);
    ~SettingTitleCell() override;

    void setTitleText(const QString& text);
    QString titleText() const;
    void setResetBtnEnable(bool enable);
    void setResetBtnVisible(bool visible);
    // True while the section is open.
    bool isSwitched() const;

    QPushButton* resetButton() const { return m_resetBtn; }
    QPushButton* switchButton() const { return m_switchBtn; }

signals:
    void switchBtnClicked();
    void resetBtnClicked();

private:
    QLabel* m_title = nullptr;
    QPushButton* m_resetBtn = nullptr;
    QPushButton* m_switchBtn = nullptr;
};
