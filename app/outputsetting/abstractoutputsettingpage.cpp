/*
 * Supplies neutral answers for the options an export page may not offer, so a page overrides those
 * it has controls for. It also holds two static rules on output names, one that builds a default
 * name and one that tests a typed name; both work on their arguments alone.
 */
#include "app/outputsetting/abstractoutputsettingpage.h"

#include "app/project/data/outputinfo.h"

#include <QFileInfo>

AbstractOutputSettingPage::AbstractOutputSettingPage(QWidget* parent)
    : QWidget(parent)
{
}

AbstractOutputSettingPage::~AbstractOutputSettingPage() = default;

int AbstractOutputSettingPage::getBmffFormat() { return OutputInfo::IMAGE_HEIC; }
bool AbstractOutputSettingPage::outputVideo() const { return true; }
int AbstractOutputSettingPage::getBitrate() { return 0; }
int AbstractOutputSettingPage::getBitrateType() { return 0; }
int AbstractOutputSettingPage::getProRes() { return 0; }
bool AbstractOutputSettingPage::useYouTubeMetaData() const { return false; }
bool AbstractOutputSettingPage::useAmbisonics() const { return false; }
bool AbstractOutputSettingPage::useMute() const { return false; }
bool AbstractOutputSettingPage::useGpxFile() const { return false; }
bool AbstractOutputSettingPage::unstitchedPano() { return false; }

QString AbstractOutputSettingPage::getExportName(const QString& sourcePath, bool merged, bool aiDenoise) const
{
    return exportName(sourcePath, merged, aiDenoise);
}

bool AbstractOutputSettingPage::isSafeFileName(const QString& name)
{
    const QString trimmed = name.trimmed();
    // The blank and dot tests use the trimmed text, so " .clip" is refused too, while the loop
    // below checks the name as typed.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('.'))) {
        return false;
    }
    static const QString refused = QStringLiteral("\\/:*?\"<>|");
    for (const QChar c : name) {
        // The format category covers invisible characters such as zero-width joiners and direction
        // marks, which can make a name look different from what it is.
        if (refused.contains(c) || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            return false;
        }
    }
    return true;
}

QString AbstractOutputSettingPage::exportName(const QString& sourcePath, bool merged, bool aiDenoise)
{
    const QFileInfo info(sourcePath);
    // The complete base name ends at the last dot: "a.b.dng", merged and denoised, becomes
    // "a.b_DNG_merged_AIDenoise_Output".
    QString name = info.completeBaseName();
    if (info.suffix().toUpper() == QLatin1String("DNG")) {
        name += QStringLiteral("_DNG");
    }
    if (merged) {
        name += QStringLiteral("_merged");
    }
    if (aiDenoise) {
        name += QStringLiteral("_AIDenoise");
    }
    return name + QStringLiteral("_Output");
}
