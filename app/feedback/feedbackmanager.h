// Owner of the run's usage counters: the live record and its store, three
// one-second stay timers, four Help-menu click counts, the exit bookkeeping
// (counts kept in "user.ini") and the post of a stored counter file to the
// web service.
#pragma once

#include "app/feedback/buriedpointparam.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class FeedBackImp;
class FeedbackManagerPrivate;

class FeedbackManager : public QObject {
    Q_OBJECT
public:
    // A fixed underlying type: a value from outside the list (no such timer) is
    // still a value of the type, and is ignored.
    enum EM_TIMER_TYPE : int { EM_EDITOR_PAGE = 0, EM_RENDER_PARAMETER_PAGE = 1, EM_RENDER_TASK_PAGE = 2 };

    static FeedbackManager* instance();
    // A manager reading "feedback.json" from a user copy first (the only one
    // written) and then the shipped file. instance() uses the configuration
    // location and the program's Resources folder.
    FeedbackManager(const QString& userConfig, const QString& shippedConfig, QObject* parent = nullptr);
    ~FeedbackManager() override;

    BuriedPointParam getBuriedPointParam() const;
    void setBuriedPointParam(const BuriedPointParam& param);
    // Apply a change to the live record. Its file is written once for all
    // changes within a second (or first when the file is read, posted or the
    // manager ends); click counts and the quit are written at once.
    void updateBuriedPointParam(const std::function<void(BuriedPointParam&)>& change);

    void setWebsiteClickedCount(int count);
    void setUpdateClickedCount(int count);
    void setFeedbackClickedCount(int count);
    void setFaqClickedCount(int count);
    int getWebsiteClickedCount() const;
    int getUpdateClickedCount() const;
    int getFeedbackClickedCount() const;
    int getFaqClickedCount() const;

    // Starts or stops a stay timer, later on the manager's thread.
    void setTimerStatusChange(EM_TIMER_TYPE type, bool start);
    int staySeconds(EM_TIMER_TYPE type) const;
    // Whether the stay timer runs now (after the queued switches have run).
    bool isTimerActive(EM_TIMER_TYPE type) const;
    void quitProgram();

    // Posts the stored counter file (Base64 body) and runs `callback` on the
    // manager's thread afterwards. The file is deleted only when the service
    // answered 2xx and only if it still holds what was sent. Blocks the
    // calling thread.
    void postBuriedPointData(std::function<void()> callback);
    QString url() const;
    // Transfer time-out of the post (3,000 ms unless set).
    void setPostTimeout(int ms);

    bool isJsonConfigExist() const;
    bool deleteJsonConfig() const;
    BuriedPointParam parseJsonFromConfig() const;
    static QString getPassTime(const QDateTime& later, const QDateTime& earlier);
    static QString getPassSecond(const QDateTime& later, const QDateTime& earlier);

public slots:
    void onTimeOut();

private:
    std::shared_ptr<FeedbackManagerPrivate> d;
};
