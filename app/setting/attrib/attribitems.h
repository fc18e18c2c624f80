#pragma once
// The ready-made row kinds of the attribute lists: head, caption, label,
// labels, radio, check, button, slider, combo, line and space.

#include "app/setting/attrib/attribitembase.h"

#include <QStringList>
#include <QVariant>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace velmor {
class FrameNumEdit;
}

namespace myWidget {

// Page title with reset (click 0) and close (click 1) buttons.
class AttribItemHead : public AttribItemBase {
    Q_OBJECT
public:
    explicit AttribItemHead(QWidget* parent = nullptr);
    void setResetBtnEnable(bool enable);
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* m_reset = nullptr;
    QPushButton* m_close = nullptr;
};

// A section caption, optionally with a switch check box (change 0, bool).
class AttribItemCaption : public AttribItemBase {
    Q_OBJECT
public:
    explicit AttribItemCaption(QWidget* parent = nullptr);
    void showCheckBox(bool show);
    void setChecked(bool checked);
    bool getChecked() const;
    QCheckBox* checkBox() const { return m_check; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QCheckBox* m_check = nullptr;
};

// One line of text, elided to the label's width, optionally a link (click 0).
class AttribItemLabel : public AttribItemBase {
    Q_OBJECT
public:
    explicit AttribItemLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    void enableLink(bool on, const QString& url);
    // The text the label shows (elided, wrapped as a link when on).
    QString getContent() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    QString m_text;
    bool m_link = false;
    QString m_url;
};

// Several paragraphs of word-wrapped text; the row takes their height.
class AttribItemLabels : public AttribItemBase {
    Q_OBJECT
public:
    explicit AttribItemLabels(QWidget* parent = nullptr);
    void setText(const QString& text);
    void addText(const QString& text);
    void setTexts(const QStringList& texts);
    QLabel* label() const { return m_label; }

private:
    QLabel* m_label = nullptr;
};

// A caption beside a switch control that the whole row clicks (radio and
// check rows): change 0 with the new state while the row's switch is on.
class AttribItemToggle : public AttribItemBase {
    Q_OBJECT
protected:
    AttribItemToggle(QWidget* parent, const QString& rowClass);
    // Places the control after the caption, transparent for the mouse.
    void setToggle(QAbstractButton* toggle, const QSize& size);

    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

    QAbstractButton* m_toggle = nullptr;
};

// A radio choice; rows of one group exclude each other.
class AttribItemRadio : public AttribItemToggle {
    Q_OBJECT
public:
    explicit AttribItemRadio(QWidget* parent = nullptr);
    void setChecked(bool checked);
    bool isChecked() const;
    QRadioButton* getRadioButton() const { return m_radio; }
    void setGroup(AttribItemRadio* other);
    QButtonGroup* buttonGroup() const { return m_group; }

private:
    QRadioButton* m_radio = nullptr;
    QButtonGroup* m_group = nullptr;
};

// A switch.
class AttribItemCheck : public AttribItemToggle {
    Q_OBJECT
public:
    explicit AttribItemCheck(QWidget* parent = nullptr);
    void setChecked(bool checked);
    bool isChecked() const;
    QCheckBox* checkBox() const { return m_check; }

private:
    QCheckBox* m_check = nullptr;
};

// A full-width button (click 0).
class AttribItemButton : public AttribItemBase {
    Q_OBJECT
public:
    explicit AttribItemButton(QWidget* parent = nullptr);
    void setButtonEnable(bool enable);
    QPushButton* button() const { return m_button; }

private:
    QPushButton* m_button = nullptr;
};

// A slider with a number field and a reset button: change 0 (int) per value,
// start 0 at the press, end 0 at the release.
class AttribItemSlider : public AttribItemBase {
    Q_OBJECT
public:
    explicit AttribItemSlider(QWidget* parent = nullptr);
    void setRange(int min, int max);
    void setDefaultValue(int value) { m_default = value; }
    int defaultValue() const { return m_default; }
    void setValue(int value);
    int getValue() const;
    QSlider* slider() const { return m_slider; }
    velmor::FrameNumEdit* numberField() const { return m_number; }
    QPushButton* resetButton() const { return m_reset; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Gives the caption its whole text: the slider is narrowed (down to a
    // minimum) when the text needs more than the room beside a full slider.
    // The slider rows of one list share the narrowest width any of them needs.
    void fitCaption();
    int rowWidth() const;
    // The slider width that leaves this row's caption its whole text.
    int sliderWidthNeeded() const;

    QSlider* m_slider = nullptr;
    velmor::FrameNumEdit* m_number = nullptr;
    QPushButton* m_reset = nullptr;
    int m_default = 0;
    int m_start = 0;
};

// A combo box (change 0, int index); entries carry their data in Qt::UserRole.
class AttribItemCombo : public AttribItemBase {
    Q_OBJECT
public:
    explicit AttribItemCombo(QWidget* parent = nullptr);
    int addString(const QString& text, const QVariant& data = QVariant());
    void addStrings(const QStringList& texts);
    void insertString(const QString& text, int index, const QVariant& data = QVariant());
    int getItemCount() const;
    QString getCurString() const;
    QString getString(int index) const;
    int getCurSel() const;
    void setCurSel(int index);
    void setCurSelText(const QString& text);
    void setCurSelData(const QVariant& data);
    int getItemByData(const QVariant& data) const;
    QVariant getCurSelData() const;
    void setItemString(int index, const QString& text);
    void setItemStringByData(const QVariant& data, const QString& text);
    void removeItem(int index);
    void removeString(const QString& text);
    void clearItems();
    void setComboEnable(bool enable);
    void setVScrollBarAlwaysOn();
    QComboBox* comboBox() const { return m_combo; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QComboBox* m_combo = nullptr;
};

// A 1 px separator.
class AttribItemLine : public AttribItemBase {
    Q_OBJECT
public:
    explicit AttribItemLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Empty space of the height the page sets.
class AttribItemSpace : public AttribItemBase {
    Q_OBJECT
public:
    explicit AttribItemSpace(QWidget* parent = nullptr);
};

} // namespace myWidget
