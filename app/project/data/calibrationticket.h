#pragma once
// One calibration request's answer. The worker that asks makes the ticket;
// the request's job carries its promise (RenderJob::calibration) and the
// render worker that ran the request answers through it, so an outcome
// reaches only the request that asked for it. A promise let go of without
// an answer (the job dropped, the store refusing the request, the pipeline
// gone) gives the ticket up, and its waiter ends at once.

#include <condition_variable>
#include <memory>
#include <mutex>

class CalibrationTicket {
public:
    enum class Outcome { Waiting, Accepted, Refused, GivenUp };

    class Promise {
    public:
        explicit Promise(std::shared_ptr<CalibrationTicket> ticket);
        ~Promise();
        Promise(const Promise&) = delete;
        Promise& operator=(const Promise&) = delete;
        // The outcome of the request; the first answer counts.
        void answer(bool accepted);

    private:
        const std::shared_ptr<CalibrationTicket> m_ticket;
    };

    // The promise the request's job carries.
    static std::shared_ptr<Promise> promise(const std::shared_ptr<CalibrationTicket>& ticket);

    Outcome outcome() const;
    // Waits up to `milliseconds` for the outcome; Waiting when none came.
    Outcome wait(int milliseconds) const;

private:
    void settle(Outcome outcome);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_settled;
    Outcome m_outcome = Outcome::Waiting;
};
