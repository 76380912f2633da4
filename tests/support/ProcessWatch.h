#pragma once

// Looking at processes a test started indirectly (a script's children), and
// keeping a test that waits for one from hanging when the code under test
// never returns.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace strovik::test {

// Whether the process runs: false once it has ended, reaped or not.
bool ProcessRuns(pid_t pid);
// The running members of the process group.
std::vector<pid_t> RunningGroupMembers(pid_t group);
// Whether the processes and the group led by the first of them have no
// running member left within a few seconds: a process sent SIGKILL may still
// be there for a moment after the sender went on.
bool EndSoon(const std::vector<pid_t>& pids);
// The numbers in a file written by a test's child ("pid pid ..."); empty
// when there is no such file.
std::vector<pid_t> ReadPids(const std::string& path);
// SIGKILL to each process that still runs and to the group it leads.
void KillWithGroups(const std::vector<pid_t>& pids);

// Runs work on a thread of its own and waits for it for up to bound. When
// it has not returned by then, rescue is called (it must make work return,
// e.g. by ending what work waits for) and the answer is false.
bool ReturnsWithin(std::chrono::milliseconds bound, const std::function<void()>& work,
                   const std::function<void()>& rescue);

}  // namespace strovik::test
