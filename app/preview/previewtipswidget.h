#pragma once
// The closable tip bar of the preview panel: the DNG low-quality notice and
// every text sent through VeSignaler::sig_showInformation. Its owner shows,
// places and times it; a closed tip stays closed for the bar's life.

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class PreviewTipsWidgetPrivate;

class PreviewTipsWidget : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit PreviewTipsWidget(QWidget* parent = nullptr);
    ~PreviewTipsWidget() override;

    // A language key (shown translated) or a ready text (shown unchanged).
    void setTips(const QString& key);
    QString getTips() const;
    bool isClose() const;
    void onLanguageChange() override;
    QLabel* tipsLabel() const;
    QPushButton* closeButton() const;

private:
    // Sizes the tip to its text (see the source).
    void fitText();
    std::shared_ptr<PreviewTipsWidgetPrivate> d;
};
