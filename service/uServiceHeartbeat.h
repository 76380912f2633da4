#pragma once

// The service's sign of life: at the start and end of every sweep a small
// file in the configuration folder tells when the service last swept, what
// the sweep did and what could not be recorded. It holds no secret and is
// readable by every account, so that a check can tell a working service from
// one that runs but records nothing (a full or read-only folder, say).

#include "platform/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace strovik {

// A sweep in progress counts as alive this long (a large database's run);
// a finished sweep this many pauses between sweeps.
inline constexpr int64_t kHeartbeatLongestSweepMs = 6LL * 60 * 60 * 1000;
inline constexpr int kHeartbeatMissedSweeps = 5;

struct TServiceHeartbeat {
    TDateTime ServiceStartedAt = 0;
    int64_t ProcessID = 0;
    int64_t SweepIntervalMs = 0;
    // Set while a sweep runs, from its start.
    bool SweepRunning = false;
    TDateTime SweepStartedAt = 0;
    // The last finished sweep: its end and what it did.
    TDateTime LastSweepAt = 0;
    int PlansRun = 0;
    int PlansFailed = 0;
    bool Stopped = false;
    std::string SweepError;  // the text of a sweep that raised
    std::vector<std::string> RecordingErrors;
};

std::string GetHeartbeatPath(const std::string& configDir);

// The file form; readers accept only what this writes.
std::string HeartbeatToJson(const TServiceHeartbeat& beat);
bool HeartbeatFromJson(const std::string& text, TServiceHeartbeat& beat);

// Writes the heartbeat of one service; never raises. A beat that cannot be
// written is logged and remembered: the beats written after it carry that
// failure among their recording errors for kHeartbeatMissedSweeps pauses, so
// that a reader who looks less often than every sweep still learns of it.
class THeartbeatWriter {
public:
    explicit THeartbeatWriter(std::string configDir);
    bool Write(const TServiceHeartbeat& beat);
    // The failure of the last write; empty after a success.
    const std::string& LastError() const { return FLastError; }

private:
    std::string FPath;
    std::string FLastError;
    std::string FLost;             // the failure to tell
    TDateTime FLostToldSince = 0;  // the first beat that told it
};

// What a reader makes of the heartbeat file at a moment.
struct THeartbeatReading {
    std::string Path;
    bool Present = false;
    bool Readable = false;
    // Why it was not read: set for a file that is there, or that this
    // account may not look at (a link at its name is refused, never read).
    std::string ReadError;
    TServiceHeartbeat Beat;
    // Milliseconds since the last write (start or end of a sweep).
    int64_t AgeMs = 0;
    // Why a running service is not well by its heartbeat; empty when it is.
    std::string Problem;
};

// serviceActive: the service manager reports the service running; only then
// do a missing or old heartbeat count as problems.
THeartbeatReading ReadServiceHeartbeat(const std::string& configDir, TDateTime now, bool serviceActive);

}  // namespace strovik
