#pragma once
// The timeline's clipboard: one key frame copied or cut from the current
// frame, pasted onto another frame of the same item in the same view mode.

#include <QObject>
#include <QString>

#include "app/project/data/renderconfig.h"

class TimeLineBarClipBoard : public QObject {
    Q_OBJECT
public:
    explicit TimeLineBarClipBoard(QObject* parent = nullptr);

    // Copies the key frame on the current frame; nothing changes without one.
    Q_INVOKABLE void copyKeyPoint(bool cut);
    // Whether the copied key frame may be pasted on the current frame; the
    // tracking-range refusal sets `errorInfo`, the other refusals are silent.
    Q_INVOKABLE bool canPaste(QString& errorInfo) const;
    Q_INVOKABLE void copyAllKeyFrameData(RenderConfig::KeyFrame& srcData);
    // main_view, smooth_mode and is_tracking_frame; frm_idx stays.
    Q_INVOKABLE static void copyKeyFrameData(RenderConfig::KeyFrame& srcData, RenderConfig::KeyFrame& destData);

    int sourceIndex() const { return m_sourceIndex; }
    bool equiMode() const { return m_equiMode; }
    int frameIndex() const { return m_frameIndex; }
    bool isCut() const { return m_isCut; }
    void clearCut() { m_isCut = false; }
    const RenderConfig::KeyFrame& keyFrame() const { return m_keyFrame; }

private:
    int m_sourceIndex = -1;
    bool m_equiMode = false;
    int m_frameIndex = -1;
    bool m_isCut = false;
    RenderConfig::KeyFrame m_keyFrame;
};
