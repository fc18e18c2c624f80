#pragma once
// The contract between one export page and the task builder: the builder
// asks the page through these operations and never looks at its widgets.
// Values are those of OutputInfo (image formats, video codecs, bit-rate
// types, ProRes flavours).

#include <QString>
#include <QWidget>

class AbstractOutputSettingPage : public QWidget {
    Q_OBJECT
public:
    explicit AbstractOutputSettingPage(QWidget* parent = nullptr);
    ~AbstractOutputSettingPage() override;

    // Restores the controls for the current selection.
    virtual void resetUi() = 0;
    // Whether the page's entries may be used.
    virtual bool checkInput() = 0;
    virtual bool isOnlySupportCpu() = 0;
    virtual bool useOriginResolution() = 0;
    virtual int getResolutionWidth() = 0;
    virtual int getResolutionHeight() = 0;
    // Video codec, or image format of a sequence or a non-RAW still.
    virtual int getFormat() = 0;
    // Image format of a RAW still.
    virtual int getDngFormat() = 0;
    // Image format of a HEIC, AVIF or JPEG XL still.
    virtual int getBmffFormat();
    virtual bool outputVideo() const;
    virtual int getBitrate();
    virtual int getBitrateType();
    virtual int getProRes();
    virtual bool useYouTubeMetaData() const;
    virtual bool useAmbisonics() const;
    virtual bool useMute() const;
    virtual bool useGpxFile() const;
    virtual bool fileNameDefault() = 0;
    virtual QString getfileName() = 0;
    // The default output name of a source, without folder and suffix:
    // base name, "_DNG" for a DNG, "_merged", "_AIDenoise", then "_Output".
    virtual QString getExportName(const QString& sourcePath, bool merged, bool aiDenoise) const;
    virtual bool exportPathDefault() = 0;
    virtual QString getExportPath() = 0;
    virtual bool unstitchedPano();

    // The naming rule of getExportName, usable without a page.
    static QString exportName(const QString& sourcePath, bool merged, bool aiDenoise);
    // Whether a typed file name stays a plain name inside the chosen folder:
    // not blank, no path separators or characters the file systems refuse,
    // no control characters, not starting with a dot.
    static bool isSafeFileName(const QString& name);
};
