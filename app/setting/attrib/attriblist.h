#pragma once
// The list of setting rows a settings page is built from. It relays the rows'
// signals with the row in front; value changes only while its notification
// switch is on (start, end and click signals always).

#include "app/setting/attrib/attribitembase.h"

#include <QListWidget>

namespace myWidget {

class AttribList : public QListWidget {
    Q_OBJECT
public:
    explicit AttribList(QWidget* parent = nullptr);

    // Creates a row of the kind with the list as parent, sets a non-empty
    // caption (size 12) and object name, adds it and returns it.
    AttribItemBase* addAttribItem(_eAttribItemType kind, const QString& caption = QString(),
        const QString& objectName = QString());
    void addAttribItem(AttribItemBase* row);

    void setItemCaption(int index, const QString& caption);
    AttribItemBase* getItem(int index) const;
    QListWidgetItem* itemFromWidget(AttribItemBase* row) const;
    void setItemVisible(AttribItemBase* row, bool visible);
    void enableNotifyAttribChange(bool enable) { m_notify = enable; }
    bool isNotifyEnable() const { return m_notify; }
    void setCaptionWrap(bool wrap);

    // The typed row at the index (for pages that keep their rows by position).
    template <typename Row> Row* itemAs(int index) const { return qobject_cast<Row*>(getItem(index)); }

signals:
    void s_attribChanged(myWidget::AttribItemBase* row, int id, const QVariant& value, int extra = 0);
    void s_attribStartChange(myWidget::AttribItemBase* row, int id, int value);
    void s_attribEndChange(myWidget::AttribItemBase* row, int id, int startValue, int endValue);
    void s_attribClicked(myWidget::AttribItemBase* row, int id);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_notify = true;
};

} // namespace myWidget
