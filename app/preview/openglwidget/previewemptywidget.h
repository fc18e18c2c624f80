#pragma once
// The drop target shown in the preview while no item is loaded: a click opens
// the import dialog, a drop imports the dropped files.

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QPoint>
#include <QWidget>

class QLabel;

class PreviewEmptyWidget : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit PreviewEmptyWidget(QWidget* parent = nullptr);
    ~PreviewEmptyWidget() override;
    void onLanguageChange() override;
    QLabel* textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QPoint m_pressPos;
};
