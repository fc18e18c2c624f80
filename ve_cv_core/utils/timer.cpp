/*
 * Measures named stretches of code with OpenCV's tick counter and prints them as an indented tree
 * with averages per frame. startTimer notes the tick and links the node to its parent, endTimer or
 * stopTimer adds the elapsed seconds, and showStatistics ends a frame by raising the frame count
 * and printing from the roots down. They share one static table and one counter, so timers should
 * be stopped before the report.
 */
#include "ve_cv_core/utils/timer.h"

#include "ve_cv_core/utils/string_utils.h"

#include <opencv2/core/utility.hpp>

#include <cstdio>

namespace velmor {

int Timer::frame_count_ = 0;
Timer::tMasterNode Timer::master_node_;

namespace {
// The divisor is the number of reports printed so far. Since showTime clears the total after the
// first report, frames of 5 s, 1 s and 1 s show averages of 5, 1 and 1: the first frame does not
// weigh on later ones.
void stop(Timer::tNode& n)
{
    n.total += static_cast<double>(cv::getTickCount() - n.startTick) / cv::getTickFrequency();
    n.average = n.total / (Timer::frame_count_ >= 2 ? Timer::frame_count_ : 1);
    n.running = false;
}
} // namespace

void Timer::tNode::endTimer()
{
    stop(*this);
}

Timer::tNode& Timer::initNode(const std::string& name, const std::string& parent)
{
    tNode& n = master_node_[name];
    if (n.name.empty())
        n.name = name;
    n.total = 0;
    n.average = 0;
    n.startTick = 0;
    n.level = 0;
    n.running = false;
    n.listed = false;
    n.children.clear();
    n.childOrder.clear();
    n.parent = parent;
    return n;
}

Timer::tNode& Timer::startTimer(const std::string& name, const std::string& parent)
{
    tNode& n = master_node_[name];
    if (n.name.empty()) {
        n.name = name;
        n.total = 0;
    }
    n.startTick = cv::getTickCount();
    n.running = true;
    if (!parent.empty()) {
        // Inserting the parent leaves the reference n valid, as std::map never moves its elements.
        tNode& p = master_node_[parent];
        if (p.name.empty()) {
            p.name = parent;
            p.startTick = cv::getTickCount();
            p.total = 0;
            if (!n.listed) {
                p.childOrder.push_back(name);
                n.listed = true;
            }
        } else {
            if (!n.listed) {
                p.childOrder.push_back(name);
                n.listed = true;
            }
            // A snapshot taken at the start; the report goes through childOrder and the shared
            // table instead, where the live totals are.
            p.children[name] = n;
            n.parent = parent;
            n.level = p.level + 1;
        }
    } else if (frame_count_ <= 0) {
        // Roots are gathered only until the first report, so later frames do not append them
        // again.
        master_node_.roots.push_back(name);
    }
    return n;
}

void Timer::stopTimer(const std::string& name)
{
    stop(master_node_[name]);
}

Timer::tNode& Timer::getNode(const std::string& name)
{
    return master_node_[name];
}

void Timer::resetTimer()
{
    frame_count_ = 0;
    // Ends the life of the nodes, so references obtained earlier from startTimer or getNode must
    // not be used afterwards.
    master_node_.nodes.clear();
    master_node_.roots.clear();
}

void Timer::showStatistics()
{
    ++frame_count_;
    std::printf("========= Time Consumption Statistics =========\n");
    std::printf("frame %d\n", frame_count_ - 1);
    for (const std::string& root : master_node_.roots)
        master_node_[root].showTime();
    std::printf("\n");
    std::fflush(stdout);
}

void Timer::tNode::showTime()
{
    // An unfinished node has no valid average for this frame; its children are skipped with it.
    if (running) {
        std::printf("\nendTimer() not called for %s !\n", name.c_str());
        return;
    }
    for (int i = 1; i < level; ++i)
        std::printf("    ");
    const std::string t = toString(average, 3);
    if (level == 0)
        std::printf("%s", ("---------- " + name + ": " + t + " s" + " ----------").c_str());
    else
        std::printf("%s", ("|-- " + name + ": " + t + " s").c_str());
    if (!parent.empty()) {
        // Share of the parent's average: 0.02 s under a parent of 0.05 s prints 40.0%.
        const float share = static_cast<float>(average / master_node_[parent].average * 100.0);
        std::printf(" (%s%%)\n", toString(static_cast<double>(share), 1).c_str());
    } else {
        std::printf("\n");
    }
    // Copy: printing a child may add entries to the table.
    const std::vector<std::string> order = childOrder;
    for (const std::string& child : order)
        master_node_[child].showTime();
    if (frame_count_ == 1)
        total = 0;
}

} // namespace velmor
