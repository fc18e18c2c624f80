/*
 * Creates the hub on first use and registers value types with Qt, so that signals can carry them
 * through queued connections between threads.
 */
#include "app/vesignaler.h"

#include "app/project/data/recordmetatypes.h"

#include <QMetaType>

VeSignaler* VeSignaler::instance()
{
    static VeSignaler hub;
    return &hub;
}

VeSignaler::VeSignaler(QObject* parent)
    : QObject(parent)
{
    registerRecordMetaTypes();
    qRegisterMetaType<eGpsItem>("eGpsItem");
    qRegisterMetaType<RenderData>("RenderData");
    qRegisterMetaType<RenderConfig::MainViewParams>("RenderConfig::MainViewParams");
    qRegisterMetaType<EM_MAINUI_TYPE>("EM_MAINUI_TYPE");
    qRegisterMetaType<eCacheType>("eCacheType");
    qRegisterMetaType<eChacheErrorCode>("eChacheErrorCode");
}

void VeSignaler::setMediaEmpty(bool empty)
{
    if (empty == m_mediaEmpty) {
        return;
    }
    // Stored before the emit, so a receiver that asks isMediaEmpty() already sees the new value.
    m_mediaEmpty = empty;
    emit mediaEmpty(empty);
}
