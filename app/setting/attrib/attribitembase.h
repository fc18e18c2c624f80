#pragma once
// The row base of the settings pages' attribute lists: a widget with a column
// of horizontal row layouts, a caption widget named "caption", its own change
// notification switch and the four signals that the list relays with the row
// in front.

#include <QVector>
#include <QWidget>

class QHBoxLayout;
class QListWidgetItem;
class QVariant;

namespace velmor {
class TipLabel;
}

namespace myWidget {

// Row kinds that AttribList::addAttribItem creates.
enum _eAttribItemType : int {
    eAttribItemHead = 1,
    eAttribItemCaption = 2,
    eAttribItemLabel = 3,
    eAttribItemLabels = 4,
    eAttribItemRadio = 5,
    eAttribItemCheck = 6,
    eAttribItemButton = 7,
    eAttribItemSlider = 8,
    eAttribItemCombo = 9,
    eAttribItemLine = 10,
    eAttribItemSpace = 11,
    eAttribItemBase = 12,
};

class AttribItemBase : public QWidget {
    Q_OBJECT
public:
    explicit AttribItemBase(QWidget* parent = nullptr);
    ~AttribItemBase() override;

    // One row layout becomes the widget's layout; two or more sit in a
    // vertical layout. Each gets the margins (left, 0, right, 0).
    void initLayout(int rows, int left, int right, int spacing);
    // -1 without that row layout; otherwise the widget's position in it.
    int addWidget(int row, QWidget* widget, bool atFront);
    QHBoxLayout* getLayout(int row) const;
    QWidget* getWidget(int row, int position) const;
    // A fixed spacing for size > 0, else a stretch.
    void addSpacer(int row, int size);

    void setCaption(const QString& text, int fontSize);
    velmor::TipLabel* addCaptionWidget(int row, const QString& text, int fontSize);
    QWidget* getCaptionWidget() const;
    void setCaptionWrap(bool wrap);

    void setListWidgetItem(QListWidgetItem* item) { m_listItem = item; }
    QListWidgetItem* listWidgetItem() const { return m_listItem; }
    void enableNotifyAttribChange(bool enable) { m_notify = enable; }
    bool isNotifyEnable() const { return m_notify; }

signals:
    void s_attribChanged(int id, const QVariant& value, int extra = 0);
    void s_attribStartChange(int id, int value);
    void s_attribEndChange(int id, int startValue, int endValue);
    void s_attribClicked(int id);
    void s_captionChanged(const QString& caption);

protected:
    void resizeEvent(QResizeEvent* event) override;

    QVector<QHBoxLayout*> m_layouts;

private:
    QListWidgetItem* m_listItem = nullptr;
    bool m_notify = true;
};

} // namespace myWidget

Q_DECLARE_METATYPE(myWidget::AttribItemBase*)
