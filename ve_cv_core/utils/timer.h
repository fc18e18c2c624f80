// A tree of named timers that prints per-frame time statistics. Names are
// global: every timer lives in one table under its own name, whatever its
// depth. Not thread-safe; used from one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmor {

class Timer {
public:
    struct tNode {
        std::string name; // empty until the node is first started or initialised
        double total = 0; // accumulated seconds
        double average = 0; // seconds per frame
        int64_t startTick = 0;
        std::map<std::string, tNode> children; // copies taken when started under this node
        std::vector<std::string> childOrder;
        std::string parent;
        int level = 0;
        bool running = false;
        bool listed = false;

        void endTimer();
        // Prints this node's line and, below it, its children's.
        void showTime();
        tNode& operator[](const std::string& child) { return children[child]; }
    };

    struct tMasterNode {
        std::vector<std::string> roots;
        std::map<std::string, tNode> nodes;
        tNode& operator[](const std::string& name) { return nodes[name]; }
    };

    static tNode& initNode(const std::string& name, const std::string& parent);
    static tNode& startTimer(const std::string& name, const std::string& parent = std::string());
    static void stopTimer(const std::string& name);
    static tNode& getNode(const std::string& name);
    static void resetTimer();
    // Prints the report of one frame on the standard output.
    static void showStatistics();

    static int frame_count_;
    static tMasterNode master_node_;
};

} // namespace velmor
