#pragma once
// When the render thread asks the colour and flow workers for a new lens
// colour match or a new overlap flow, whether it starts them afresh and waits
// for the answer, and the plain image steps around a flow request.
#include <array>

#include <opencv2/core/mat.hpp>

#include "app/project/data/renderconfig.h"
#include "app/project/data/renderjob.h"

// Frames since the job's first frame.
int framesIntoJob(const RenderJob& job);

// A colour request is due: never while one is outstanding (`colorBusy`);
// otherwise when colour correction was switched, for a preview frame, every
// fifth frame of playback and export, or when the lens-cover mode changed.
bool colorUpdateDue(const RenderJob& job, const RenderConfig& last, bool colorBusy);
// The colour is computed afresh (no smoothing with the previous estimate).
bool colorResetDue(const RenderJob& job, const RenderConfig& last);
// A colour request is sent at all: correction on and a request due.
bool colorRequestWanted(const RenderJob& job, const RenderConfig& last, bool colorBusy);
// The render thread waits for the colour answer: a fresh estimate outside playback.
bool colorRequestWaits(const RenderJob& job, const RenderConfig& last);

// A flow request is due. A re-render after a job that was no playback, with
// the flow switches and the lens-cover mode unchanged, and any job in dive
// mode (lens-cover mode 1) ask only when they carry a calibration folder.
bool flowUpdateDue(const RenderJob& job, const RenderConfig& last, RenderJob::JobType lastType);
// The flow starts afresh, without the temporal weight map.
bool flowResetDue(const RenderJob& job, const RenderConfig& last);
// A first-pass flow request is sent: due, flow on and none outstanding.
bool flowRequestWanted(const RenderJob& job, const RenderConfig& last, RenderJob::JobType lastType, bool flowBusy);
// The render thread waits for the first-pass flow answer: always except in
// playback past the job's first frame.
bool flowRequestWaits(const RenderJob& job);

// Flattens a temporal weight map into `bands` horizontal bands, each set to
// its mean; the rows below the last full band take the last band's mean. A
// map with fewer rows than bands takes its overall mean.
void flattenWeightBands(cv::Mat& weights, int bands = 60);

// Keeps the flow answer (u, v, inverse u, inverse v) within the ranges the
// seam can use: u in [-50, 5], v in [-6, 6], inverse u in [-5, 50], inverse v in [-6, 6].
void clampFlowFields(std::array<cv::Mat, 4>& fields);
