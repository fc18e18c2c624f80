#pragma once
// Records filled with non-default values in every member group, and
// comparisons of their contents, for the record tests.

#include "app/project/data/programconfig.h"
#include "app/project/data/projectdata.h"
#include "app/project/data/renderjob.h"

namespace fixtures {

SourceInfo filledSourceInfo();
RenderConfig::KeyFrame keyFrame(int frame, float yaw);
RenderConfig::TrackingSegment trackingSegment(int validStart, int validEnd, int frames);
RenderConfig filledRenderConfig();
OutputInfo filledOutputInfo();
ProjectData filledProjectData();

// Compare contents member group by member group (GoogleTest expectations).
void expectSameSourceInfo(const SourceInfo& a, const SourceInfo& b);
void expectSameMainView(const RenderConfig::MainViewParams& a, const RenderConfig::MainViewParams& b);
void expectSameKeyFrames(const std::vector<RenderConfig::KeyFrame>& a, const std::vector<RenderConfig::KeyFrame>& b);
void expectSameSegments(
    const std::vector<RenderConfig::TrackingSegment>& a, const std::vector<RenderConfig::TrackingSegment>& b);
void expectSameGpsCell(const RenderConfig::GpsCellInfo& a, const RenderConfig::GpsCellInfo& b);
void expectSameRenderConfig(const RenderConfig& a, const RenderConfig& b);
void expectSameOutputInfo(const OutputInfo& a, const OutputInfo& b);
void expectSameProjectData(const ProjectData& a, const ProjectData& b);

} // namespace fixtures
