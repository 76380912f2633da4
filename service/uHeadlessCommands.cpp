/*
 * Answers an administrator's status, listing and restore requests as text on two streams and as an
 * exit code. The commands that name a plan load the stored plans, pick one by key, then ask a new
 * engine for its Drive files; a revision or restore request goes on from that listing, because
 * Drive is asked by file ID and not by name. Helpers that return false have already written their
 * message to Err, so callers just return 1. Results go to Out. Names and messages from outside
 * pass through EscapeControlChars before a terminal sees them.
 */
#include "service/uHeadlessCommands.h"

#include "drive/uDriveQuotaManager.h"
#include "engine/uDriveRestore.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "service/uBackupPlanRunner.h"
#include "service/uServiceHeartbeat.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <stdexcept>
#include <ostream>
#include <vector>

namespace strovik {

namespace {

// Zero or less stands for a date that is not set, such as the last run of a plan that has not run
// yet, and shows as a dash.
std::string DateText(TDateTime value) {
    return value > 0 ? platform::FormatDateTime("dd.MM.yyyy hh:nn:ss", value) : "-";
}

// The JSON side of DateText: a date that is not set becomes null, so a tool can test for it
// without knowing the dash.
nlohmann::json JsonDate(TDateTime value) {
    return value > 0 ? nlohmann::json(platform::FormatFixedDateTime(value)) : nlohmann::json();
}

std::string YesNo(bool value) {
    return value ? "Evet" : "Hayir";
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

nlohmann::json OrNull(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

// What the service's heartbeat says, a line each; nothing when there is
// none and nobody expects one.
void PrintHeartbeat(std::ostream& out, const THeartbeatReading& heartbeat) {
    const TServiceHeartbeat& beat = heartbeat.Beat;
    if (heartbeat.Readable) {
        // A sweep in progress gets a line of its own; the line after it still tells of the last
        // one recorded.
        if (beat.SweepRunning) out << "Tarama suruyor: " << DateText(beat.SweepStartedAt) << " itibariyla\n";
        out << "Son tarama: " << DateText(beat.LastSweepAt);
        // The counts describe a sweep that took place. With LastSweepAt at 0 the line is just "Son
        // tarama: -", without zeros that would read as a result.
        if (beat.LastSweepAt > 0)
            out << " (" << beat.PlansRun << " plan calisti, " << beat.PlansFailed << " hatali"
                << (beat.Stopped ? ", durduruldu" : "") << ")";
        out << "\n";
        if (!beat.SweepError.empty()) out << "Tarama hatasi: " << EscapeControlChars(beat.SweepError) << "\n";
        for (const std::string& error : beat.RecordingErrors)
            out << "Kaydedilemedi: " << EscapeControlChars(error) << "\n";
    } else if (!heartbeat.ReadError.empty()) {
        // Printed when reading gave an error text. A heartbeat that is neither readable nor has
        // such a text prints nothing here.
        out << "Servis kalp atisi okunamadi: " << EscapeControlChars(heartbeat.ReadError) << "\n";
    }
    // Outside the branches above, since the reader can find a problem whether or not the heartbeat
    // could be read.
    if (!heartbeat.Problem.empty()) out << "Uyari: " << EscapeControlChars(heartbeat.Problem) << "\n";
}

// A disabled plan does not count: its old failure would otherwise hold the exit code at 1 with no
// further run to clear it.
bool LastRunFailed(const TBackupPlan& plan) {
    return plan.Enabled && plan.LastStatus == kPlanStatusFailed;
}

// The name a Drive file is listed and asked for by: its path below the
// plan's folder, or its name.
std::string ListedName(const TDriveFileInfo& file) {
    // Trim serves the test alone; the path is returned as it stands, because FindFile compares it
    // with the typed key character by character.
    return Trim(file.RelativePath).empty() ? file.Name : file.RelativePath;
}

// The listed name as the terminal shows it: a Drive name is outside input.
std::string ShownName(const TDriveFileInfo& file) {
    return EscapeControlChars(ListedName(file));
}

// The plan named on the command line, or a message on Err and false.
bool LoadPlan(const THeadlessContext& context, const std::string& planKey, TBackupPlan& plan) {
    // The plans are read from disk for each command. An exception from the store is not caught
    // here but passes to the caller.
    const TBackupPlanList plans = TBackupPlanStore(context.Config.GetConfigDir()).LoadPlans();
    if (FindPlanByIDOrName(plans, planKey, plan)) return true;
    context.Err << "Plan bulunamadi: " << EscapeControlChars(planKey) << "\n";
    return false;
}

// The plan's files, newest first, or a message on Err and false. A note
// that comes with files (they are the account folder's) goes to Out.
bool ListFiles(const THeadlessContext& context, const TBackupPlan& plan, std::vector<TDriveFileInfo>& files,
               std::string& message) {
    if (!context.NewEngine()->ListPlanDriveBackups(plan, files, message)) {
        context.Err << EscapeControlChars(message) << "\n";
        return false;
    }
    // With no files the message is left unprinted in the caller's hands: the listing shows it as
    // its result, the restore as its error.
    if (!files.empty() && !message.empty()) context.Out << EscapeControlChars(message) << "\n";
    return true;
}

bool FindFile(const THeadlessContext& context, const std::vector<TDriveFileInfo>& files,
              const std::string& fileKey, TDriveFileInfo& file) {
    // The name as listed (or with / for a backslash), else as the listing
    // shows a name with control characters; a match as listed wins.
    for (const bool shown : {false, true}) {
        for (const TDriveFileInfo& candidate : files) {
            const std::string name = ListedName(candidate);
            // A file listed as "gunluk\a.bak" is found by that text and by "gunluk/a.bak", which a
            // shell leaves alone. The search stops at the first match, so of several files with
            // the same listed name the one nearest the top, the newest, is taken.
            const bool matches = shown ? ShownName(candidate) == fileKey
                                       : name == fileKey || ReplaceAll(name, "\\", "/") == fileKey;
            if (matches) {
                file = candidate;
                return true;
            }
        }
    }
    context.Err << "Dosya bulunamadi: " << EscapeControlChars(fileKey) << "\n";
    return false;
}

// Downloads one file into the folder below its listed path, never over an
// existing file; the outcome's message goes to Out or Err.
bool DownloadFile(const THeadlessContext& context, TCloudBackupService& engine, const TDriveFileInfo& file,
                  const std::string& targetDir) {
    std::string target, message;
    // The listed path, not the bare name, decides the target, so files of the same name from
    // different subfolders stay apart. A name that gives no usable target fails this file alone; a
    // restore of the whole plan goes on with the next.
    if (!MakeLocalTargetPath(targetDir, ListedName(file), target, message)) {
        context.Err << EscapeControlChars(message) << "\n";
        return false;
    }
    const bool ok = engine.DownloadDriveBackupFile(file, target, message);
    (ok ? context.Out : context.Err) << EscapeControlChars(ok ? "Indirildi: " + target : message) << "\n";
    return ok;
}

}  // namespace

// The stream is kept by reference and has to outlive this object.
TTerminalProgressLine::TTerminalProgressLine(std::ostream& out, std::string prefix)
    : FOut(out), FPrefix(std::move(prefix)) {}

void TTerminalProgressLine::Show(int64_t done, int64_t total) {
    // Multiplied before dividing, as whole numbers would give 0 until the very end: 1 MB of 4 MB
    // is 1048576 * 100 / 4194304 = 25. A total of 0 or less, when the size is not known, shows 0
    // and avoids the division.
    const int64_t percent = total > 0 ? done * 100 / total : 0;
    std::string line = FPrefix + ": " + FormatByteSize(done) + " / " + FormatByteSize(total) + " (%" +
                       std::to_string(percent) + ")";
    // Blanks over the rest of a longer line before.
    const size_t length = line.size();
    // After a line of 40 characters a new one of 37 gets three blanks, which wipe the old tail.
    // FLastLength then becomes 37, the length without the blanks, since what lies beyond is blank
    // already.
    if (length < FLastLength) line.append(FLastLength - length, ' ');
    FLastLength = length;
    // The carriage return goes back to the start of the same line. With no line break to push the
    // text out, it needs the flush to appear at once.
    FOut << "\r" << line << std::flush;
}

void TTerminalProgressLine::Finish() {
    // A length of 0 means no line is open, so a call without a Show before it, or a second call,
    // prints nothing. The reset also lets the same object serve the next file.
    if (FLastLength > 0) FOut << "\n";
    FLastLength = 0;
}

// All IDs are tried before any name, so a plan named like another plan's ID cannot hide that plan.
// When nothing matches, plan is left as it was.
bool FindPlanByIDOrName(const TBackupPlanList& plans, const std::string& key, TBackupPlan& plan) {
    for (const TBackupPlan& candidate : plans) {
        if (SameText(candidate.ID, key)) {
            plan = candidate;
            return true;
        }
    }
    // Names are compared exactly, and the first of several equal names wins. ResolvePlanKey
    // refuses such a name before a run; the listing and restore commands take the first.
    for (const TBackupPlan& candidate : plans) {
        if (candidate.Name == key) {
            plan = candidate;
            return true;
        }
    }
    return false;
}

// Gathers all sources and settles the exit code before printing anything, so the JSON and the text
// form return the same code for the same state.
int PrintPlanStatus(const THeadlessContext& context, bool json) {
    // Each source is read on its own: the heartbeat stays readable where the
    // plans are not, and a monitoring check learns from every one of them.
    const std::string configDir = context.Config.GetConfigDir();
    int stateCode = 0;
    std::string stateText;
    const bool stateRead = context.QueryServiceState ? context.QueryServiceState(stateCode, stateText)
                                                     : QueryBackupServiceState(stateCode, stateText);
    // A state that could not be read counts as not running, so the heartbeat is then judged as
    // that of a service that is not active.
    const bool serviceActive = stateRead && stateCode == static_cast<int>(TServiceRunState::Running);
    // Read once: the heartbeat's age and the plans' next due times all refer to the same moment.
    const TDateTime now = context.Clock.Now();
    const THeartbeatReading heartbeat = ReadServiceHeartbeat(configDir, now, serviceActive);

    // Outside the folder's group the plans and settings stay closed (the
    // folder lets others reach the heartbeat by its name only): the status
    // is then the service's and its heartbeat's, and says so.
    const bool plansReadable = platform::DirectoryReadable(configDir);
    const std::string plansClosed =
        plansReadable
            ? std::string()
            : "Planlar ve ayarlar bu hesap icin okunamiyor: " + configDir +
                  " (yalnizca dizinin grubundaki hesaplar okuyabilir); yukaridaki durum servisin ve "
                  "kalp atisinin bildirdigi.";
    TBackupPlanList plans;
    std::string plansError;
    std::string setAside;
    try {
        // Thrown to end in the same handler as a failed load, which puts the text in plansError.
        // It is taken out again below when the heartbeat can stand in for the plans.
        if (!plansReadable) throw std::runtime_error(plansClosed);
        const TBackupPlanStore store(configDir);
        // Loaded before asking for a set-aside file, because the load itself may be what sets it
        // aside.
        plans = store.LoadPlans();
        // Set aside now or at an earlier start: the service has nothing to
        // run until someone saves plans again.
        setAside = store.FindSetAsidePlanFile();
        if (!setAside.empty())
            plansError = "Plan dosyasi okunamadi ve kenara alindi: " + setAside +
                         " (yeni bir plan kaydedilene kadar servisin calistiracagi plan yok)";
    } catch (const std::exception& e) {
        plansError = e.what();
    }
    bool anyFailed = false;
    for (const TBackupPlan& plan : plans) anyFailed = anyFailed || LastRunFailed(plan);
    // Without the plans, the heartbeat's last sweep tells of failed runs; with
    // no heartbeat either nothing can be told.
    if (!plansReadable && heartbeat.Readable) {
        // Cleared so that closed plans alone do not give exit code 2. The plan list is empty in
        // this case, so the loop above found no failure and the sweep's count decides instead.
        plansError.clear();
        anyFailed = heartbeat.Beat.PlansFailed > 0;
    }
    // The gravest finding wins. Closed plans with a readable heartbeat of 2 failed plans give 1;
    // with 0 failed and no problem they give 0; without a readable heartbeat plansError is still
    // set and gives 2.
    const int exitCode = !plansError.empty() ? 2 : (anyFailed || !heartbeat.Problem.empty()) ? 1 : 0;

    if (json) {
        nlohmann::json document;
        // The state is null when the query failed; otherwise the initial 0 of stateCode would pass
        // for a real state.
        document["service"] = {{"read", stateRead},
                               {"state", stateRead ? nlohmann::json(stateCode) : nlohmann::json()},
                               {"text", stateText}};
        // The heartbeat as its file has it, with the reader's verdict.
        nlohmann::json beatJson = heartbeat.Readable ? nlohmann::json::parse(HeartbeatToJson(heartbeat.Beat))
                                                     : nlohmann::json::object();
        // Added to both shapes, so these keys are there even when the heartbeat could not be read
        // and the object started empty.
        beatJson["path"] = heartbeat.Path;
        beatJson["present"] = heartbeat.Present;
        beatJson["read"] = heartbeat.Readable;
        beatJson["readError"] = heartbeat.ReadError;
        beatJson["ageSeconds"] =
            heartbeat.Readable ? nlohmann::json(heartbeat.AgeMs / 1000) : nlohmann::json();
        beatJson["problem"] = OrNull(heartbeat.Problem);
        document["heartbeat"] = beatJson;
        document["plansReadable"] = plansReadable;
        document["plansError"] = OrNull(plansError);
        document["planFileSetAside"] = OrNull(setAside);
        // Set to an array up front: with no plans a tool then finds an empty list and not a
        // missing key.
        document["plans"] = nlohmann::json::array();
        for (const TBackupPlan& plan : plans) {
            document["plans"].push_back({
                {"id", plan.ID},
                {"name", plan.Name},
                {"type", NormalizeBackupType(plan.BackupType)},
                {"enabled", plan.Enabled},
                {"automatic", plan.AutoRun},
                {"schedule", GetScheduleText(plan)},
                {"weeklyDays", plan.WeeklyDays},
                {"nextDue", JsonDate(NextDueTime(plan, now, now))},
                {"lastRun", JsonDate(plan.LastRunAt)},
                {"lastStatus", plan.LastStatus},
                {"lastMessage", plan.LastMessage},
                {"lastBackupFile", plan.LastBackupFile},
                {"failed", LastRunFailed(plan)},
            });
        }
        // Texts that are not UTF-8 (a damaged message) are replaced, not raised;
        // everything past ASCII is escaped, since the writer leaves DEL and the
        // C1 controls raw otherwise, and a terminal may act on those.
        context.Out << document.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) << "\n";
        // Errors go to Err in this form too, which leaves Out holding a single JSON document that
        // can be parsed whole.
        if (!plansError.empty()) context.Err << "Hata: " << EscapeControlChars(plansError) << "\n";
        if (plansError.empty() && !plansReadable) context.Err << EscapeControlChars(plansClosed) << "\n";
        return exitCode;
    }

    // The service manager's text may run over several lines.
    const std::string serviceText =
        EscapeControlChars(ReplaceAll(ReplaceAll(Trim(stateText), "\r", ""), "\n", " "));
    context.Out << "Servis: " << (stateRead ? serviceText : "Okunamadi (" + serviceText + ")") << "\n";
    PrintHeartbeat(context.Out, heartbeat);
    // Checked after the service and heartbeat lines, so those still appear when the plans cannot
    // be read.
    if (!plansError.empty()) {
        context.Err << "Hata: " << EscapeControlChars(plansError) << "\n";
        return exitCode;
    }
    // Reached when the heartbeat stood in for the plans. The text speaks of the state above it, so
    // it has to follow the heartbeat lines; returning here also avoids claiming that no plan is
    // defined.
    if (!plansReadable) {
        context.Out << plansClosed << "\n";
        return exitCode;
    }
    if (plans.empty()) context.Out << "\nTanimli plan yok.\n";
    for (const TBackupPlan& plan : plans) {
        std::string schedule = GetScheduleText(plan);
        // The days matter just for a weekly schedule that runs by itself; other plans leave the
        // field out.
        if (plan.AutoRun && SameText(plan.ScheduleType, "weekly"))
            schedule += " (gunler: " + plan.WeeklyDays + ")";
        context.Out << "\n"
                    << EscapeControlChars(plan.Name) << " [" << EscapeControlChars(plan.ID) << "]\n"
                    << "  Tur: " << GetBackupTypeDisplayName(plan) << "   Etkin: " << YesNo(plan.Enabled)
                    << "   Otomatik: " << YesNo(plan.AutoRun) << "\n"
                    << "  Zamanlama: " << EscapeControlChars(schedule) << "\n"
                    << "  Sonraki calisma: " << DateText(NextDueTime(plan, now, now)) << "\n"
                    << "  Son calisma: " << DateText(plan.LastRunAt)
                    << "   Sonuc: " << EscapeControlChars(OrDash(plan.LastStatus)) << "\n"
                    << "  Mesaj: " << EscapeControlChars(OrDash(plan.LastMessage)) << "\n";
    }
    return exitCode;
}

int ListPlanBackupFiles(const THeadlessContext& context, const std::string& planKey) {
    TBackupPlan plan;
    if (!LoadPlan(context, planKey, plan)) return 1;
    std::vector<TDriveFileInfo> files;
    std::string message;
    if (!ListFiles(context, plan, files, message)) return 1;
    // An empty listing is a valid answer and returns 0, while RestorePlanBackups treats it as a
    // failure because nothing could arrive.
    if (files.empty()) {
        context.Out << EscapeControlChars(OrDash(message)) << "\n";
        return 0;
    }
    for (const TDriveFileInfo& file : files)
        context.Out << DateText(file.ModifiedTime) << "  " << FormatByteSize(file.Size) << "  "
                    << ShownName(file) << "\n";
    context.Out << files.size() << " dosya.\n";
    return 0;
}

int ListPlanFileRevisions(const THeadlessContext& context, const std::string& planKey,
                          const std::string& fileKey) {
    TBackupPlan plan;
    if (!LoadPlan(context, planKey, plan)) return 1;
    std::vector<TDriveFileInfo> files;
    std::string message;
    TDriveFileInfo file;
    // The file key is looked up in a fresh listing to get the file ID that the revision query
    // needs. Whichever step fails has printed its own message.
    if (!ListFiles(context, plan, files, message) || !FindFile(context, files, fileKey, file)) return 1;
    std::vector<TDriveRevisionInfo> revisions;
    if (!context.NewEngine()->ListDriveFileRevisions(file.FileID, revisions, message)) {
        context.Err << EscapeControlChars(message) << "\n";
        return 1;
    }
    SortRevisionsNewestFirst(revisions);
    if (revisions.empty()) context.Out << EscapeControlChars(OrDash(message)) << "\n";
    for (size_t i = 0; i < revisions.size(); ++i) {
        const TDriveRevisionInfo& revision = revisions[i];
        // Numbers count down so that the oldest is #1: of three revisions, index 0 shows #3 and
        // index 2 shows #1. The number is for reading; a restore asks for the revision ID printed
        // further along the line.
        context.Out << "#" << revisions.size() - i << "  " << DateText(revision.ModifiedTime) << "  "
                    << FormatByteSize(revision.Size) << "  " << EscapeControlChars(revision.RevisionID)
                    << (revision.KeepForever ? "  (saklaniyor)" : "") << "\n";
    }
    return 0;
}

// Takes one of three paths: all files when fileKey is empty, the current file when revisionID is
// empty, else that one revision.
int RestorePlanBackups(const THeadlessContext& context, const std::string& planKey,
                       const std::string& fileKey, const std::string& revisionID,
                       const std::string& targetDir) {
    TBackupPlan plan;
    if (!LoadPlan(context, planKey, plan)) return 1;
    std::vector<TDriveFileInfo> files;
    std::string message;
    if (!ListFiles(context, plan, files, message)) return 1;

    // One engine serves all downloads of this call. The listing above used an engine of its own,
    // so the progress callback set here reports on downloads alone.
    std::unique_ptr<TCloudBackupService> engine = context.NewEngine();
    TTerminalProgressLine progress(context.Out, "Indiriliyor");
    engine->SetOnDownloadProgress([&progress](int64_t done, int64_t total) { progress.Show(done, total); });
    // Made once something is to be downloaded; left empty, it goes again.
    TDownloadFolder folder(targetDir);
    // Called on each path after the names have been checked and right before downloading, so a
    // mistyped plan, file or revision does not create a folder.
    const auto makeFolder = [&] {
        if (folder.Make(message)) return true;
        context.Err << EscapeControlChars(message) << "\n";
        return false;
    };

    if (fileKey.empty()) {
        if (files.empty()) {
            context.Err << EscapeControlChars(OrDash(message)) << "\n";
            return 1;
        }
        if (!makeFolder()) return 1;
        int failed = 0;
        // A failed file does not stop the rest. With 5 files and 2 failures the summary counts 3
        // and 2, and the command returns 1.
        for (const TDriveFileInfo& file : files) {
            const bool ok = DownloadFile(context, *engine, file, targetDir);
            progress.Finish();
            failed += ok ? 0 : 1;
        }
        context.Out << files.size() - failed << " dosya indirildi, " << failed << " dosya basarisiz.\n";
        return failed == 0 ? 0 : 1;
    }

    TDriveFileInfo file;
    if (!FindFile(context, files, fileKey, file)) return 1;
    if (revisionID.empty()) {
        if (!makeFolder()) return 1;
        const bool ok = DownloadFile(context, *engine, file, targetDir);
        progress.Finish();
        return ok ? 0 : 1;
    }

    std::vector<TDriveRevisionInfo> revisions;
    if (!engine->ListDriveFileRevisions(file.FileID, revisions, message)) {
        context.Err << EscapeControlChars(message) << "\n";
        return 1;
    }
    // The same order as in ListPlanFileRevisions; the number in the file name below is counted
    // from it and would otherwise differ from the one listed.
    SortRevisionsNewestFirst(revisions);
    for (size_t i = 0; i < revisions.size(); ++i) {
        if (revisions[i].RevisionID != revisionID) continue;
        // Built from the file's own name, not its listed path, so the plan's subfolders are not
        // repeated for a single revision. The date and number tell it apart from the current file
        // and from other revisions.
        const std::string name = MakeRevisionFileName(file.Name, revisions[i].ModifiedTime,
                                                      static_cast<int>(revisions.size() - i));
        if (!makeFolder()) return 1;
        std::string target;
        if (!MakeLocalTargetPath(targetDir, name, target, message)) {
            context.Err << EscapeControlChars(message) << "\n";
            return 1;
        }
        const bool ok = engine->DownloadDriveFileRevision(file.FileID, revisionID, target, message);
        progress.Finish();
        (ok ? context.Out : context.Err) << EscapeControlChars(ok ? "Indirildi: " + target : message) << "\n";
        return ok ? 0 : 1;
    }
    // No revision had this ID, compared exactly, or the file has none at all. No folder has been
    // made by then.
    context.Err << "Surum bulunamadi: " << EscapeControlChars(revisionID) << "\n";
    return 1;
}

}  // namespace strovik
