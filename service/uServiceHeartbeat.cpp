/*
 * Turns the state of the service's sweeps into a JSON file and judges a running service by that
 * file. THeartbeatWriter serialises a beat and replaces the file, holding a failed write in its
 * own fields until later beats have told it. ReadServiceHeartbeat goes the other way: it reads the
 * same path, parses the text strictly, works out the beat's age and picks one problem to report.
 * Writer and reader meet only in the file, so the JSON keys and the interval fallback have to
 * agree on both sides.
 */
#include "service/uServiceHeartbeat.h"

#include "foundation/uJsonText.h"
#include "foundation/uLogger.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "service/uBackupServiceMain.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace strovik {

namespace {

// Any account may read it: it holds times, counts and error texts only.
constexpr mode_t kHeartbeatFileMode = 0644;

// A moment as UTC (for programs, unambiguous across clock changes) and as
// the local time people read; zero is null.
nlohmann::ordered_json JsonTime(TDateTime value) {
    if (value <= 0) return {{"utc", nullptr}, {"local", nullptr}};
    return {{"utc", platform::FormatRfc3339Utc(value)}, {"local", platform::FormatFixedDateTime(value)}};
}

// Tells "no time yet" from a malformed entry: a missing key or a non-object fails, while an object
// whose "utc" is null or absent succeeds with value 0. Only "utc" is read back; "local" is for
// people.
bool ReadTime(const nlohmann::json& object, const char* key, TDateTime& value) {
    value = 0;
    if (!object.contains(key)) return false;
    const nlohmann::json& member = object[key];
    if (!member.is_object()) return false;
    const auto utc = member.find("utc");
    if (utc == member.end() || utc->is_null()) return true;
    return utc->is_string() && platform::TryParseRfc3339ToLocal(utc->get<std::string>(), value);
}

// Accepts JSON integers alone: 3 passes, while 3.0, "3", true or a missing key is refused and
// value keeps what it held.
template <typename T>
bool ReadNumber(const nlohmann::json& object, const char* key, T& value) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return false;
    value = it->get<T>();
    return true;
}

int64_t ToMs(TDateTime value) {
    return platform::ToMilliseconds(value);
}

}  // namespace

std::string GetHeartbeatPath(const std::string& configDir) {
    return platform::JoinPath(configDir, "heartbeat.json");
}

std::string HeartbeatToJson(const TServiceHeartbeat& beat) {
    nlohmann::ordered_json document;
    document["lastSweep"] = JsonTime(beat.LastSweepAt);
    document["sweepRunning"] = beat.SweepRunning;
    document["sweepStarted"] = JsonTime(beat.SweepStartedAt);
    document["plansRun"] = beat.PlansRun;
    document["plansFailed"] = beat.PlansFailed;
    document["stopped"] = beat.Stopped;
    document["sweepError"] = beat.SweepError;
    document["recordingErrors"] = beat.RecordingErrors;
    document["serviceStarted"] = JsonTime(beat.ServiceStartedAt);
    document["sweepIntervalMs"] = beat.SweepIntervalMs;
    document["pid"] = beat.ProcessID;
    return JsonAsciiDump(document) + "\n";
}

bool HeartbeatFromJson(const std::string& text, TServiceHeartbeat& beat) {
    const nlohmann::json document = ParseOutsideJson(text);
    if (document.is_discarded() || !document.is_object()) return false;
    // Filled apart from beat and moved into it at the end, so a refused text leaves the caller's
    // beat untouched.
    TServiceHeartbeat read;
    const auto running = document.find("sweepRunning");
    const auto stopped = document.find("stopped");
    const auto error = document.find("sweepError");
    const auto recording = document.find("recordingErrors");
    // The types are checked before any get, which would throw on a mismatch instead of returning
    // false.
    if (running == document.end() || !running->is_boolean() || stopped == document.end() ||
        !stopped->is_boolean() || error == document.end() || !error->is_string() ||
        recording == document.end() || !recording->is_array())
        return false;
    read.SweepRunning = running->get<bool>();
    read.Stopped = stopped->get<bool>();
    read.SweepError = error->get<std::string>();
    for (const nlohmann::json& item : *recording) {
        if (!item.is_string()) return false;
        read.RecordingErrors.push_back(item.get<std::string>());
    }
    if (!ReadTime(document, "lastSweep", read.LastSweepAt) ||
        !ReadTime(document, "sweepStarted", read.SweepStartedAt) ||
        !ReadTime(document, "serviceStarted", read.ServiceStartedAt) ||
        !ReadNumber(document, "plansRun", read.PlansRun) ||
        !ReadNumber(document, "plansFailed", read.PlansFailed) ||
        !ReadNumber(document, "sweepIntervalMs", read.SweepIntervalMs) ||
        !ReadNumber(document, "pid", read.ProcessID))
        return false;
    beat = std::move(read);
    return true;
}

THeartbeatWriter::THeartbeatWriter(std::string configDir) : FPath(GetHeartbeatPath(configDir)) {}

bool THeartbeatWriter::Write(const TServiceHeartbeat& beat) {
    // The beat's own moment: a start beat has the later SweepStartedAt, an end beat the later
    // LastSweepAt.
    const TDateTime at = std::max(beat.SweepStartedAt, beat.LastSweepAt);
    const int64_t interval = beat.SweepIntervalMs > 0 ? beat.SweepIntervalMs : kServiceSleepMs;
    // Stops telling a lost beat once its time is up. With a 60000 ms interval that is 5 * 60000 =
    // 300000 ms after the first beat that told it; a beat at exactly 300000 ms still carries it.
    if (FLostToldSince > 0 && ToMs(at) - ToMs(FLostToldSince) > interval * kHeartbeatMissedSweeps) {
        FLost.clear();
        FLostToldSince = 0;
    }
    TServiceHeartbeat written = beat;
    if (!FLost.empty()) written.RecordingErrors.push_back(FLost);
    // A log that takes no entry cannot say so itself.
    if (const std::string logFailure = GetLogWriteFailure(); !logFailure.empty())
        written.RecordingErrors.push_back("Log yazilamadi: " + logFailure);
    try {
        platform::WriteFileAtomic(FPath, HeartbeatToJson(written), kHeartbeatFileMode);
    } catch (const std::exception& e) {
        // Logged only for the first failure in a row, since FLastError stays set until a write
        // succeeds; otherwise a full disk would add an entry with every beat.
        if (FLastError.empty()) LogException("Servis kalp atisi yazilamadi", e);
        FLastError = e.what();
        FLost = "Servis kalp atisi yazilamadi: " + FLastError;
        // A new failure restarts the telling period, which begins only when a beat reaches the
        // file.
        FLostToldSince = 0;
        return false;
    }
    // Lost beats are told for as long as a reader may take to look again.
    if (!FLost.empty() && FLostToldSince <= 0) FLostToldSince = at;
    FLastError.clear();
    return true;
}

THeartbeatReading ReadServiceHeartbeat(const std::string& configDir, TDateTime now, bool serviceActive) {
    THeartbeatReading reading;
    reading.Path = GetHeartbeatPath(configDir);
    try {
        reading.Readable = HeartbeatFromJson(platform::ReadFileToString(reading.Path), reading.Beat);
        reading.Present = true;
        if (!reading.Readable) reading.ReadError = "dosya bicimi taninmiyor";
    } catch (const std::exception& e) {
        // A refused read (a link at the name, a folder this account may not
        // search) is told with its reason, not taken for a missing file.
        reading.Present = platform::PathExists(reading.Path);
        // A file that is simply missing leaves ReadError empty, which selects the "no file"
        // problem below; a denied read keeps its reason even when PathExists finds nothing.
        if (reading.Present || dynamic_cast<const EFAccessDenied*>(&e)) reading.ReadError = e.what();
    }
    const TServiceHeartbeat& beat = reading.Beat;
    // A running sweep is aged from its start, a finished one from its end. The age is held at 0 or
    // above, in case the clock was set back after the write.
    const TDateTime written = beat.SweepRunning ? beat.SweepStartedAt : beat.LastSweepAt;
    reading.AgeMs = written > 0 ? std::max<int64_t>(0, ToMs(now) - ToMs(written)) : 0;
    // A stopped service leaves its last heartbeat behind: only a running
    // service is judged by it.
    if (!serviceActive) return reading;

    const int64_t interval = beat.SweepIntervalMs > 0 ? beat.SweepIntervalMs : kServiceSleepMs;
    // A sweep two hours in (7200000 ms) is within the 21600000 ms limit, whereas an idle service
    // with a 60000 ms interval is late after 300000 ms.
    const int64_t limit = beat.SweepRunning ? kHeartbeatLongestSweepMs : interval * kHeartbeatMissedSweeps;
    // The first match wins, so the order matters: age comes before the recorded errors, because an
    // outdated beat's errors say little about now. A beat without a time has age 0 and is caught
    // by the written <= 0 test.
    if (!reading.Present && reading.ReadError.empty())
        reading.Problem = "servis calisiyor ama kalp atisi dosyasi yok: " + reading.Path;
    else if (!reading.Readable)
        reading.Problem = "kalp atisi okunamadi: " + reading.ReadError;
    else if (written <= 0 || reading.AgeMs > limit)
        reading.Problem = "servis calisiyor ama son kalp atisi " + std::to_string(reading.AgeMs / 1000) +
                          " sn once (sinir " + std::to_string(limit / 1000) + " sn)";
    else if (!beat.SweepError.empty())
        reading.Problem = "son tarama hata verdi: " + beat.SweepError;
    else if (!beat.RecordingErrors.empty())
        reading.Problem = "servis kaydedemedi: " + beat.RecordingErrors.front();
    return reading;
}

}  // namespace strovik
