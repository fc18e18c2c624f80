// The usage-counter record of one run: header, machine details, page stays,
// global counts and, per imported media item, its import and export event
// lists. Every value is text; event lists are "yyyy-MM-dd hh:mm:ss" stamps
// joined by ",". Each field is named after its JSON key; the key lists below
// drive both the fields and the file format.
#pragma once

#include <QString>
#include <QVector>

#define VE_BURIED_HEADER(X) X(mac) X(platform) X(software) X(version)

#define VE_BURIED_DETAIL(X)                                                                                            \
    X(Mac_Address)                                                                                                     \
    X(OS)                                                                                                              \
    X(Version) X(CPU) X(RAM) X(GPU_VideoMemorry) X(Mac_Display_Resolution)                                             \
        X(Display_Resolution_Select_, "Display_Resolution(Select)") X(Display_orientation)                             \
            X(Change_the_size_Select_, "Change_the_size(Select)") X(Country) X(Software_Start_time)                    \
                X(Software_Close_time)

#define VE_BURIED_PAGE(X) X(Editor_Page_Stay) X(Render_Parameter_Page_Stay) X(Render_Task_Page_Stay) X(Software_Stay)

#define VE_BURIED_GLOBAL(X)                                                                                            \
    X(Launch_First_True_Click)                                                                                         \
    X(EditorPage_Loading_Success_Click)                                                                                \
    X(Software_Close_Click) X(Menu_OfficialWebsite_Click) X(Menu_Update_Click) X(Menu_Feedback_Click)                  \
        X(Menu_FAQ_Click)

#define VE_BURIED_IMPORT(X)                                                                                            \
    X(Import_Source_BitDepth_8Bit_Click)                                                                               \
    X(Import_Source_BitDepth_10Bit_Click)                                                                              \
    X(Import_Source_BitDepth_16Bit_Click) X(Import_Source_Mode_Equi_Click) X(Import_Source_Mode_Unstitch_Click)        \
        X(ImportMode_ICON_Click) X(ImportMode_Button_Click) X(ImportMode_Drag_Click) X(ImportBar_Delete_Click)         \
            X(Adjust_ViewParameter_Mode_Drag_Click) X(Adjust_ViewParameter_Mode_Bar_Click)                             \
                X(Edit_ColorCorrection_Check_Click) X(Edit_ColorCorrection_Uncheck_Click)                              \
                    X(Edit_SuperSteady_Mode_Off_Click) X(Edit_SuperSteady_Mode_FullViewLocked_Click)                   \
                        X(Edit_SuperSteady_Mode_FreeView_Click) X(Edit_SuperSteady_Mode_HorizontalFollow_Click)        \
                            X(Edit_Stitch_Mode_Normal_Click) X(Edit_Stitch_Mode_Dive_Click)                            \
                                X(Edit_Stitch_Mode_Lens_Protectors_Click) X(Edit_Defringe_Check_Click)                 \
                                    X(Edit_Defringe_Uncheck_Click) X(Edit_Opticalflow_Check_Click)                     \
                                        X(Edit_Opticalflow_Uncheck_Click) X(Edit_GravityCorrection_Check_Click)        \
                                            X(Edit_GravityCorrection_Uncheck_Click) X(KeyFrame_Drag_Click)

#define VE_BURIED_EXPORT(X)                                                                                            \
    X(Export_SuperSteady_Off_Click)                                                                                    \
    X(Export_SuperSteady_FullViewLocked_Click)                                                                         \
    X(Export_SuperSteady_FreeView_Click) X(Export_SuperSteady_HorizontalFollow_Click)                                  \
        X(Export_SuperSteady_OpticalFlow_Check_Click) X(Export_SuperSteady_OpticalFlow_unCheck_Click)                  \
            X(Export_ColorCorrection_Check_Click) X(Export_ColorCorrection_Uncheck_Click)                              \
                X(Export_Defringe_Check_Click) X(Export_Defringe_Uncheck_Click)                                        \
                    X(Export_GravityCorrection_Check_Click) X(Export_GravityCorrection_Uncheck_Click)                  \
                        X(Export_Stitch_Mode_Normal_Click) X(Export_Stitch_Mode_Dive_Click)                            \
                            X(Export_Stitch_Mode_Lens_Protectors_Click) X(Export_Reframe_Click)                        \
                                X(Export_Panorama_Click) X(Export_FPS_Original_Click) X(Export_FPS_23_976_Click)       \
                                    X(Export_FPS_24_Click) X(Export_FPS_25_Click) X(Export_FPS_29_97_Click)            \
                                        X(Export_FPS_30_Click) X(Export_FPS_48_Click) X(Export_FPS_50_Click)           \
                                            X(Export_FPS_50_94_Click) X(Export_FPS_60_Click) X(Export_FPS_120_Click)

// X(field) or X(field, "json key") for keys that are no C++ names.
#define VE_BURIED_FIELD_PICK(_1, _2, NAME, ...) NAME
#define VE_BURIED_DECLARE_1(f) QString f;
#define VE_BURIED_DECLARE_2(f, key) QString f;
#define VE_BURIED_DECLARE(...) VE_BURIED_FIELD_PICK(__VA_ARGS__, VE_BURIED_DECLARE_2, VE_BURIED_DECLARE_1)(__VA_ARGS__)

struct BuriedHeaderRecord {
    QString mac;
    QString platform;
    QString software = QStringLiteral("StudioOV");
    QString version;
};

struct BuriedDetailRecord {
    VE_BURIED_DETAIL(VE_BURIED_DECLARE)
};

struct BuriedPageRecord {
    QString Editor_Page_Stay = QStringLiteral("0");
    QString Render_Parameter_Page_Stay = QStringLiteral("0");
    QString Render_Task_Page_Stay = QStringLiteral("0");
    QString Software_Stay = QStringLiteral("0");
};

struct BuriedGlobalRecord {
    QString Launch_First_True_Click = QStringLiteral("0");
    QString EditorPage_Loading_Success_Click = QStringLiteral("0");
    QString Software_Close_Click = QStringLiteral("0");
    QString Menu_OfficialWebsite_Click = QStringLiteral("0");
    QString Menu_Update_Click = QStringLiteral("0");
    QString Menu_Feedback_Click = QStringLiteral("0");
    QString Menu_FAQ_Click = QStringLiteral("0");
};

// Import form: the media identifier (path of the item's first file, kept in
// memory only, never written) and the 27 import lists. Export form: the 28
// export lists.
struct BuriedCounterRecord {
    QString mediaId;
    VE_BURIED_IMPORT(VE_BURIED_DECLARE)
    VE_BURIED_EXPORT(VE_BURIED_DECLARE)

    // Appends a stamp to an event list.
    static void addEvent(QString& list, const QString& stamp)
    {
        if (!list.isEmpty())
            list += QLatin1Char(',');
        list += stamp;
    }
};

struct BuriedTaskRecord {
    BuriedCounterRecord importRecord;
    QVector<BuriedCounterRecord> exportRecords;
};

struct BuriedPointParam {
    BuriedHeaderRecord header;
    BuriedDetailRecord detail;
    BuriedPageRecord page;
    BuriedGlobalRecord global;
    QVector<BuriedTaskRecord> tasks;

    // The task entry of a media item, or null.
    BuriedTaskRecord* findTask(const QString& mediaId)
    {
        for (BuriedTaskRecord& t : tasks)
            if (t.importRecord.mediaId == mediaId)
                return &t;
        return nullptr;
    }
};
