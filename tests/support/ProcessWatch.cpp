/*
 * Tells from /proc whether processes still run, and ends or outwaits them for tests. ReadStat
 * takes one look at a process and Running judges it; ProcessRuns and RunningGroupMembers build on
 * these two, and EndSoon repeats such looks until nothing is left or its time is up. ReturnsWithin
 * stands apart: it puts a time bound on work that may hang.
 */
#include "support/ProcessWatch.h"

#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/TestSupport.h"

#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

namespace strovik::test {

namespace {

struct TProcessStat {
    bool Known = false;
    char State = '?';
    pid_t Group = 0;
};

// State and process group from /proc/PID/stat; the command name in
// parentheses may hold blanks, so fields are read after its closing one.
TProcessStat ReadStat(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    if (!platform::FileExists(path)) return {};
    std::string text;
    try {
        text = ReadText(path);
    } catch (...) {
        return {};  // ended between the two looks
    }
    // The last ')' counts, since the name may hold one too: in "42 (a) b) S 1 40" the rest is " S
    // 1 40", which gives state S, parent 1 and group 40.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 1));
    TProcessStat stat;
    pid_t parent = 0;
    fields >> stat.State >> parent >> stat.Group;
    stat.Known = !fields.fail();
    return stat;
}

// An ended process keeps its /proc entry until its parent reaps it, so state Z counts as ended.
bool Running(const TProcessStat& stat) {
    return stat.Known && stat.State != 'Z' && stat.State != 'X';
}

}  // namespace

bool ProcessRuns(pid_t pid) {
    return pid > 0 && Running(ReadStat(pid));
}

std::vector<pid_t> RunningGroupMembers(pid_t group) {
    std::vector<pid_t> members;
    DIR* dir = ::opendir("/proc");
    if (!dir) return members;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not wholly a number, such as self.
        if (pid <= 0 || *end != '\0') continue;
        const TProcessStat stat = ReadStat(static_cast<pid_t>(pid));
        if (Running(stat) && stat.Group == group) members.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    return members;
}

bool EndSoon(const std::vector<pid_t>& pids) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // Only the first pid is taken as a group leader. An empty list is done at once.
        bool running = !pids.empty() && !RunningGroupMembers(pids.front()).empty();
        for (const pid_t pid : pids) running = running || ProcessRuns(pid);
        if (!running) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<pid_t> ReadPids(const std::string& path) {
    std::vector<pid_t> pids;
    if (!platform::FileExists(path)) return pids;
    std::istringstream numbers(ReadText(path));
    for (pid_t pid = 0; numbers >> pid;) pids.push_back(pid);
    return pids;
}

// Pids 0 and 1 must not get through: kill with 0 reaches the caller's own group, and with -1 every
// process it may signal. The second kill covers a process that leads no group.
void KillWithGroups(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) {
        // A pid that ended may be another program's by now.
        if (pid <= 1 || !ProcessRuns(pid)) continue;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
}

bool ReturnsWithin(std::chrono::milliseconds bound, const std::function<void()>& work,
                   const std::function<void()>& rescue) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    // Work that raises also makes the future ready, so it counts as returned.
    const bool returned = done.wait_for(bound) == std::future_status::ready;
    if (!returned) rescue();
    // The join has no limit, so after a timeout only rescue can keep the test from hanging here.
    worker.join();
    done.get();  // what work raised reaches the test
    return returned;
}

}  // namespace strovik::test
