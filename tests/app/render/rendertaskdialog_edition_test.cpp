// The export queue dialog under the edition this test links: the upload
// buttons exist only in the maker's edition, where the Douyin one shows only
// in simplified Chinese; the style sheet follows the brand.
#include "app/render/rendertaskdialog.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "rendertask_fixtures.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QDesktopServices>
#include <QSettings>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

constexpr int kEdition = VE_TEST_EDITION; // 0 OEM, 1 second brand, 2 maker
// Indexed by kEdition, so the order here must match the numbering above: 2 gives "orvane" in the
// screenshot's name.
const char* const kEditionNames[] = { "dremi360", "quindle", "orvane" };

// QDesktopServices calls the handler by its slot name through the meta-object, hence Q_OBJECT, the
// slot "open" and the .moc include at the end. Qt keeps only a pointer to the handler, so the
// destructor must unregister it.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace

TEST(RenderTaskDialogEdition, UploadButtonsAndStyle)
{
    vetest::SettingsSandbox settings;
    rendertasktest::useEnglish();
    RenderTaskDialog dialog;
    // The two colours exclude each other: edition 1 must have the first and lack the second,
    // editions 0 and 2 the reverse.
    EXPECT_EQ(dialog.styleSheet().contains(QLatin1String("#F56B00")), kEdition == 1);
    EXPECT_EQ(dialog.styleSheet().contains(QLatin1String("#45A4A1")), kEdition != 1);
    // Without upload buttons both getters return null, so these editions stop before the lines
    // that dereference them.
    if (kEdition != 2) {
        EXPECT_EQ(dialog.douyinButton(), nullptr);
        EXPECT_EQ(dialog.deoVRButton(), nullptr);
        return;
    }
    ASSERT_NE(dialog.douyinButton(), nullptr);
    ASSERT_NE(dialog.deoVRButton(), nullptr);
    EXPECT_EQ(dialog.deoVRButton()->getText(), "DEO VR");
    EXPECT_EQ(dialog.deoVRButton()->size(), QSize(78, 28));
    EXPECT_EQ(dialog.douyinButton()->size(), QSize(122, 28));
    dialog.show();
    // isVisible() is true only when the parents are shown too, so visibility is checked after the
    // dialog is up.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(dialog.deoVRButton()->isVisible());
    EXPECT_FALSE(dialog.douyinButton()->isVisible());

    // Switched while the dialog is open: the button has to appear without reopening it.
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_CHINESE);
    EXPECT_TRUE(dialog.douyinButton()->isVisible());
    EXPECT_EQ(dialog.douyinButton()->getText(), QString::fromUtf8("发布全景至抖音"));
    QApplication::processEvents();
    vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_upload_buttons_%1").arg(kEditionNames[kEdition]));

    // The buttons open the configured addresses.
    QSettings().setValue(QStringLiteral("RenderTask/DeoVRUploadUrl"), QStringLiteral("https://upload.example/vr"));
    UrlCatcher catcher;
    QTest::mouseClick(dialog.deoVRButton(), Qt::LeftButton);
    // Clicked while the language is still Chinese, since English hides this button.
    QTest::mouseClick(dialog.douyinButton(), Qt::LeftButton);
    // Qt runs the handler within the openUrl call on this thread, so both addresses are expected
    // without waiting.
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls.at(0), QUrl("https://upload.example/vr"));
    // No address was set for this button above, so only the scheme is compared.
    EXPECT_EQ(catcher.urls.at(1).scheme(), "https");
    // The manager is shared by the whole process: this restores English and also checks that the
    // button hides again.
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_FALSE(dialog.douyinButton()->isVisible());
}

#include "rendertaskdialog_edition_test.moc"
