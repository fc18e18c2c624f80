/*
 * Runs interleaved float audio through an AmbisonicCapture instance whose frame size is
 * independent of the frames coming in and going out. Samples travel from process() through
 * inputQueue into fixed library frames in consume(), then through outputQueue into planar frames
 * built by makeOutputFrame(). The counts inputSamples, producedSamples and emittedSamples number
 * the stream at different points, and together with inputSpans they tie an output frame to the
 * time of its first sample. open() has to succeed before process() or flush() does any work, and
 * flush() belongs at the end of a stream because it pads with silence.
 */
#include "media_io/ffmpeg/ambisonichelper.h"

#include "base/velog.h"
#include "media_io/ffmpeg/avdata.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>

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

// Builds and configures the capture instance in a local pointer and moves it into the member only
// after the last check. A failure on the way therefore destroys the half-configured instance and
// leaves the helper closed, although the plain settings fields already hold the new values.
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
    // Any count other than 4 selects the two-microphone setup. A count of 3, for example, gets
    // setup 24 and is then rejected by the channel comparison below.
    captureConfig.micSetup = mics == 4 ? (cfg.micVariant == 1 ? 33 : 23) : 24;
    // A request for anything but 4 outputs means stereo; the count really used is read back from
    // the instance after init().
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
    // Fills the member delay, which consume() uses to drop the start-up samples and flush() to
    // limit how much silence it feeds.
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
    // Replaces the -1 request with the real size. The buffers, consume() and flush() all compute
    // with this value, so it must be set before any of them use it.
    captureConfig.frameSize = capture->frameSize();
    logD(kTag, "open", __LINE__, "Resulting default frame size:   %d\n", captureConfig.frameSize);
    logD(kTag, "open", __LINE__, "\nInitialize iis3dacapture ...\n");
    if ((code = capture->init()) != 0) {
        logE(kTag, "open", __LINE__, "Error in IIS_3daCapture_Init(): %s\n", AmbisonicCapture::errorCodeToStr(code));
        return false;
    }
    // numOutChans() gives 0 until init() has run, so this query has to follow it.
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
    // The default of 0 lies outside this range, which leaves the library's own noise limit in
    // place.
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
    // The pre-filter is set up for four microphones only. Switching it off is expressed as a
    // sensitivity of 0, whatever sensitivity the configuration holds.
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
    // The counters share one origin and must restart together with the queues and spans; otherwise
    // timeOfSample() would look up sample numbers of an earlier stream.
    producedSamples = 0;
    inputSamples = 0;
    emittedSamples = 0;
    inputQueue.clear();
    outputQueue.clear();
    inputSpans.clear();
    opened = true;
    return true;
}

// Checks the frame, applies the view, records where the samples lie in the stream and feeds them
// on. A null result is normal while too few samples are queued, so a caller cannot tell it from an
// error except by the log.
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
    // Any size will do: a range's first and last units are cut to the range.
    if (input->nb_samples <= 0) {
        logE(kTag, "process", __LINE__, "AmbisonicHelper input m_nb_samples incorrect! %d", input->nb_samples);
        return nullptr;
    }
    if (input->ch_layout.nb_channels != micChans) {
        logE(kTag, "process", __LINE__, "AmbisonicHelper input channels incorrect! %d", input->ch_layout.nb_channels);
        return nullptr;
    }
    // The view is set before the samples are counted, so a refused rotation leaves the counters
    // and queues as they were. It applies to every library frame completed by this call, including
    // samples left over from the previous input.
    if (!setView(rotation, zoom, "process"))
        return nullptr;
    InputSpan span;
    span.first = inputSamples;
    span.samples = input->nb_samples;
    span.pts = input->pts;
    span.duration = input->pkt_duration;
    inputSpans.push_back(span);
    inputSamples += input->nb_samples;
    if (input->pkt_duration > 0)
        lastDuration = input->pkt_duration;
    if (!consume(reinterpret_cast<const float*>(input->data[0]), input->nb_samples, "process"))
        return nullptr;
    // Whole output units, as many as are ready, while more than that has come out of the
    // library: frames of one size put in after the start give one frame out each.
    const int64_t ready = int64_t(outputQueue.size()) / outChans;
    // Subtracting 1 holds a unit back until at least one further sample is queued. With units of
    // 1024, 1024 ready samples give 0 units, 1025 give 1 and 2049 give 2; what is held back comes
    // out with a later call or in flush().
    const int64_t units = (ready - 1) / m_nb_samples;
    if (units <= 0)
        return nullptr;
    return makeOutputFrame(int(units * m_nb_samples), "process");
}

bool AmbisonicHelper::setView(std::array<float, 3> rotation, int zoom, const char* function)
{
    // Rotation applies to the four-microphone setups only. Ambisonic output takes the angles as
    // the rotation of the sound field, while the stereo rendering takes them as the listener's
    // orientation, with the signs reversed.
    if (micChans == 4) {
        const int code = captureConfig.outputSetup == 3
            ? instance->setOutputRotationDeg(rotation[0], rotation[1], rotation[2])
            : instance->setListeningOrientationDeg(-rotation[0], -rotation[1], -rotation[2]);
        if (code != 0) {
            logE(kTag, function, __LINE__, "Error in IIS_3daCapture_SetOutputRotation(): %s\n",
                AmbisonicCapture::errorCodeToStr(code));
            return false;
        }
    }
    if (zoom == 1 || zoom == -1) {
        const int code = instance->setZoom(1);
        if (code != 0) {
            logE(kTag, function, __LINE__, "Error in IIS_3daCapture_SetZoom(): %s\n",
                AmbisonicCapture::errorCodeToStr(code));
            return false;
        }
    }
    return true;
}

// Cuts the input into library frames and keeps the remainder queued for the next call. With a
// library frame of 256, an input of 1000 samples runs the library 3 times and leaves 232 samples
// waiting. `count` is per channel, so the queue grows by micChans times as many floats.
bool AmbisonicHelper::consume(const float* samples, int count, const char* function)
{
    inputQueue.insert(inputQueue.end(), samples, samples + size_t(micChans) * size_t(count));
    const size_t libraryFrame = size_t(micChans) * size_t(captureConfig.frameSize);
    while (inputQueue.size() >= libraryFrame) {
        std::copy(inputQueue.begin(), inputQueue.begin() + long(libraryFrame), inputBuffer.begin());
        inputQueue.erase(inputQueue.begin(), inputQueue.begin() + long(libraryFrame));
        const int code = instance->process(inputBuffer.data(), outputBuffer.data());
        // Clipping is only a warning and the output is still valid, so these samples are kept like
        // any others.
        if (code == AmbisonicCapture::OutputClipped) {
            logW(kTag, function, __LINE__, "Output ambosonic audio has been clipped!");
        } else if (code != 0) {
            logE(kTag, function, __LINE__, "Error in IIS_3daCapture_Process(): %s\n",
                AmbisonicCapture::errorCodeToStr(code));
            return false;
        }
        for (int i = 0; i < captureConfig.frameSize; ++i) {
            // Counts every library output sample but queues none until the delay has passed. With
            // a delay of 480 and frames of 256, the first frame is dropped whole and the second
            // yields its last 32 samples. From then on, queued sample k belongs to input sample k.
            if (++producedSamples <= delay)
                continue;
            const float* o = &outputBuffer[size_t(i) * size_t(outChans)];
            outputQueue.insert(outputQueue.end(), o, o + outChans);
        }
    }
    return true;
}

// Finds the input frame holding `sample` and interpolates within it. Spans that end before the
// sample are discarded for good, so calls must come with sample numbers that never decrease. With
// a span starting at 1024, lasting 21 ticks for 1024 samples, sample 1500 is 476 samples in and
// gets the span's pts plus 10.
int64_t AmbisonicHelper::timeOfSample(int64_t sample)
{
    // The last span always stays, so that there is still a time to count from when no newer input
    // has arrived.
    while (inputSpans.size() > 1 && inputSpans[1].first <= sample)
        inputSpans.pop_front();
    if (inputSpans.empty())
        return lastPts;
    const InputSpan& span = inputSpans.front();
    const int64_t into = std::max<int64_t>(0, sample - span.first);
    if (span.pts == AV_NOPTS_VALUE)
        return lastPts;
    // Within a frame its duration spreads over its samples; without one the
    // time base is taken to count samples.
    if (span.duration > 0 && span.samples > 0)
        return span.pts + av_rescale(into, span.duration, span.samples);
    return span.pts + into;
}

// Moves `samples` sample frames from the interleaved outputQueue into a new planar frame that the
// caller owns. The queue must hold at least that many, as front() and pop_front() are not checked
// here; both callers derive the number from the queue's length.
AVFrame* AmbisonicHelper::makeOutputFrame(int samples, const char* function)
{
    AVFrame* out = av_frame_alloc();
    if (!out) {
        logE(kTag, function, __LINE__, "get audio buffer failed: %s\n", avErrorText(AVERROR(ENOMEM)).c_str());
        return nullptr;
    }
    out->format = AV_SAMPLE_FMT_FLTP;
    if (outChans == 4) {
        // Four channels in ambisonic order are a complete first order, and the zero mask says that
        // no extra non-ambisonic channels follow.
        out->ch_layout.order = AV_CHANNEL_ORDER_AMBISONIC;
        out->ch_layout.nb_channels = 4;
        out->ch_layout.u.mask = 0;
    } else {
        av_channel_layout_default(&out->ch_layout, outChans);
    }
    out->sample_rate = sampleRate;
    out->nb_samples = samples;
    // Format, channel layout and sample count must be set before this call, since the plane sizes
    // are computed from them.
    const int code = av_frame_get_buffer(out, 0);
    if (code < 0) {
        logE(kTag, function, __LINE__, "get audio buffer failed: %s\n", avErrorText(code).c_str());
        av_frame_free(&out);
        return nullptr;
    }
    // The output lags the library's input by its delay, which is dropped: output sample k is
    // input sample k, and a frame takes the time of its first one.
    out->pts = timeOfSample(emittedSamples);
    // timeOfSample() has just trimmed the spans, so the front one is that of this frame's first
    // sample. Its duration is scaled to the output length: 21 ticks for 1024 samples become 42 for
    // an output of 2048.
    const InputSpan* span = inputSpans.empty() ? nullptr : &inputSpans.front();
    out->pkt_duration
        = span && span->duration > 0 && span->samples > 0 ? av_rescale(samples, span->duration, span->samples) : 0;
    lastPts = out->pts;
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < outChans; ++c) {
            reinterpret_cast<float*>(out->data[c])[i] = outputQueue.front();
            outputQueue.pop_front();
        }
    emittedSamples += samples;
    return out;
}

std::vector<AVFrame*> AmbisonicHelper::flush()
{
    std::vector<AVFrame*> frames;
    if (!opened || m_nb_samples <= 0)
        return frames;
    // Silence pushes the delay and the queued samples out; at most that much is needed.
    const int step = captureConfig.frameSize;
    const std::vector<float> silence(size_t(micChans) * size_t(step), 0.f);
    // Room for the delay plus a partly filled input frame. After 1000 input samples with a delay
    // of 480 and frames of 256, 288 samples have come out and 232 wait; three frames of silence,
    // exactly the bound of 480 / 256 + 2, raise the output to 1056. The bound also ends the loop
    // if the output fails to grow.
    const int64_t bound = int64_t(delay) / step + 2;
    auto queued = [this] { return int64_t(outputQueue.size()) / outChans; };
    for (int64_t i = 0; emittedSamples + queued() < inputSamples && i < bound; ++i) {
        if (!consume(silence.data(), step, "flush"))
            break;
    }
    while (emittedSamples < inputSamples && queued() > 0) {
        // Never takes more than the input still owes, which keeps the padding out of the result.
        // With 1056 queued for 1000 input samples and units of 512, the frames hold 512 and 488
        // samples.
        const int64_t left = std::min(inputSamples - emittedSamples, queued());
        AVFrame* out = makeOutputFrame(int(std::min<int64_t>(left, m_nb_samples)), "flush");
        if (!out)
            break;
        frames.push_back(out);
    }
    if (emittedSamples < inputSamples)
        logE(kTag, "flush", __LINE__, "%lld samples could not be drained", (long long)(inputSamples - emittedSamples));
    // What the silence brought out beyond the input is no sound of the stream.
    outputQueue.clear();
    return frames;
}

// Does nothing when the helper is not open, so the destructor may call it after an explicit
// release. Frames already handed out are not affected.
void AmbisonicHelper::release()
{
    if (!opened)
        return;
    producedSamples = 0;
    inputBuffer.clear();
    outputBuffer.clear();
    inputQueue.clear();
    outputQueue.clear();
    inputSpans.clear();
    instance.reset();
    opened = false;
}

} // namespace ffmpeg
} // namespace velmor
