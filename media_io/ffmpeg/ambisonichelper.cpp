#include "media_io/ffmpeg/ambisonichelper.h"

#include "base/velog.h"
#include "media_io/ffmpeg/avdata.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace velmor {
namespace ffmpeg {

namespace {
const char* const kTag = "AmbisonicHelper";
} // namespace

AmbisonicHelper::AmbisonicHelper() = default;

AmbisonicHelper::~AmbisonicHelper()
{
    release();
}

bool AmbisonicHelper::open(int mics, int outs, int rate, int samplesPerFrame, AmbisonicConfig cfg)
{
    if (opened)
        release();
    config = cfg;
    micChans = mics;
    outChans = outs;
    m_nb_samples = samplesPerFrame;
    sampleRate = rate;
    captureConfig = AmbisonicCaptureConfig {};
    captureConfig.micSetup = mics == 4 ? (cfg.micVariant == 1 ? 33 : 23) : 24;
    captureConfig.outputSetup = outs == 4 ? 3 : 6;
    captureConfig.outputFormat = -1;
    captureConfig.samplingRate = rate;
    captureConfig.frameSize = -1;
    captureConfig.processMode = 3;
    captureConfig.profile = 1;

    const int setupMics = AmbisonicCapture::micSetupToNumChans(captureConfig.micSetup);
    if (setupMics != mics) {
        logE(kTag, "open", __LINE__,
            "num mic chans %d derived from input file does not match num mic chans %d of iis3daCapture mic setup.\n",
            mics, setupMics);
        return false;
    }
    if (samplesPerFrame <= 0) {
        logE(kTag, "open", __LINE__, "samples per frame %d must be positive\n", samplesPerFrame);
        return false;
    }
    int code = AmbisonicCapture::checkConfig(captureConfig);
    if (code != 0) {
        logE(kTag, "open", __LINE__, "Error in IIS_3daCapture_CheckConfig(): %s\n",
            AmbisonicCapture::errorCodeToStr(code));
        return false;
    }
    code = AmbisonicCapture::processingDelay(captureConfig, delay);
    if (code != 0) {
        logE(kTag, "open", __LINE__, "Error in IIS_3daCapture_GetProcessingDelay(): %s\n",
            AmbisonicCapture::errorCodeToStr(code));
        return false;
    }
    std::unique_ptr<AmbisonicCapture> capture = AmbisonicCapture::open(captureConfig, code);
    if (!capture) {
        logE(kTag, "open", __LINE__, "Error in IIS_3daCapture_Open(): %s\n", AmbisonicCapture::errorCodeToStr(code));
        return false;
    }
    if (capture->numMicChans() != mics) {
        logE(kTag, "open", __LINE__,
            "num mic chans %d derived from input file does not match num mic chans %d of iis3dacapture instance.\n",
            mics, capture->numMicChans());
        return false;
    }
    captureConfig.frameSize = capture->frameSize();
    logD(kTag, "open", __LINE__, "Resulting default frame size:   %d\n", captureConfig.frameSize);
    logD(kTag, "open", __LINE__, "\nInitialize iis3dacapture ...\n");
    if ((code = capture->init()) != 0) {
        logE(kTag, "open", __LINE__, "Error in IIS_3daCapture_Init(): %s\n", AmbisonicCapture::errorCodeToStr(code));
        return false;
    }
    outChans = capture->numOutChans();
    if (outChans == 0) {
        logE(kTag, "open", __LINE__, "Error: IIS_3daCapture_GetNumOutChans() results in %d numOutChans\n", outChans);
        return false;
    }
    if ((code = capture->displayConfig()) != 0) {
        logE(kTag, "open", __LINE__, "Error in IIS_3daCapture_DisplayConfig(): %s\n",
            AmbisonicCapture::errorCodeToStr(code));
        return false;
    }
    capture->display();
    if (cfg.noiseAttenuationLimitDb >= -100 && cfg.noiseAttenuationLimitDb <= -1) {
        if ((code = capture->setNoiseAttenuationLimitDb(float(cfg.noiseAttenuationLimitDb))) != 0) {
            logE(kTag, "open", __LINE__, "Error in IIS_3daCapture_SetNoiseAttenuationLimit_dB(): %s\n",
                AmbisonicCapture::errorCodeToStr(code));
            return false;
        }
    }
    if ((code = capture->setAgcActivity(cfg.agcActivity ? 1 : 0)) != 0) {
        logE(kTag, "open", __LINE__, "Error in IIS_3daCapture_SetAgcActivity(): %s\n",
            AmbisonicCapture::errorCodeToStr(code));
        return false;
    }
    if ((code = capture->setAgcTargetLevelDb(float(cfg.agcTargetLevelDb))) != 0) {
        logE(kTag, "open", __LINE__, "Error in IIS_3daCapture_SetAgcTargetLevel_dB(): %s\n",
            AmbisonicCapture::errorCodeToStr(code));
        return false;
    }
    if ((code = capture->setAgcMaxGainDb(float(cfg.agcMaxGainDb))) != 0) {
        logE(kTag, "open", __LINE__, "Error in IIS_3daCapture_SetAgcMaxGain_dB(): %s\n",
            AmbisonicCapture::errorCodeToStr(code));
        return false;
    }
    if (mics == 4) {
        if ((code = capture->setPreFilterSensitivity(cfg.preFilterOn ? float(cfg.preFilterSensitivity) : 0.f)) != 0) {
            logE(kTag, "open", __LINE__, "Error in IIS_3daCapture_SetPreFilterSensitivity(): %s\n",
                AmbisonicCapture::errorCodeToStr(code));
            return false;
        }
        if ((code = capture->setPreFilterNoiseAttLimitDb(float(cfg.preFilterNoiseAttLimitDb))) != 0) {
            logE(kTag, "open", __LINE__, "Error in IIS_3daCapture_SetPreFilterNoiseAttLimit_dB(): %s\n",
                AmbisonicCapture::errorCodeToStr(code));
            return false;
        }
    }
    inputBuffer.assign(size_t(micChans) * size_t(captureConfig.frameSize), 0.f);
    outputBuffer.assign(size_t(outChans) * size_t(captureConfig.frameSize), 0.f);
    instance = std::move(capture);
    producedSamples = 0;
    inputSamples = 0;
    emittedSamples = 0;
    inputQueue.clear();
    outputQueue.clear();
    inputTimes.clear();
    opened = true;
    return true;
}

AVFrame* AmbisonicHelper::process(AVFrame* input, std::array<float, 3> rotation, int zoom)
{
    if (!opened) {
        logE(kTag, "process", __LINE__, "AmbisonicHelper not open!");
        return nullptr;
    }
    if (!input || !input->data[0]) {
        logE(kTag, "process", __LINE__, "AmbisonicHelper input empty!");
        return nullptr;
    }
    if (input->format != AV_SAMPLE_FMT_FLT) {
        logE(kTag, "process", __LINE__, "AmbisonicHelper input format incorrect! %d", input->format);
        return nullptr;
    }
    if (input->nb_samples != m_nb_samples) {
        logE(kTag, "process", __LINE__, "AmbisonicHelper input m_nb_samples incorrect! %d", input->nb_samples);
        return nullptr;
    }
    if (input->ch_layout.nb_channels != micChans) {
        logE(kTag, "process", __LINE__, "AmbisonicHelper input channels incorrect! %d", input->ch_layout.nb_channels);
        return nullptr;
    }
    return consume(reinterpret_cast<const float*>(input->data[0]), input->pts, input->pkt_duration, rotation, zoom,
        false, "process");
}

AVFrame* AmbisonicHelper::consume(const float* samples, int64_t pts, int64_t duration, std::array<float, 3> rotation,
    int zoom, bool draining, const char* function)
{
    if (micChans == 4) {
        const int code = captureConfig.outputSetup == 3
            ? instance->setOutputRotationDeg(rotation[0], rotation[1], rotation[2])
            : instance->setListeningOrientationDeg(-rotation[0], -rotation[1], -rotation[2]);
        if (code != 0) {
            logE(kTag, function, __LINE__, "Error in IIS_3daCapture_SetOutputRotation(): %s\n",
                AmbisonicCapture::errorCodeToStr(code));
            return nullptr;
        }
    }
    if (zoom == 1 || zoom == -1) {
        const int code = instance->setZoom(1);
        if (code != 0) {
            logE(kTag, function, __LINE__, "Error in IIS_3daCapture_SetZoom(): %s\n",
                AmbisonicCapture::errorCodeToStr(code));
            return nullptr;
        }
    }
    const size_t count = size_t(micChans) * size_t(m_nb_samples);
    inputQueue.insert(inputQueue.end(), samples, samples + count);
    inputTimes.push_back(pts);
    if (!draining)
        inputSamples += m_nb_samples;

    const size_t libraryFrame = size_t(micChans) * size_t(captureConfig.frameSize);
    while (inputQueue.size() >= libraryFrame) {
        std::copy(inputQueue.begin(), inputQueue.begin() + long(libraryFrame), inputBuffer.begin());
        inputQueue.erase(inputQueue.begin(), inputQueue.begin() + long(libraryFrame));
        const int code = instance->process(inputBuffer.data(), outputBuffer.data());
        if (code == AmbisonicCapture::OutputClipped) {
            logW(kTag, function, __LINE__, "Output ambosonic audio has been clipped!");
        } else if (code != 0) {
            logE(kTag, function, __LINE__, "Error in IIS_3daCapture_Process(): %s\n",
                AmbisonicCapture::errorCodeToStr(code));
            return nullptr;
        }
        for (int i = 0; i < captureConfig.frameSize; ++i) {
            if (++producedSamples <= delay)
                continue;
            const float* o = &outputBuffer[size_t(i) * size_t(outChans)];
            outputQueue.insert(outputQueue.end(), o, o + outChans);
        }
    }
    if (duration > 0)
        lastDuration = duration;
    // While draining one whole frame is enough; otherwise wait for more than one frame, so that
    // every frame put in after the start gives exactly one frame out.
    const size_t outFrame = size_t(outChans) * size_t(m_nb_samples);
    if (outputQueue.size() > outFrame || (draining && outputQueue.size() >= outFrame))
        return makeOutputFrame(function);
    return nullptr;
}

AVFrame* AmbisonicHelper::makeOutputFrame(const char* function)
{
    AVFrame* out = av_frame_alloc();
    if (!out) {
        logE(kTag, function, __LINE__, "get audio buffer failed: %s\n", avErrorText(AVERROR(ENOMEM)).c_str());
        return nullptr;
    }
    out->format = AV_SAMPLE_FMT_FLTP;
    if (outChans == 4) {
        out->ch_layout.order = AV_CHANNEL_ORDER_AMBISONIC;
        out->ch_layout.nb_channels = 4;
        out->ch_layout.u.mask = 0;
    } else {
        av_channel_layout_default(&out->ch_layout, outChans);
    }
    out->sample_rate = sampleRate;
    out->nb_samples = m_nb_samples;
    const int code = av_frame_get_buffer(out, 0);
    if (code < 0) {
        logE(kTag, function, __LINE__, "get audio buffer failed: %s\n", avErrorText(code).c_str());
        av_frame_free(&out);
        return nullptr;
    }
    // Output frame k carries input samples [k m, (k + 1) m): it takes input frame k's time.
    out->pts = inputTimes.empty() ? lastPts : inputTimes.front();
    if (!inputTimes.empty())
        inputTimes.pop_front();
    out->pkt_duration = lastDuration;
    lastPts = out->pts;
    for (int i = 0; i < m_nb_samples; ++i)
        for (int c = 0; c < outChans; ++c) {
            reinterpret_cast<float*>(out->data[c])[i] = outputQueue.front();
            outputQueue.pop_front();
        }
    emittedSamples += m_nb_samples;
    return out;
}

std::vector<AVFrame*> AmbisonicHelper::flush()
{
    std::vector<AVFrame*> frames;
    if (!opened || m_nb_samples <= 0)
        return frames;
    const std::vector<float> silence(size_t(micChans) * size_t(m_nb_samples), 0.f);
    const int64_t startPts = inputTimes.empty() ? lastPts : inputTimes.back();
    // Enough silence to push the delay and the queued samples out, plus one frame of margin.
    const int64_t bound = (int64_t(delay) + captureConfig.frameSize) / m_nb_samples + 3;
    for (int64_t i = 1; emittedSamples < inputSamples && i <= bound; ++i) {
        AVFrame* out
            = consume(silence.data(), startPts + i * lastDuration, lastDuration, { 0.f, 0.f, 0.f }, 0, true, "flush");
        if (out)
            frames.push_back(out);
    }
    if (emittedSamples < inputSamples)
        logE(kTag, "flush", __LINE__, "%lld samples could not be drained", (long long)(inputSamples - emittedSamples));
    return frames;
}

void AmbisonicHelper::release()
{
    if (!opened)
        return;
    producedSamples = 0;
    inputBuffer.clear();
    outputBuffer.clear();
    inputQueue.clear();
    outputQueue.clear();
    inputTimes.clear();
    instance.reset();
    opened = false;
}

} // namespace ffmpeg
} // namespace velmor
