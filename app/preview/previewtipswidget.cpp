/*
 * Shows one line of tip text between an icon and a close button, and sizes itself to that text.
 * setTips keeps the key it was given and shows its looked-up text; onLanguageChange looks the same
 * key up again, and both end in fitText, so the size follows the text. Placing and timing are left
 * to the owner, which can ask isClose whether the user has dismissed the bar.
 */
#include "app/preview/previewtipswidget.h"

#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

class PreviewTipsWidgetPrivate {
public:
    PreviewTipsWidget* q = nullptr;
    // Kept as the key, not the translated text, so that a language change can look it up again.
    QString tipsKey;
    // Set by the close button and never cleared; a plain hide() leaves it false.
    bool closed = false;
    QLabel* icon = nullptr;
    QLabel* tips = nullptr;
    QPushButton* close = nullptr;
};

PreviewTipsWidget::PreviewTipsWidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<PreviewTipsWidgetPrivate>())
{
    d->q = this;
    setObjectName("PreviewTipsWidget");
    setWindowTitle("Form");
    resize(500, 46);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(this);
    container->setObjectName("container");
    outer->addWidget(container);
    auto* row = new QHBoxLayout(container);
    row->setObjectName("horizontalLayout");
    row->setSpacing(8);
    row->setContentsMargins(24, 12, 24, 12);
    d->icon = new QLabel(container);
    d->icon->setObjectName("iconLabel");
    d->icon->setFixedSize(20, 20);
    d->tips = new QLabel(container);
    d->tips->setObjectName("tipsLabel");
    d->close = new QPushButton(container);
    d->close->setObjectName("closeBtn");
    d->close->setFixedSize(20, 20);
    row->addWidget(d->icon);
    row->addWidget(d->tips);
    row->addWidget(d->close);
    connect(d->close, &QPushButton::clicked, this, [this] {
        d->closed = true;
        close();
    });
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(
        VePublicFunc::isQuindleProject() ? "previewtipswidget_quindle.qss" : "previewtipswidget_orvane.qss"));
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

PreviewTipsWidget::~PreviewTipsWidget()
{
    // The language manager was given this object in the constructor, so it has to be taken off the
    // list before it is gone.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void PreviewTipsWidget::setTips(const QString& key)
{
    d->tipsKey = key;
    d->tips->setText(velmor::VeLanguageManager::instance()->getValue(key));
    fitText();
}

void PreviewTipsWidget::fitText()
{
    // The standard width, wider for a longer text up to the parent's width
    // less a margin; beyond that the text wraps and the tip grows in height.
    constexpr int kStandardWidth = 500;
    constexpr int kStandardHeight = 46;
    constexpr int kOutside = 32;
    // The style sheet sets the font, so the label is polished before its metrics are read.
    d->tips->ensurePolished();
    const int around = 24 + 20 + 8 + 8 + 20 + 24; // margins, icon, close button, spacing
    const int text = d->tips->fontMetrics().horizontalAdvance(d->tips->text()) + 2;
    const int limit = parentWidget() ? std::max(kStandardWidth, parentWidget()->width() - kOutside) : 1000;
    // With a parent 632 wide the limit is 600. A text measuring 596 needs 700 with its
    // surroundings, so the tip becomes 600 wide and wraps at 600 - 104 = 496.
    const int width = std::max(kStandardWidth, std::min(limit, text + around));
    const bool wrap = text + around > width;
    d->tips->setWordWrap(wrap);
    int height = kStandardHeight;
    if (wrap) {
        // The 24 is the row's top and bottom margin of 12 each.
        height = std::max(height, d->tips->heightForWidth(width - around) + 24);
    }
    resize(width, height);
}

QString PreviewTipsWidget::getTips() const
{
    return d->tipsKey;
}

bool PreviewTipsWidget::isClose() const
{
    return d->closed;
}

void PreviewTipsWidget::onLanguageChange()
{
    d->tips->setText(velmor::VeLanguageManager::instance()->getValue(d->tipsKey));
    fitText();
}

QLabel* PreviewTipsWidget::tipsLabel() const
{
    return d->tips;
}

QPushButton* PreviewTipsWidget::closeButton() const
{
    return d->close;
}
