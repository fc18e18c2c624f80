#pragma once
// Small editors of one view number each: an icon title and a value that
// changes by dragging across it or turning the wheel over it, or is typed
// after a click. A turn cell shows values beyond one turn as "n x d°".
// Cells report new values by signal; the page applies them.

#include <QPair>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

#include "external/qt_module/basewidget/velanguagemanager.h"

class QLabel;
class QPushButton;
namespace velmor {
class DoubleLineEdit;
class TouchLabel;
}

class AbstractViewParamCell : public QWidget {
    Q_OBJECT
public:
    explicit AbstractViewParamCell(QWidget* parent = nullptr)
        : QWidget(parent)
    {
    }
    virtual void setValue(const QString& text) { m_value = text; }
    virtual QString getValue() const { return m_value; }
    virtual void setTitleText(const QString&) { }
    virtual void setCurKeyFrame(bool) { }

signals:
    void startDrag();
    void valueChange(const QString& value, bool pushHistory, bool dragEnd);

private:
    QString m_value;
};

class ViewParamCellPrivate;

class ViewParamCell : public AbstractViewParamCell {
    Q_OBJECT
public:
    explicit ViewParamCell(QWidget* parent = nullptr);
    ~ViewParamCell() override;

    // A turn cell.
    void init(const QString& name, const QPair<double, double>& turnRange, const QPair<double, double>& degreeRange,
        const QPair<int, int>& integerDigits, const QPair<int, int>& decimals,
        const QPair<bool, bool>& negativeAllowed, double defaultValue, double step);
    // A plain cell.
    void init(const QString& name, const QPair<double, double>& degreeRange, int integerDigits, int decimals,
        bool negativeAllowed, double defaultValue, double step);
    void setValue(const QString& text) override;
    void setRange(const QPair<double, double>& turnRange, const QPair<double, double>& degreeRange);
    void showRing(bool show);
    void setTitleText(const QString& text) override;
    void setTitlePixmap(const QPixmap& pixmap);
    void setTitleTip(const QString& tip);
    void setUnitLabelVisible(bool visible);
    void showResetBtn(bool show);

    // The parts, for the page's tests and style.
    velmor::TouchLabel* ringLabel() const;
    velmor::TouchLabel* degreeLabel() const;
    velmor::DoubleLineEdit* ringLineEdit() const;
    velmor::DoubleLineEdit* degreeLineEdit() const;
    QLabel* multipleLabel() const;
    QLabel* degreeUnitLabel() const;
    QPushButton* resetButton() const;
    int qssState() const;

private:
    friend class ViewParamCellPrivate;
    std::shared_ptr<ViewParamCellPrivate> d;
};

class KeyFrameCell : public AbstractViewParamCell, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit KeyFrameCell(QWidget* parent = nullptr);
    ~KeyFrameCell() override;

    void setValue(const QString& text) override;
    QString getValue() const override;
    void setTitleText(const QString& text) override;
    void setCurKeyFrame(bool current) override;
    void onLanguageChange() override;
    QPushButton* deleteButton() const { return m_delBtn; }

signals:
    void delBtnClicked();

private:
    QLabel* m_title = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_delBtn = nullptr;
};
