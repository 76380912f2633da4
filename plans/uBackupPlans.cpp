/*
 * Reads and writes backup plans as JSON records and derives from a plan its source, schedule text,
 * file names and lock path. Loading takes each member as text, fills gaps with defaults, falls
 * back to alternative member names and then corrects numbers that are out of range. Saving
 * converts the whole list before the file is written, so a plan that cannot be stored stops the
 * save early. Changes to an existing file belong in UpdatePlans, which loads and saves under one
 * lock; SavePlans overwrites without reading.
 */
#include "plans/uBackupPlans.h"

#include "foundation/uJsonText.h"
#include "foundation/uLogger.h"
#include "foundation/uSecureString.h"
#include "platform/Errors.h"
#include "platform/Crypto.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/Locale.h"
#include "platform/TextUtils.h"
#include "plans/uJsonStore.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <optional>
#include <utility>

namespace strovik {

namespace {

// The defaults serve twice in Load: for a number that is missing or unreadable, and for most of
// those below their lowest allowed value.
constexpr int32_t kDefaultIntervalMinutes = 60;
constexpr int32_t kDefaultUploadRetryCount = 2;
constexpr int32_t kDefaultFailedFileRetentionHours = 24;
constexpr int32_t kDefaultFullBackupIntervalMinutes = 43200;  // 30 days
constexpr int32_t kMinutesPerDay = 1440;
// Keeps names built from an encoded ID well below the usual 255-byte limit.
constexpr size_t kMaxEncodedPlanIDLength = 120;

// Both separators count on every platform, because a plan may hold a path written in either style.
bool IsPathSeparator(char c) {
    return c == '/' || c == '\\';
}

// The last component of a path written with either separator.
std::string LastPathComponent(std::string path) {
    while (!path.empty() && IsPathSeparator(path.back())) path.pop_back();
    size_t pos = path.find_last_of("/\\");
    // Trailing separators are already gone, so "C:\Data\Sales\" gives "Sales". A path of
    // separators only gives an empty string, which callers must handle.
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string WithoutExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    // Only the last extension goes: "sales.2024.fdb" becomes "sales.2024". A name whose only dot
    // comes first, such as ".fdb", is kept whole instead of becoming empty.
    return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

// The fallback covers only text that does not parse; a number that parses but makes no sense
// passes through and is corrected at the end of Load.
int32_t IntOr(const std::string& text, int32_t fallback) {
    return ParseInt32(text).value_or(fallback);
}

}  // namespace

// Every check of the type goes through here, so letter case and outer spaces do not matter.
// Anything unrecognised, including an empty type, counts as "sql".
std::string NormalizeBackupType(const std::string& backupType) {
    const std::string t = Trim(backupType);
    if (SameText(t, "folder")) return "folder";
    if (SameText(t, "firebird")) return "firebird";
    return "sql";
}

bool IsFolderPlan(const TBackupPlan& plan) {
    return NormalizeBackupType(plan.BackupType) == "folder";
}
bool IsFirebirdPlan(const TBackupPlan& plan) {
    return NormalizeBackupType(plan.BackupType) == "firebird";
}

std::string GetBackupTypeDisplayName(const TBackupPlan& plan) {
    if (IsFolderPlan(plan)) return "Klasor";
    if (IsFirebirdPlan(plan)) return "Firebird";
    return "SQL";
}

std::string GetPlanSourceText(const TBackupPlan& plan) {
    if (IsFolderPlan(plan)) return Trim(plan.SourceFolder);
    // A list such as "sales;stock" is shown as "sales, stock". The result is for display and
    // naming; SplitDatabaseNames works from the raw field instead.
    return ReplaceAll(Trim(plan.DatabaseName), ";", ", ");
}

std::string GetScheduleText(const TBackupPlan& plan) {
    if (!plan.AutoRun) return "Manuel";
    if (SameText(plan.ScheduleType, "daily")) return "Gunluk " + plan.ScheduleTime;
    if (SameText(plan.ScheduleType, "weekly")) return "Haftalik " + plan.ScheduleTime;
    // Any type other than daily or weekly is shown as an interval, so an unknown schedule type
    // reads like a periodic one.
    return std::to_string(plan.IntervalMinutes) + " dk";
}

// Gives a short name for what the plan backs up: the last folder name, the database file without
// its extension, or the SQL database list. For Firebird it asks the file system, so the answer can
// change when a folder appears or disappears.
std::string GetPlanSourceName(const TBackupPlan& plan) {
    std::string result;
    if (IsFolderPlan(plan)) {
        result = LastPathComponent(GetPlanSourceText(plan));
    } else if (IsFirebirdPlan(plan)) {
        const std::string t = Trim(plan.DatabaseName);
        if (!t.empty() && platform::DirectoryExists(t)) {
            // A folder keeps its full name, since a dot in it does not start an extension:
            // "data.old" stays "data.old".
            result = LastPathComponent(t);
        } else {
            result = WithoutExtension(LastPathComponent(t));
            // A text made only of separators leaves no component, so the whole text stands in.
            if (result.empty()) result = t;
        }
    } else {
        result = GetPlanSourceText(plan);
    }
    // Load also calls this to fill an empty plan name; with no source either, the result is still
    // empty.
    if (result.empty()) result = Trim(plan.Name);
    return result;
}

std::string GetBackupFilePrefix(const TBackupPlan& plan) {
    std::string prefix = GetPlanSourceName(plan);
    // Spaces, colons and separators would break up or redirect a file name. The SQL list
    // "sales;stock" arrives here as "sales, stock" and leaves as "sales,_stock_", the last
    // underscore being added below.
    for (char& c : prefix)
        if (c == ' ' || c == ':' || c == '\\' || c == '/') c = '_';
    prefix = Trim(prefix);
    // Keeps the prefix from shrinking to a bare underscore when the plan has neither source nor
    // name.
    if (prefix.empty()) prefix = "backup";
    return prefix + "_";
}

std::string EncodePlanIDForFileName(const std::string& planID) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : planID) {
        // The unsigned byte matters: with a signed char, bytes from 0x80 up would be negative and
        // the shift below would index outside the hex table.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-') {
            encoded += c;
        } else {
            // The underscore is itself escaped, so "a_b" becomes "a_5Fb" and cannot be confused
            // with an escape sequence. A UTF-8 letter with the bytes C3 A9 becomes "_C3_A9".
            encoded += '_';
            encoded += kHex[b >> 4];
            encoded += kHex[b & 0x0F];
        }
    }
    // "_h" never comes out of the encoding above ("h" is no hex digit).
    if (encoded.size() > kMaxEncodedPlanIDLength)
        encoded = "_h" + platform::HexLower(platform::Sha256(planID));
    return encoded;
}

std::vector<std::string> SplitDatabaseNames(const TBackupPlan& plan) {
    std::string text = Trim(plan.DatabaseName);
    std::vector<std::string> names;
    if (text.empty()) return names;
    // Line breaks separate names just as semicolons do. "a;\r\n b ;;c" becomes "a;; b ;;c" and
    // yields a, b and c, because empty parts are dropped below. Duplicates are kept.
    text = ReplaceAll(ReplaceAll(ReplaceAll(text, "\r\n", ";"), "\r", ";"), "\n", ";");
    for (const std::string& part : SplitString(text, ';')) {
        std::string name = Trim(part);
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

// Uses the same directory test as GetFirebirdDatabaseFiles, so both agree on whether the text
// names a folder or a single database.
bool IsFirebirdFolderSource(const TBackupPlan& plan) {
    const std::string t = Trim(plan.DatabaseName);
    return IsFirebirdPlan(plan) && !t.empty() && platform::DirectoryExists(t);
}

std::vector<std::string> GetFirebirdDatabaseFiles(const TBackupPlan& plan) {
    std::vector<std::string> files;
    const std::string t = Trim(plan.DatabaseName);
    if (!IsFirebirdPlan(plan) || t.empty()) return files;
    if (!platform::DirectoryExists(t)) {
        // Text that is not an existing directory is returned as the one database without checking
        // that such a file exists; a wrong path therefore shows up only when it is used.
        files.push_back(t);
        return files;
    }
    for (const platform::TDirEntry& e : platform::ListDirectory(t, "*", platform::TListKind::Files)) {
        // The extension is compared in lower case, so "SALES.FDB" is found too. A folder without
        // matching files gives an empty list.
        const std::string ext = AsciiLowerCase(platform::ExtractFileExt(e.Name));
        if (ext == ".fdb" || ext == ".gdb" || ext == ".ib") files.push_back(platform::JoinPath(t, e.Name));
    }
    return files;
}

std::string FormatPlanDateTime(TDateTime value) {
    // Zero stands for "never" and is stored as empty text, which DateText turns back into zero on
    // loading.
    if (value <= 0) return {};
    return platform::FormatFixedDateTime(value);
}

bool TryParsePlanDateTime(const std::string& text, TDateTime& value) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    // The fixed format written by FormatPlanDateTime is tried first, so the file's own dates do
    // not depend on the machine's locale. The locale comes last, as a reading of dates entered in
    // another form.
    if (platform::TryParseFixedDateTime(t, value)) return true;
    if (size_t pos = t.find('T'); pos != std::string::npos) {
        std::string iso = t;
        // Replaces the first T between date and time with a space, so the fixed parser gets a
        // second try at an ISO-style value.
        iso[pos] = ' ';
        if (platform::TryParseFixedDateTime(iso, value)) return true;
    }
    return platform::TryParseLocaleDateTime(t, value);
}

namespace {

// The ordered type keeps members in the order they are assigned here. A new plan field needs a
// line here and one in Load, or it is lost at the next save.
nlohmann::ordered_json PlanToJson(const TBackupPlan& p) {
    nlohmann::ordered_json o;
    o["ID"] = p.ID;
    o["Name"] = p.Name;
    o["Description"] = p.Description;
    o["Enabled"] = p.Enabled;
    o["BackupType"] = NormalizeBackupType(p.BackupType);
    o["DatabaseName"] = p.DatabaseName;
    o["SourceFolder"] = p.SourceFolder;
    o["TempDirectory"] = p.TempDirectory;
    o["DriveSubFolder"] = p.DriveSubFolder;
    o["AutoRun"] = p.AutoRun;
    o["ScheduleType"] = p.ScheduleType;
    o["ScheduleTime"] = p.ScheduleTime;
    o["WeeklyDays"] = p.WeeklyDays;
    o["IntervalMinutes"] = p.IntervalMinutes;
    o["RunOnServiceStart"] = p.RunOnServiceStart;
    o["UseCompression"] = p.UseCompression;
    o["UseRarEncryption"] = p.UseRarEncryption;
    // A password in clear wins and is protected anew. Otherwise the undecodable stored text goes
    // back unchanged, so saving on the wrong machine does not destroy it. Protection can fail and
    // raise, which stops the whole save.
    o["RarPasswordProtected"] = p.RarPassword.empty() ? p.RarPasswordStored : ProtectString(p.RarPassword);
    o["ReportEmailAddresses"] = p.ReportEmailAddresses;
    o["DeleteLocalAfterUpload"] = p.DeleteLocalAfterUpload;
    o["LocalBackupRetentionDays"] = p.LocalBackupRetentionDays;
    o["UploadRetryCount"] = p.UploadRetryCount;
    o["CleanupFailedFiles"] = p.CleanupFailedFiles;
    o["FailedFileRetentionHours"] = p.FailedFileRetentionHours;
    o["EnableDifferential"] = p.EnableDifferential;
    o["FullBackupIntervalMinutes"] = p.FullBackupIntervalMinutes;
    o["LastFullBackupAt"] = FormatPlanDateTime(p.LastFullBackupAt);
    o["LastRunAt"] = FormatPlanDateTime(p.LastRunAt);
    o["LastStatus"] = p.LastStatus;
    o["LastMessage"] = p.LastMessage;
    o["LastBackupFile"] = p.LastBackupFile;
    // A path in a legacy 8-bit encoding would come back with U+FFFD in it and
    // name a folder that does not exist: refuse it before the file is touched.
    // The last run's results only report; like activity records they take
    // U+FFFD, so a run's own message can never stop its result being saved.
    for (const auto& member : o.items()) {
        const auto& value = member.value();
        if (!value.is_string() || IsValidUtf8Text(value.get_ref<const std::string&>())) continue;
        if (member.key() == "LastStatus" || member.key() == "LastMessage" || member.key() == "LastBackupFile")
            continue;
        // The name may be the very field that is invalid, so the ID identifies the plan in the
        // message instead.
        const std::string& plan = IsValidUtf8Text(p.Name) ? p.Name : p.ID;
        throw EStrovikError("Plan kaydedilemedi: \"" + plan + "\" planinin " + member.key() +
                            " alani gecerli UTF-8 metin degil.");
    }
    return o;
}

nlohmann::ordered_json PlansToJson(const TBackupPlanList& plans) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const TBackupPlan& plan : plans) array.push_back(PlanToJson(plan));
    return array;
}

bool BoolText(const std::string& text) {
    return SameText(text, "true");
}

TDateTime DateText(const std::string& text) {
    TDateTime value = 0;
    // A failed parse returns zero explicitly, whatever a parser may have left in value.
    return TryParsePlanDateTime(text, value) ? value : 0;
}

}  // namespace

// FFilePath is built from FConfigDir, which works because the class declares FConfigDir first;
// members are initialised in declaration order.
TBackupPlanStore::TBackupPlanStore(const std::string& configDir)
    : FConfigDir(platform::ExcludeTrailingPathDelimiter(configDir)),
      FFilePath(platform::JoinPath(FConfigDir, "backupplans.json")) {}

std::string TBackupPlanStore::GeneratePlanID() {
    return platform::NewGuidString();
}

// Lower-casing must come before encoding, which keeps letter case: "Plan-A" and "plan-a" both give
// "backupplans.run-plan-a.lock".
std::string TBackupPlanStore::PlanRunLockPath(const std::string& planID) const {
    return platform::JoinPath(FConfigDir,
                              "backupplans.run-" + EncodePlanIDForFileName(AsciiLowerCase(planID)) + ".lock");
}

std::string TBackupPlanStore::ReadLegacyDatabaseName() const {
    const std::string iniPath = platform::JoinPath(FConfigDir, "config.ini");
    if (!platform::FileExists(iniPath)) return {};
    const std::string raw = Trim(platform::TIniFile(iniPath).ReadString("MSSQLBackup", "Database"));
    std::string plain;
    // The value may be plain or protected. One that cannot be decoded counts as no name, so it
    // does not stop the plans from loading.
    return TryUnprotectString(raw, plain) ? plain : std::string();
}

TBackupPlanList TBackupPlanStore::LoadPlans() const {
    return Load(false);
}

std::string TBackupPlanStore::FindSetAsidePlanFile() const {
    // Setting aside renames the file away; any save brings it back.
    if (platform::PathExists(FFilePath)) return {};
    std::string newest;
    std::optional<platform::TFileIdentity> newestIdentity;
    // The store numbers its set-aside copies ".corrupt", ".corrupt.2", ...;
    // the rename itself sets the change time, so the newest change is the
    // last one set aside.
    for (const platform::TDirEntry& entry :
         platform::ListDirectory(FConfigDir, platform::ExtractFileName(FFilePath) + ".corrupt*")) {
        const std::string path = platform::JoinPath(FConfigDir, entry.Name);
        const std::optional<platform::TFileIdentity> identity = platform::GetFileIdentity(path);
        // A file may vanish between the listing and this query; it is then skipped.
        if (!identity) continue;
        const auto changed = [](const platform::TFileIdentity& id) {
            // Pairs compare seconds first and nanoseconds only on a tie, so two copies set aside
            // within one second are still told apart.
            return std::make_pair(id.ChangedSeconds, id.ChangedNanoseconds);
        };
        if (!newestIdentity || changed(*identity) > changed(*newestIdentity)) {
            newest = path;
            newestIdentity = identity;
        }
    }
    return newest;
}

// lockHeld passes on whether the caller already holds the file's lock: UpdatePlans does, LoadPlans
// does not.
TBackupPlanList TBackupPlanStore::Load(bool lockHeld) const {
    const TProtectedJsonArrayFile file(FFilePath, "Plan dosyasi");
    const nlohmann::json array = file.LoadArray(lockHeld);
    TBackupPlanList plans;
    std::optional<std::string> legacyDatabaseName;  // read once, when a plan needs it
    for (const nlohmann::json& element : array) {
        // One such element fails the whole load, unlike an undecodable password, which affects
        // only its own plan.
        if (!element.is_object()) throw EStrovikError("Plan dosyasi okunamadi: plan kaydi nesne degil");
        TBackupPlan p;
        // Booleans and numbers are read as text too. An empty optional means no text was found,
        // which several members below treat differently from an empty value.
        const auto text = [&](const char* key) { return JsonMemberText(element, key); };

        p.ID = text("ID").value_or("");
        p.Name = text("Name").value_or("");
        p.Description = text("Description").value_or("");
        p.Enabled = BoolText(text("Enabled").value_or(""));
        p.BackupType = NormalizeBackupType(text("BackupType").value_or("sql"));
        p.DatabaseName = text("DatabaseName").value_or("");
        // Here an empty DatabaseName also falls back, not just a missing one.
        if (p.DatabaseName.empty()) p.DatabaseName = text("Database").value_or("");
        p.SourceFolder = text("SourceFolder").value_or("");
        p.TempDirectory = text("TempDirectory").value_or("");
        p.DriveSubFolder = text("DriveSubFolder").value_or("");
        const auto autoRun = text("AutoRun");
        // Without its own member AutoRun follows Enabled, so Enabled must be read before this
        // line.
        p.AutoRun = autoRun ? BoolText(*autoRun) : p.Enabled;
        p.ScheduleType = text("ScheduleType").value_or("periodic");
        p.ScheduleTime = text("ScheduleTime").value_or("02:00");
        p.WeeklyDays = text("WeeklyDays").value_or("");
        p.IntervalMinutes = IntOr(text("IntervalMinutes").value_or(""), kDefaultIntervalMinutes);
        p.RunOnServiceStart = BoolText(text("RunOnServiceStart").value_or(""));
        const auto compression = text("UseCompression");
        p.UseCompression = compression ? BoolText(*compression) : true;
        p.UseRarEncryption = BoolText(text("UseRarEncryption").value_or(""));
        // The clear "RarPassword" member is read only when the protected one is absent. An empty
        // protected value decodes to an empty password and does not fall back.
        if (const auto protectedPassword = text("RarPasswordProtected")) {
            // A wrong secret must not be used, nor one plan stop the others:
            // keep what is stored, and this plan fails when it packs.
            if (!TryUnprotectString(*protectedPassword, p.RarPassword)) {
                p.RarPassword.clear();
                p.RarPasswordStored = *protectedPassword;
            }
        } else {
            p.RarPassword = text("RarPassword").value_or("");
        }
        const auto addresses = text("ReportEmailAddresses");
        // Only a missing member falls back to the single address; a list saved as empty stays
        // empty, so cleared recipients do not return.
        p.ReportEmailAddresses = addresses ? *addresses : text("ReportEmail").value_or("");
        p.DeleteLocalAfterUpload = BoolText(text("DeleteLocalAfterUpload").value_or(""));
        p.LocalBackupRetentionDays = IntOr(text("LocalBackupRetentionDays").value_or(""), 0);
        p.UploadRetryCount = IntOr(text("UploadRetryCount").value_or(""), kDefaultUploadRetryCount);
        const auto cleanup = text("CleanupFailedFiles");
        p.CleanupFailedFiles = cleanup ? BoolText(*cleanup) : true;
        p.FailedFileRetentionHours =
            IntOr(text("FailedFileRetentionHours").value_or(""), kDefaultFailedFileRetentionHours);
        p.EnableDifferential = BoolText(text("EnableDifferential").value_or(""));
        if (const auto minutes = text("FullBackupIntervalMinutes")) {
            p.FullBackupIntervalMinutes = IntOr(*minutes, kDefaultFullBackupIntervalMinutes);
        } else if (const auto days = text("FullBackupIntervalDays")) {
            const int64_t d = ParseInt32(*days).value_or(30);
            // Computed in 64 bits so the product cannot overflow: 30 days give 43200 minutes,
            // while 2000000 days give 2880000000, above INT32_MAX, and take the default.
            const int64_t m = d * kMinutesPerDay;
            p.FullBackupIntervalMinutes = (m > INT32_MAX || m < INT32_MIN) ? kDefaultFullBackupIntervalMinutes
                                                                           : static_cast<int32_t>(m);
        } else {
            p.FullBackupIntervalMinutes = kDefaultFullBackupIntervalMinutes;
        }
        p.LastFullBackupAt = DateText(text("LastFullBackupAt").value_or(""));
        p.LastRunAt = DateText(text("LastRunAt").value_or(""));
        p.LastStatus = text("LastStatus").value_or("");
        p.LastMessage = text("LastMessage").value_or("");
        p.LastBackupFile = text("LastBackupFile").value_or("");

        // These limits run after all reading, so they also catch values converted from days: -1
        // day gives -1440 minutes and ends as the default. Zero is valid for retention days and
        // retries, and negatives there become 0, so a retry count of -3 gives 0, not the default
        // 2.
        if (p.IntervalMinutes < 1) p.IntervalMinutes = kDefaultIntervalMinutes;
        if (p.LocalBackupRetentionDays < 0) p.LocalBackupRetentionDays = 0;
        if (p.UploadRetryCount < 0) p.UploadRetryCount = 0;
        if (p.FailedFileRetentionHours < 1) p.FailedFileRetentionHours = kDefaultFailedFileRetentionHours;
        if (p.FullBackupIntervalMinutes < 1) p.FullBackupIntervalMinutes = kDefaultFullBackupIntervalMinutes;
        // The defaults given while reading cover only missing members; these two lines cover
        // members present but empty.
        if (p.ScheduleType.empty()) p.ScheduleType = "periodic";
        if (p.ScheduleTime.empty()) p.ScheduleTime = "02:00";
        if (p.DatabaseName.empty()) {
            // The optional remembers an empty answer too, so the INI file is read at most once per
            // load, however many plans lack a name.
            if (!legacyDatabaseName) legacyDatabaseName = ReadLegacyDatabaseName();
            p.DatabaseName = *legacyDatabaseName;
        }
        // Must follow the database fallback above, because the name may be derived from
        // DatabaseName.
        if (p.Name.empty()) p.Name = GetPlanSourceName(p);
        if (!p.RarPasswordStored.empty())
            LogWarnFmt(
                "\"%s\" planinin RAR parolasi cozulemedi (plan baska bir makinede veya yapilandirma "
                "tasindi); plan duzenlenip parola yeniden girilmeli.",
                p.Name);
        plans.push_back(std::move(p));
    }
    return plans;
}

void TBackupPlanStore::SavePlans(const TBackupPlanList& plans) const {
    // Converting before the lock is taken means a plan with invalid text or a failed protection
    // raises without touching the file.
    const nlohmann::ordered_json array = PlansToJson(plans);  // protects the RAR passwords first
    const TProtectedJsonArrayFile file(FFilePath, "Plan dosyasi");
    platform::TFileLock lock(file.LockPath());
    file.SaveArray(array);
}

void TBackupPlanStore::UpdatePlans(const std::function<void(TBackupPlanList&)>& change) const {
    const TProtectedJsonArrayFile file(FFilePath, "Plan dosyasi");
    // The lock spans load, change and save, so a save by another holder of this lock cannot fall
    // in between and be overwritten.
    platform::TFileLock lock(file.LockPath());
    TBackupPlanList plans = Load(true);
    // The callback runs with the lock held, so it should be short and must not call SavePlans or
    // UpdatePlans on the same store. If it raises, nothing is saved.
    change(plans);
    file.SaveArray(PlansToJson(plans));
}

}  // namespace strovik
