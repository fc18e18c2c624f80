#include "app/preview/previewtipswidget.h"

#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

class PreviewTipsWidgetPrivate {
public:
    PreviewTipsWidget* q = nullptr;
    QString tipsKey;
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
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void PreviewTipsWidget::setTips(const QString& key)
{
    d->tipsKey = key;
    d->tips->setText(velmor::VeLanguageManager::instance()->getValue(key));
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
}

QLabel* PreviewTipsWidget::tipsLabel() const
{
    return d->tips;
}

QPushButton* PreviewTipsWidget::closeButton() const
{
    return d->close;
}
