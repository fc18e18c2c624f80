#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/qt_utils/regularqfile.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QMap>
#include <QSettings>
#include <QStringList>
#include <QTranslator>
#include <QVector>
#include <QWidget>

#include "base/velog.h"

namespace velmor {

namespace {
const char* kModule = "velmor::VeLanguageManager";
const char* kOrganisation = "Velmor";
const char* kLanguageKey = "LanguageType";
// Font file shipped beside the executable, when there is one.
const char* kFontFile = "/fonts/SourceHanSansCN-Regular.ttf";
// The family the style sheets name; mapped onto the font actually used.
const char* kStyleFontFamily = "PingFang SC";
const char* kFallbackFontFamily = "Noto Sans CJK SC";
const int kFontPixelSize = 13;

struct LanguageRow {
    const char* savedName;
    const char* fileName;
    const char* qtFile;
};
// Indexed by EM_LANGUAGE_TYPE 0..11.
const LanguageRow kLanguages[] = {
    { "Auto", "", "" },
    { "English", "english.lan", "qt_en.qm" },
    { "Chinese", "simplechinese.lan", "qt_zh_CN.qm" },
    { "TraditionalChinese", "traditionalchinese.lan", "qt_zh_TW.qm" },
    { "Japanese", "japanese.lan", "qt_ja.qm" },
    { "Deutsch", "Deutsch.lan", "qt_de.qm" },
    { "Franch", "Franch.lan", "qt_fr.qm" },
    { "Italian", "Italian.lan", "qt_it.qm" },
    { "Spanish", "Spanish.lan", "qt_es.qm" },
    { "Russian", "Russian.lan", "qt_ru.qm" },
    { "Korean", "Korean.lan", "qt_ko.qm" },
    { "Turkish", "Turkish.lan", "qt_tr.qm" },
};
constexpr int kLanguageCount = 12;

// One line of a .lan file, line end included. Returns false for a line that
// holds no entry.
bool parseLine(QByteArray line, QString* key, QString* value)
{
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    // Only the line end that is there: LF, or CR LF.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    const QString text = QString::fromUtf8(line);
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false; // no "=", or an empty key (separator lines)
    *key = text.left(eq);
    *value = text.mid(eq + 1);
    value->replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return true;
}
} // namespace

class VeLanguageManagerPrivate {
public:
    explicit VeLanguageManagerPrivate(VeLanguageManager* owner)
        : q(owner)
    {
        for (int i = 0; i < kLanguageCount; ++i)
            savedNames.insert(i, QString::fromLatin1(kLanguages[i].savedName));
    }

    bool loadLanguageFile(int type);
    void loadQtTranslation(int type);
    void applyFont();
    void saveChoice();

    VeLanguageManager* q;
    int currentLanguage = VeLanguageManager::EM_LANGUAGE_NONE;
    QMap<QString, QString> texts;
    QVector<LanguageListen*> listeners;
    QTranslator translator;
    QMap<int, QString> savedNames;
    QString project;
    QString languagePath;
    QString fontFamily;
    bool translatorInstalled = false;
    bool systemLocalePinned = false;
    QLocale pinnedLocale;
    QStringList pinnedUiLanguages;
};

bool VeLanguageManagerPrivate::loadLanguageFile(int type)
{
    if (type < 1 || type >= kLanguageCount)
        return false;
    const QString path = languagePath + QString::fromLatin1(kLanguages[type].fileName);
    QFile file;
    // Only a regular file, checked as opened: a named pipe's open would wait for good.
    std::string why;
    if (!openRegularQFile(file, path, &why)) {
        logI(kModule, "loadLanguageFile", __LINE__, "open language file failed: %s (%s)", qUtf8Printable(path),
            why.c_str());
        return false;
    }
    if (file.size() > VeLanguageManager::kMaxFileBytes) {
        logI(kModule, "loadLanguageFile", __LINE__, "open language file failed: %s is %lld bytes, more than %lld",
            qUtf8Printable(path), static_cast<long long>(file.size()),
            static_cast<long long>(VeLanguageManager::kMaxFileBytes));
        return false;
    }
    logI(kModule, "loadLanguageFile", __LINE__, "open Language %s sucess", qUtf8Printable(path));

    // Read in bounded pieces so that a file without line ends never becomes
    // one huge line in memory.
    QByteArray line;
    bool skipping = false;
    bool first = true;
    int lineNumber = 0;
    auto finishLine = [&]() {
        ++lineNumber;
        if (first && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3); // a byte-order mark is not part of the first key
        first = false;
        QString key;
        QString value;
        if (!skipping && parseLine(line, &key, &value))
            texts.insert(key, value);
        line.clear();
        skipping = false;
    };
    char buffer[4096];
    while (!file.atEnd()) {
        const qint64 n = file.readLine(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        if (!skipping) {
            if (line.size() + n > VeLanguageManager::kMaxLineBytes) {
                logW(kModule, "loadLanguageFile", __LINE__, "%s: line %d longer than %lld bytes skipped",
                    qUtf8Printable(path), lineNumber + 1, static_cast<long long>(VeLanguageManager::kMaxLineBytes));
                skipping = true;
                line.clear();
            } else {
                line.append(buffer, static_cast<int>(n));
            }
        }
        if (buffer[n - 1] == '\n')
            finishLine();
    }
    if (!line.isEmpty() || skipping)
        finishLine();

    currentLanguage = type;
    applyFont();
    return true;
}

void VeLanguageManagerPrivate::applyFont()
{
    QFontDatabase::removeApplicationFont(0);
    const QString fontPath = QCoreApplication::applicationDirPath() + QString::fromLatin1(kFontFile);
    QString family = QString::fromLatin1(kFallbackFontFamily);
    if (QFileInfo::exists(fontPath)) {
        const int id = QFontDatabase::addApplicationFont(fontPath);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            family = families.first();
    }
    // Style sheets name the family of the original look; it resolves to the
    // font used here.
    QFont::insertSubstitution(QString::fromLatin1(kStyleFontFamily), family);
    fontFamily = family;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QFont font(family);
    font.setPixelSize(kFontPixelSize);
    QApplication::setFont(font);
    const auto widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets)
        widget->setFont(font);
}

void VeLanguageManagerPrivate::loadQtTranslation(int type)
{
    if (translatorInstalled) {
        QCoreApplication::removeTranslator(&translator);
        translatorInstalled = false;
    }
    const QString name = QString::fromLatin1(kLanguages[type].qtFile);
    const QString besideExecutable = QCoreApplication::applicationDirPath() + QStringLiteral("/translations/") + name;
    QString loaded;
    if (translator.load(besideExecutable)) {
        loaded = besideExecutable;
    } else {
        const QString system = QLibraryInfo::location(QLibraryInfo::TranslationsPath) + QLatin1Char('/') + name;
        if (translator.load(system))
            loaded = system;
    }
    if (loaded.isEmpty()) {
        logI(kModule, "switchLanguage", __LINE__, "load language fail, %s", qUtf8Printable(besideExecutable));
        return;
    }
    translatorInstalled = QCoreApplication::installTranslator(&translator);
}

void VeLanguageManagerPrivate::saveChoice()
{
    QSettings settings(QString::fromLatin1(kOrganisation), project);
    settings.setValue(QString::fromLatin1(kLanguageKey), savedNames.value(currentLanguage));
}

VeLanguageManager* VeLanguageManager::instance()
{
    static VeLanguageManager manager;
    return &manager;
}

VeLanguageManager::VeLanguageManager(QObject* parent)
    : QObject(parent)
    , d(std::make_shared<VeLanguageManagerPrivate>(this))
{
}

VeLanguageManager::~VeLanguageManager()
{
    if (d->translatorInstalled && QCoreApplication::instance())
        QCoreApplication::removeTranslator(&d->translator);
}

void VeLanguageManager::setProject(const QString& project)
{
    d->project = project;
}

void VeLanguageManager::setLanguagePath(const QString& path)
{
    d->languagePath = path;
}

void VeLanguageManager::initLanguage()
{
    QSettings settings(QString::fromLatin1(kOrganisation), d->project);
    const QString saved = settings.value(QString::fromLatin1(kLanguageKey), QStringLiteral("Auto")).toString();
    int type = EM_LANGUAGE_AUTO;
    for (int i = 1; i < kLanguageCount; ++i) {
        if (d->savedNames.value(i) == saved) {
            type = i;
            break;
        }
    }
    if (type == EM_LANGUAGE_AUTO)
        type = systemLanguage();
    switchLanguage(static_cast<EM_LANGUAGE_TYPE>(type));
}

void VeLanguageManager::switchLanguage(EM_LANGUAGE_TYPE type)
{
    int wanted = type;
    if (wanted == EM_LANGUAGE_AUTO)
        wanted = systemLanguage();
    if (wanted == EM_LANGUAGE_NONE || wanted == d->currentLanguage)
        return;
    if (!d->loadLanguageFile(wanted))
        return;

    // A copy: listeners that register or unregister during the round do not
    // change it, except that one unregistered before its turn (usually being
    // destroyed) is not called.
    const QVector<LanguageListen*> round = d->listeners;
    for (LanguageListen* listener : round) {
        if (listener && d->listeners.contains(listener))
            listener->onLanguageChange();
    }
    d->loadQtTranslation(wanted);
    d->saveChoice();
}

int VeLanguageManager::getCurLanguage() const
{
    return d->currentLanguage;
}

QString VeLanguageManager::getValue(const QString& key) const
{
    const auto it = d->texts.constFind(key);
    return it == d->texts.constEnd() ? key : it.value();
}

QString VeLanguageManager::getFontFamily()
{
    return d->fontFamily;
}

void VeLanguageManager::registLanguageListen(LanguageListen* listener)
{
    if (!d->listeners.contains(listener))
        d->listeners.append(listener);
}

void VeLanguageManager::unregistLanguageListen(LanguageListen* listener)
{
    d->listeners.removeAll(listener);
}

QString VeLanguageManager::savedName(int type)
{
    if (type < 0 || type >= kLanguageCount)
        return QString();
    return QString::fromLatin1(kLanguages[type].savedName);
}

QString VeLanguageManager::languageFileName(int type)
{
    if (type < 1 || type >= kLanguageCount)
        return QString();
    return QString::fromLatin1(kLanguages[type].fileName);
}

QString VeLanguageManager::qtTranslationFileName(int type)
{
    if (type < 1 || type >= kLanguageCount)
        return QString();
    return QString::fromLatin1(kLanguages[type].qtFile);
}

int VeLanguageManager::languageOfLocale(const QLocale& systemLocale, const QStringList& uiLanguages)
{
    if (systemLocale.language() == QLocale::Chinese
        && (systemLocale.country() == QLocale::HongKong || systemLocale.country() == QLocale::Macau
            || systemLocale.country() == QLocale::Taiwan))
        return EM_LANGUAGE_TRADITIONAL_CHINESE;
    const QLocale first = uiLanguages.isEmpty() ? systemLocale : QLocale(uiLanguages.first());
    switch (first.language()) {
    case QLocale::Chinese:
        return EM_LANGUAGE_CHINESE;
    case QLocale::French:
        return EM_LANGUAGE_FRENCH;
    case QLocale::German:
        return EM_LANGUAGE_GERMAN;
    case QLocale::Italian:
        return EM_LANGUAGE_ITALIAN;
    case QLocale::Japanese:
        return EM_LANGUAGE_JAPANESE;
    case QLocale::Korean:
        return EM_LANGUAGE_KOREAN;
    case QLocale::Russian:
        return EM_LANGUAGE_RUSSIAN;
    case QLocale::Spanish:
        return EM_LANGUAGE_SPANISH;
    case QLocale::Turkish:
        return EM_LANGUAGE_TURKISH;
    default:
        return EM_LANGUAGE_ENGLISH;
    }
}

void VeLanguageManager::setSystemLocale(const QLocale& locale, const QStringList& uiLanguages)
{
    d->systemLocalePinned = true;
    d->pinnedLocale = locale;
    d->pinnedUiLanguages = uiLanguages;
}

int VeLanguageManager::systemLanguage() const
{
    if (d->systemLocalePinned)
        return languageOfLocale(d->pinnedLocale, d->pinnedUiLanguages);
    const QLocale system = QLocale::system();
    return languageOfLocale(system, system.uiLanguages());
}

} // namespace velmor
