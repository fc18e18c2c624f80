/*
 * Settles one calibration request's outcome under a mutex and wakes its waiters: a Promise shares
 * ownership of the ticket and settles it through answer() or, at the latest, its destructor, while
 * outcome() reads without waiting and wait() blocks up to a limit.
 */
#include "app/project/data/calibrationticket.h"

#include <chrono>

CalibrationTicket::Promise::Promise(std::shared_ptr<CalibrationTicket> ticket)
    : m_ticket(std::move(ticket))
{
}

CalibrationTicket::Promise::~Promise()
{
    m_ticket->settle(Outcome::GivenUp);
}

void CalibrationTicket::Promise::answer(bool accepted)
{
    m_ticket->settle(accepted ? Outcome::Accepted : Outcome::Refused);
}

std::shared_ptr<CalibrationTicket::Promise> CalibrationTicket::promise(const std::shared_ptr<CalibrationTicket>& ticket)
{
    return std::make_shared<Promise>(ticket);
}

CalibrationTicket::Outcome CalibrationTicket::outcome() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcome;
}

CalibrationTicket::Outcome CalibrationTicket::wait(int milliseconds) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_settled.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_outcome != Outcome::Waiting; });
    return m_outcome;
}

void CalibrationTicket::settle(Outcome outcome)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first outcome stands: after answer(true), the GivenUp from the destructor stops here
        // and Accepted remains.
        if (m_outcome != Outcome::Waiting) {
            return;
        }
        m_outcome = outcome;
    }
    m_settled.notify_all();
}
