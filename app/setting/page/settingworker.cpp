/*
 * Turns each settings choice into a pointer to one text counter of BuriedCounterRecord and hands
 * it to stamp, which does the writing. stamp takes the current item's file name, counts the task
 * records whose mediaId equals it, then appends a time to the chosen counter of each of them
 * through the feedback manager. The class keeps no state of its own, so a new counter needs only
 * another small function that passes its member.
 */
#include "app/setting/page/settingworker.h"

#include "app/feedback/feedbackmanager.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"

#include <QDateTime>

void SettingWorker::stamp(Counter counter)
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    const QString mediaId = config.source_info.file_name;
    FeedbackManager* feedback = FeedbackManager::instance();
    // This local copy serves only to count the matches and so fix the number of writes; the stamps
    // go to the manager's own record below.
    const BuriedPointParam param = feedback->getBuriedPointParam();
    int matches = 0;
    for (const BuriedTaskRecord& task : param.tasks) {
        matches += task.importRecord.mediaId == mediaId ? 1 : 0;
    }
    // Each matching record gets its own time and its own write; each write is
    // one step on the manager's record, so no other writer comes in between.
    for (int k = 0; k < matches; ++k) {
        // Each pass scans the record afresh and stamps the k-th match. If there are fewer matches
        // by then, the pass ends without a stamp.
        feedback->updateBuriedPointParam([&](BuriedPointParam& record) {
            int seen = 0;
            for (BuriedTaskRecord& task : record.tasks) {
                // seen grows only on a matching record, because && skips the right side otherwise.
                // With media A, B, A and the current item A there are two passes: k = 0 stamps the
                // first record, while k = 1 passes over it and stamps the third.
                if (task.importRecord.mediaId == mediaId && seen++ == k) {
                    BuriedCounterRecord::addEvent(task.importRecord.*counter,
                        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
                    return;
                }
            }
        });
    }
}

void SettingWorker::executeNormalClickedTimeData()
{
    stamp(&BuriedCounterRecord::Edit_Stitch_Mode_Normal_Click);
}

void SettingWorker::executeDiveClickedTimeData()
{
    stamp(&BuriedCounterRecord::Edit_Stitch_Mode_Dive_Click);
}

void SettingWorker::executeLensProtectorsClickedTimeData()
{
    stamp(&BuriedCounterRecord::Edit_Stitch_Mode_Lens_Protectors_Click);
}

void SettingWorker::executeSuperSteadyOffTimeData()
{
    stamp(&BuriedCounterRecord::Edit_SuperSteady_Mode_Off_Click);
}

void SettingWorker::executeSuperSteadyFreeTimeData()
{
    stamp(&BuriedCounterRecord::Edit_SuperSteady_Mode_FreeView_Click);
}

void SettingWorker::executeSuperSteadyHorizontalTimeData()
{
    stamp(&BuriedCounterRecord::Edit_SuperSteady_Mode_HorizontalFollow_Click);
}

void SettingWorker::executeSuperSteadyFullViewTimeData()
{
    stamp(&BuriedCounterRecord::Edit_SuperSteady_Mode_FullViewLocked_Click);
}

void SettingWorker::executeGravityCorrectionTimeData(bool on)
{
    // The switch's new state picks the counter, so turning on and turning off are recorded apart;
    // the three functions below work the same way.
    stamp(on ? &BuriedCounterRecord::Edit_GravityCorrection_Check_Click
             : &BuriedCounterRecord::Edit_GravityCorrection_Uncheck_Click);
}

void SettingWorker::executeColorCorrectionTimeData(bool on)
{
    stamp(on ? &BuriedCounterRecord::Edit_ColorCorrection_Check_Click
             : &BuriedCounterRecord::Edit_ColorCorrection_Uncheck_Click);
}

void SettingWorker::executeDefringeTimeData(bool on)
{
    stamp(on ? &BuriedCounterRecord::Edit_Defringe_Check_Click : &BuriedCounterRecord::Edit_Defringe_Uncheck_Click);
}

void SettingWorker::executeOpticalFlowTimeData(bool on)
{
    stamp(on ? &BuriedCounterRecord::Edit_Opticalflow_Check_Click
             : &BuriedCounterRecord::Edit_Opticalflow_Uncheck_Click);
}
