// The three sync dialogs driven through their boxes and paste button against
// the configuration store, with their check states in sandboxed user settings.
#include "panel_fixture.h"

#include "app/setting/syncdialog/orvaneparamsyncdialog.h"
#include "app/setting/syncdialog/orvanezelkoparamsyncdialog.h"
#include "app/setting/syncdialog/quindleparamsyncdialog.h"
#include "support/log_capture.h"
#include "support/widgetkit/widgetkit_fixtures.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

using paneltest::ItemSpec;

namespace {

struct StoreKey {
    const char* application;
    const char* key;
};
const StoreKey k360Store { "OrvaneStudio", "Orvane_Render_Param" };
const StoreKey kStereoStore { "OrvaneStudio", "Orvane_ZELKO_Render_Param" };
const StoreKey kQuindleStore { "QuindleStudio", "Quindle_Render_Param" };

QJsonObject storedParam(const StoreKey& at)
{
    QSettings settings(QStringLiteral("Velmor"), QString::fromLatin1(at.application));
    return settings.value(QString::fromLatin1(at.key)).toJsonObject().value(QStringLiteral("param")).toObject();
}

void storeRaw(const StoreKey& at, const QVariant& value)
{
    QSettings settings(QStringLiteral("Velmor"), QString::fromLatin1(at.application));
    settings.setValue(QString::fromLatin1(at.key), value);
}

// A click on the box's indicator (the middle of a wide box may lie beyond its text).
void clickBox(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

void clearStores()
{
    for (const char* application : { "OrvaneStudio", "QuindleStudio" }) {
        QSettings settings(QStringLiteral("Velmor"), QString::fromLatin1(application));
        settings.clear();
    }
}

} // namespace

class ParamSyncDialogTest : public paneltest::PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        clearStores();
    }

    void select(QList<int> indexes) { DataManager::instance()->setSelectedIndex(indexes); }

    static RenderConfig at(int index) { return DataManager::instance()->getRenderConfigByIndex(index); }
    static void put(int index, const RenderConfig& config)
    {
        DataManager::instance()->updateRenderConfig(config, index, false);
    }

    // A 360 video with gyroscope data in the panorama view, in the log profile.
    int add360(SourceInfo::OrvaneMedia kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_360)
    {
        ItemSpec spec;
        spec.kind = kind;
        const int index = addItem(spec);
        RenderConfig c = at(index);
        c.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
        c.source_info.video_fps = 25.0;
        put(index, c);
        return index;
    }
};

TEST_F(ParamSyncDialogTest, FirstOpeningChecksEveryShownItemAndPasteStoresEveryKey)
{
    struct Case {
        const char* name;
        std::function<AbstractParamSyncDialog*()> make;
        StoreKey store;
        QStringList keys;
    } cases[] = {
        { "360", [] { return new OrvaneParamSyncDialog; }, k360Store,
            { "stitchMode", "colorspace", "lut", "stabilization", "defringe", "colorCorrection", "stitchEnhancement",
                "gravity", "vigentting", "fps", "ratio", "adjustment", "noiseReductionLevel", "windNoiseReduction" } },
        { "stereo", [] { return new OrvaneZelkoParamSyncDialog; }, kStereoStore,
            { "mode", "stabilization", "colorCorrection", "vignetting", "convergence", "translation" } },
        { "second brand", [] { return new QuindleParamSyncDialog; }, kQuindleStore,
            { "mode", "stabilization", "mask", "defringe", "colorCorrection", "opticalFlow", "gravityCorrection", "fps",
                "ratio", "adjustment" } },
    };
    add360();
    for (const Case& c : cases) {
        std::unique_ptr<AbstractParamSyncDialog> dialog(c.make());
        dialog->enterPage(-1);
        const QList<QCheckBox*> boxes = dialog->findChildren<QCheckBox*>();
        ASSERT_EQ(boxes.size(), c.keys.size()) << c.name;
        for (QCheckBox* box : boxes) {
            EXPECT_TRUE(box->isChecked()) << c.name << " " << box->objectName().toStdString();
        }
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pasteBtn")), Qt::LeftButton);
        const QJsonObject param = storedParam(c.store);
        EXPECT_EQ(param.size(), c.keys.size()) << c.name;
        for (const QString& key : c.keys) {
            EXPECT_TRUE(param.value(key).isBool() && param.value(key).toBool()) << c.name << " " << key.toStdString();
        }
    }
}

TEST_F(ParamSyncDialogTest, StatesComeBackFromTheSettingsAndOtherMembersAreKept)
{
    QJsonObject outer;
    outer.insert(QStringLiteral("version"), 3);
    outer.insert(QStringLiteral("param"),
        QJsonObject { { "defringe", false }, { "colorspace", false }, { "lut", false }, { "fps", "no" },
            { "windNoiseReduction", false }, { "someOtherKey", true } });
    storeRaw(k360Store, QVariant(outer));
    add360();

    OrvaneParamSyncDialog dialog;
    dialog.enterPage(-1);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(dialog.stitchCheckBox(OrvaneParamSyncDialog::Defringe)->isChecked());
    EXPECT_FALSE(dialog.stitchCheckBox(OrvaneParamSyncDialog::ColorSpace)->isChecked());
    EXPECT_FALSE(dialog.stitchCheckBox(OrvaneParamSyncDialog::Lut)->isChecked());
    EXPECT_TRUE(dialog.stitchCheckBox(OrvaneParamSyncDialog::Fps)->isChecked()) << "a non-boolean is ignored";
    EXPECT_FALSE(dialog.audioCheckBox(OrvaneParamSyncDialog::WindNoiseReduction)->isChecked());

    // Boxes keep their state between openings unless a stored state replaces it.
    clickBox(dialog.stitchCheckBox(OrvaneParamSyncDialog::Adjustment));
    dialog.enterPage(-1);
    EXPECT_FALSE(dialog.stitchCheckBox(OrvaneParamSyncDialog::Adjustment)->isChecked());

    QTest::mouseClick(dialog.pasteButton(), Qt::LeftButton);
    QSettings settings(QStringLiteral("Velmor"), QStringLiteral("OrvaneStudio"));
    const QJsonObject written = settings.value(QStringLiteral("Orvane_Render_Param")).toJsonObject();
    EXPECT_EQ(written.value(QStringLiteral("version")).toInt(), 3);
    const QJsonObject param = written.value(QStringLiteral("param")).toObject();
    EXPECT_TRUE(param.value(QStringLiteral("someOtherKey")).toBool());
    EXPECT_FALSE(param.value(QStringLiteral("adjustment")).toBool());
    EXPECT_TRUE(param.value(QStringLiteral("fps")).toBool());
    EXPECT_EQ(param.size(), 15);

    // A fresh dialog (a new program start) reads every one of them back.
    OrvaneParamSyncDialog again;
    again.enterPage(-1);
    EXPECT_FALSE(again.stitchCheckBox(OrvaneParamSyncDialog::Adjustment)->isChecked());
    EXPECT_FALSE(again.stitchCheckBox(OrvaneParamSyncDialog::ColorSpace)->isChecked());
    EXPECT_FALSE(again.stitchCheckBox(OrvaneParamSyncDialog::Lut)->isChecked());
}

TEST_F(ParamSyncDialogTest, UnusableStoredStatesAreIgnoredWithALogLine)
{
    add360();
    for (const QVariant& value : { QVariant(QStringLiteral("{\"param\":{\"defringe\":false}}")), QVariant(42),
             QVariant(QJsonObject { { "param", "defringe" } }) }) {
        storeRaw(kQuindleStore, value);
        LoggerCapture log;
        QuindleParamSyncDialog dialog;
        dialog.enterPage(-1);
        EXPECT_TRUE(dialog.checkBox(QuindleParamSyncDialog::Defringe)->isChecked());
        EXPECT_TRUE(log.saw("ignored"));
        // Paste replaces the unusable value with a proper object.
        QTest::mouseClick(dialog.pasteButton(), Qt::LeftButton);
        EXPECT_EQ(storedParam(kQuindleStore).size(), 10);
    }
}

TEST_F(ParamSyncDialogTest, PasteCopiesCheckedShownGroupsToEveryOtherSelectedItemWithASaveEach)
{
    const int source = add360();
    const int a = add360();
    const int b = add360(SourceInfo::ORVANE_MEDIA_TARVO_MAX_SINGLE);
    const int unselected = add360();
    RenderConfig s = at(source);
    s.defringe_on = true;
    s.color_correction_on = true;
    s.noise_reduction_level = 2;
    s.stab_mode = 2;
    s.gravity_correction = false;
    s.cur_LUT = QStringLiteral("teal.cube");
    s.lut_files = QStringList { QStringLiteral("teal.cube") };
    put(source, s);
    select({ a, source, b });
    // The current item is the last one added; the source is the copied item.
    OrvaneParamSyncDialog dialog;
    ParamSyncCondition condition;
    condition.anySingleLens = true;
    dialog.setSyncCondition(condition);
    dialog.enterPage(source);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(dialog.stitchCheckBox(OrvaneParamSyncDialog::ColorCorrection)->isHidden());
    clickBox(dialog.stitchCheckBox(OrvaneParamSyncDialog::Defringe));
    ASSERT_FALSE(dialog.stitchCheckBox(OrvaneParamSyncDialog::Defringe)->isChecked());

    const int before = saves();
    QTest::mouseClick(dialog.pasteButton(), Qt::LeftButton);
    EXPECT_EQ(saves() - before, 2);
    for (int target : { a, b }) {
        const RenderConfig t = at(target);
        EXPECT_FALSE(t.defringe_on) << "unchecked";
        EXPECT_FALSE(t.color_correction_on) << "hidden, though checked";
        EXPECT_EQ(t.noise_reduction_level, 2);
        EXPECT_EQ(t.cur_LUT, QStringLiteral("teal.cube"));
        EXPECT_EQ(t.lut_files, s.lut_files);
    }
    EXPECT_EQ(at(a).stab_mode, 2);
    EXPECT_FALSE(at(a).gravity_correction);
    EXPECT_EQ(at(b).stab_mode, 0) << "view lock is not copied to single-lens media";
    EXPECT_TRUE(at(b).gravity_correction);
    EXPECT_EQ(at(unselected).noise_reduction_level, 0);
    EXPECT_EQ(at(source).noise_reduction_level, 2);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(ParamSyncDialogTest, ASelectionOfOnlyTheSourceWritesNothing)
{
    const int only = add360();
    select({ only });
    OrvaneZelkoParamSyncDialog dialog;
    dialog.enterPage(-1);
    const int before = saves();
    QTest::mouseClick(dialog.pasteButton(), Qt::LeftButton);
    EXPECT_EQ(saves(), before);
}

TEST_F(ParamSyncDialogTest, FrameRateOwnRateAndViewsReachTheTargets)
{
    const int source = add360();
    const int single = add360(SourceInfo::ORVANE_MEDIA_TARVO_MAX_SINGLE);
    const int reframed = add360();
    RenderConfig s = at(source);
    s.em_videoType = 0;
    s.fps = 60.0;
    s.mainview_params_equi.pitch = 12.0f;
    put(source, s);
    RenderConfig t = at(single);
    t.source_info.video_fps = 24.0;
    t.fps = 50.0;
    t.em_videoType = 8;
    put(single, t);
    RenderConfig r = at(reframed);
    r.proj_mode = 2;
    r.keyframes.resize(1);
    r.mainview_params_reframe.fov = 99.0f;
    put(reframed, r);
    select({ source, single, reframed });

    OrvaneParamSyncDialog dialog;
    dialog.enterPage(source);
    QTest::mouseClick(dialog.pasteButton(), Qt::LeftButton);
    EXPECT_EQ(at(single).em_videoType, 0);
    EXPECT_DOUBLE_EQ(at(single).fps, 24.0);
    EXPECT_DOUBLE_EQ(at(reframed).fps, 25.0);
    EXPECT_EQ(at(single).proj_mode, 3);
    EXPECT_FLOAT_EQ(at(single).aspect_ratio, 1.0f);
    EXPECT_EQ(at(single).dst_height, 1920);
    EXPECT_FLOAT_EQ(at(reframed).mainview_params_equi.pitch, 12.0f);
    EXPECT_FLOAT_EQ(at(reframed).mainview_params_reframe.fov, 99.0f) << "it had key frames in its reframed view";
    EXPECT_FLOAT_EQ(at(reframed).aspect_ratio, 2.0f);
}

TEST_F(ParamSyncDialogTest, AudioSectionFollowsFourChannelAudioAndSetsTheHeight)
{
    add360();
    OrvaneParamSyncDialog dialog;
    ParamSyncCondition condition;
    dialog.setSyncCondition(condition);
    dialog.enterPage(-1);
    EXPECT_EQ(dialog.height(), 522);
    EXPECT_FALSE(dialog.audioWidget()->isHidden());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(vetest::saveScreenshot(&dialog, QStringLiteral("paramsync_360_dialog")).isEmpty());
    dialog.hide();

    condition.allFourChannelAudio = false;
    dialog.setSyncCondition(condition);
    dialog.enterPage(-1);
    EXPECT_EQ(dialog.height(), 444);
    EXPECT_TRUE(dialog.audioWidget()->isHidden());
    EXPECT_TRUE(dialog.audioCheckBox(OrvaneParamSyncDialog::NoiseReductionLevel)->isHidden());
}

TEST_F(ParamSyncDialogTest, ItemsShownBySourceAndCondition)
{
    // A stitched, Tarvo Max log-profile photo as the source.
    ItemSpec photo;
    photo.type = SourceInfo::MEDIA_TYPE_IMAGE;
    photo.file = QStringLiteral("/media/IMG_0001.jpg");
    const int index = addItem(photo);
    RenderConfig c = at(index);
    c.proj_mode = 3;
    c.output_color_space = 1;
    put(index, c);

    OrvaneParamSyncDialog dialog;
    ParamSyncCondition condition;
    condition.othersInLog = false;
    condition.allLensShading = false;
    dialog.setSyncCondition(condition);
    dialog.enterPage(-1);
    auto shown = [&](int id) { return !dialog.stitchCheckBox(id)->isHidden(); };
    EXPECT_TRUE(shown(OrvaneParamSyncDialog::StitchMode));
    EXPECT_FALSE(shown(OrvaneParamSyncDialog::ColorSpace)) << "log source, others not in log";
    EXPECT_FALSE(shown(OrvaneParamSyncDialog::Lut));
    EXPECT_FALSE(shown(OrvaneParamSyncDialog::Stabilization)) << "a photo";
    EXPECT_TRUE(shown(OrvaneParamSyncDialog::Gravity));
    EXPECT_FALSE(shown(OrvaneParamSyncDialog::Vignetting));
    EXPECT_FALSE(shown(OrvaneParamSyncDialog::Fps));
    EXPECT_FALSE(shown(OrvaneParamSyncDialog::Ratio)) << "panorama view";

    condition.anyStitched = true;
    dialog.setSyncCondition(condition);
    dialog.enterPage(-1);
    for (int id : { 0, 3, 5, 6, 7 }) {
        EXPECT_FALSE(shown(id)) << id;
    }
    EXPECT_TRUE(shown(OrvaneParamSyncDialog::Defringe));
    EXPECT_TRUE(shown(OrvaneParamSyncDialog::Adjustment));
}

TEST_F(ParamSyncDialogTest, StereoDialogCopiesItsSixGroups)
{
    ItemSpec stereo;
    stereo.kind = SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    stereo.camera = velmor::ORVANE_TYPE_ZELKO;
    const int source = addItem(stereo);
    const int target = addItem(stereo);
    RenderConfig s = at(source);
    s.stereo_mode = RenderConfig::STEREO_MODE_PARALLEL_VIEW;
    s.parallax_adjust = 17;
    s.parallel_eye_translation = -4;
    s.lsc_mode = 2;
    s.stab_mode = 1;
    s.source_info.metadata->needLensShading = 1;
    put(source, s);
    select({ source, target });

    OrvaneZelkoParamSyncDialog dialog;
    dialog.enterPage(source);
    for (int id = 0; id < 6; ++id) {
        EXPECT_FALSE(dialog.checkBox(id)->isHidden()) << id;
    }
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.size(), QSize(620, 258));
    EXPECT_FALSE(vetest::saveScreenshot(&dialog, QStringLiteral("paramsync_stereo_dialog")).isEmpty());
    QTest::mouseClick(dialog.pasteButton(), Qt::LeftButton);
    const RenderConfig t = at(target);
    EXPECT_EQ(t.stereo_mode, RenderConfig::STEREO_MODE_PARALLEL_VIEW);
    EXPECT_EQ(t.parallax_adjust, 17);
    EXPECT_EQ(t.parallel_eye_translation, -4);
    EXPECT_EQ(t.lsc_mode, 2);
    EXPECT_EQ(t.stab_mode, 1);

    // A mono source hides convergence and shift; a time-lapse hides stabilisation.
    s.stereo_mode = RenderConfig::STEREO_MODE_MONO;
    s.source_info.is_timelapse = true;
    put(source, s);
    dialog.enterPage(source);
    EXPECT_TRUE(dialog.checkBox(OrvaneZelkoParamSyncDialog::Convergence)->isHidden());
    EXPECT_TRUE(dialog.checkBox(OrvaneZelkoParamSyncDialog::Translation)->isHidden());
    EXPECT_TRUE(dialog.checkBox(OrvaneZelkoParamSyncDialog::Stabilization)->isHidden());
}

TEST_F(ParamSyncDialogTest, SecondBrandDialogByKind)
{
    ItemSpec vr;
    vr.kind = SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;
    vr.camera = velmor::ORVANE_TYPE_QUINDLE;
    ItemSpec pano = vr;
    pano.kind = SourceInfo::ORVANE_MEDIA_QUINDLE_360;
    const int source = addItem(vr);
    const int vrTarget = addItem(vr);
    const int panoTarget = addItem(pano);
    RenderConfig s = at(source);
    s.stereo_mode = 2;
    s.use_mask = true;
    s.aspect_ratio = 2.0f;
    s.stab_mode = 2;
    s.dst_width = 3000;
    put(source, s);
    select({ source, vrTarget, panoTarget });

    QuindleParamSyncDialog dialog;
    dialog.enterPage(source);
    auto shown = [&](int id) { return !dialog.checkBox(id)->isHidden(); };
    EXPECT_TRUE(shown(QuindleParamSyncDialog::Mode));
    EXPECT_TRUE(shown(QuindleParamSyncDialog::Mask));
    EXPECT_FALSE(shown(QuindleParamSyncDialog::OpticalFlow));
    EXPECT_TRUE(shown(QuindleParamSyncDialog::Ratio));
    EXPECT_FALSE(shown(QuindleParamSyncDialog::Adjustment));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.size(), QSize(620, 362));
    EXPECT_FALSE(vetest::saveScreenshot(&dialog, QStringLiteral("paramsync_second_brand_dialog")).isEmpty());
    QTest::mouseClick(dialog.pasteButton(), Qt::LeftButton);

    EXPECT_TRUE(at(vrTarget).use_mask);
    EXPECT_EQ(at(vrTarget).stab_mode, 0) << "view lock does not reach VR180 targets";
    EXPECT_EQ(at(vrTarget).dst_width, 3000) << "both show both eyes";
    EXPECT_EQ(at(panoTarget).stab_mode, 2);
    EXPECT_NE(at(panoTarget).dst_width, 3000) << "a 360 target of a VR180 source";
}

TEST(ParamSyncText, WrapsOnlyWhatIsTooWide)
{
    QLabel widget;
    const QFontMetrics metrics(widget.font());
    QString out = QStringLiteral("stale");
    AbstractParamSyncDialog::changeText(nullptr, QStringLiteral("abc"), out, 100);
    EXPECT_TRUE(out.isEmpty());
    AbstractParamSyncDialog::changeText(&widget, QStringLiteral("abc"), out, 0);
    EXPECT_TRUE(out.isEmpty());
    AbstractParamSyncDialog::changeText(&widget, QString(), out, 100);
    EXPECT_TRUE(out.isEmpty());

    const QString text = QStringLiteral("Lens Color Aberration Correction");
    AbstractParamSyncDialog::changeText(&widget, text, out, metrics.horizontalAdvance(text) + 2);
    EXPECT_EQ(out, text);

    const int budget = 168;
    AbstractParamSyncDialog::changeText(&widget, text + text, out, budget);
    EXPECT_TRUE(out.contains(QLatin1Char('\n')));
    EXPECT_EQ(QString(out).remove(QLatin1Char('\n')), text + text);
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        EXPECT_LE(metrics.horizontalAdvance(line), budget - 5) << line.toStdString();
    }

    // A first character wider than the limit keeps the whole text on one line.
    const QString wide = QStringLiteral("WWWW");
    EXPECT_EQ(AbstractParamSyncDialog::processingText(metrics, wide, metrics.horizontalAdvance(QLatin1Char('W')) + 4),
        wide);
}
