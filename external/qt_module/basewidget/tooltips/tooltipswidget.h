// Transient notices: ToolTipsWidget (one centred line that closes and deletes
// itself after an interval), VeTooltips (shows one centred on a window and
// keeps the open ones) and ToolTip (a plain grey box with a label).
#pragma once

#include <QList>
#include <QObject>
#include <QWidget>

class QLabel;
class QTimer;

namespace velmor {

class ToolTipsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ToolTipsWidget(QWidget* parent = nullptr);
    void setText(const QString& text);
    void setInterval(int ms);
    // Starts the closing timer and shows the notice.
    void show();

    QLabel* label() const { return m_label; }

private:
    QLabel* m_label;
    QTimer* m_timer;
};

class VeTooltips : public QObject {
    Q_OBJECT
public:
    static VeTooltips* instance();
    explicit VeTooltips(QObject* parent = nullptr);

    // Null parent: the application's active window.
    void showTooltips(const QString& text, QWidget* parent = nullptr);
    QList<ToolTipsWidget*> openNotices() const { return m_notices; }

public slots:
    void onObjectDestroyed(QObject* object);

private:
    QList<ToolTipsWidget*> m_notices;
};

class ToolTip : public QWidget {
    Q_OBJECT
public:
    explicit ToolTip(QWidget* parent = nullptr);
    void setText(const QString& text);
    QLabel* label() const { return m_label; }

private:
    QLabel* m_label;
};

} // namespace velmor
