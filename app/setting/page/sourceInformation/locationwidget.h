#pragma once
// The location row of the source summary: a caption and the item's file path
// as an underlined link, shortened at the right end to fit; a click reveals
// the file in the file manager.

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QWidget>

class QLabel;
class QPushButton;

class LocationWidget : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit LocationWidget(QWidget* parent = nullptr);
    ~LocationWidget() override;

    void setLocationPath(const QString& path);
    QString locationPath() const { return m_path; }
    // The text, elided at the right end when it is wider than the widget.
    static QString resizeDisplayText(const QString& text, QWidget* widget);
    void onLanguageChange() override;

    QLabel* captionLabel() const { return m_caption; }
    QPushButton* valueButton() const { return m_value; }

public slots:
    void locateFile();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPath();

    QLabel* m_caption = nullptr;
    QPushButton* m_value = nullptr;
    QString m_path;
};
