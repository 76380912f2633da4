#include "engine/uFolderSync.h"

#include "engine/uFileHasher.h"
#include "engine/uRevisionKeeping.h"
#include "foundation/uJsonText.h"
#include "foundation/uLogger.h"
#include "plans/uPlanActivityStore.h"
#include "platform/Errors.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace strovik {

namespace {

constexpr const char* kStage = "Klasor Upload";

// A folder, file or link below the source folder that was left out, and why.
struct TLeftOut {
    std::string RelativePath;
    platform::TFsErrorKind Kind = platform::TFsErrorKind::Other;
    std::string Reason;
};

// Every regular file below the source folder as a path relative to it with
// "/" between the levels: a folder's files first, then its subfolders; the
// folders reached through links come after the whole real tree, so a folder
// inside the source is sent from where it stands, not from a link to it.
// The service reads as root, so a link is followed only when whoever made it
// owns what it reaches, or what it reaches lies inside the source folder
// anyway: otherwise anyone who may write into the folder could send the
// system's secrets to Drive, or the whole disk with a link to "/". Each
// folder is walked once, so links cannot make the walk go round. A folder
// that cannot be read is noted and the walk goes on beside it.
class TSourceWalk {
public:
    explicit TSourceWalk(const std::string& source)
        : FSourceReal(platform::IncludeTrailingPathDelimiter(platform::RealPath(source).value_or(source))) {
        Walk(source, {});
        while (!FLinkedFolders.empty()) {
            const auto [path, relativePath] = std::move(FLinkedFolders.front());
            FLinkedFolders.pop_front();
            Walk(path, relativePath);
        }
    }

    std::vector<std::string> Files;
    std::vector<TLeftOut> Unreadable;
    std::vector<TLeftOut> ForeignLinks;  // Reason: where they lead

private:
    void Walk(const std::string& dir, const std::string& relativeDir) {
        if (const std::optional<platform::TFolderId> id = platform::GetFolderId(dir)) {
            if (!FVisited.insert({id->Device, id->Inode}).second) {
                LogInfoFmt("Baglanti zaten yedeklenen bir klasore gidiyor, atlandi: %s", relativeDir);
                return;
            }
        }
        const platform::TDirectoryListing here =
            platform::ReadDirectory(dir, "*", platform::TListKind::Files);
        const platform::TDirectoryListing below =
            here.Ok() ? platform::ReadDirectory(dir, "*", platform::TListKind::Directories) : here;
        if (!below.Ok()) {
            Unreadable.push_back({relativeDir, below.Error.Kind, below.Error.Text});
            return;
        }
        const auto prefixed = [&](const std::string& name) {
            return relativeDir.empty() ? name : relativeDir + "/" + name;
        };
        for (const std::string& name : here.UnreachableLinks)
            LogWarnFmt("Baglantinin hedefine ulasilamadi, atlandi: %s", prefixed(name));
        for (const platform::TDirEntry& entry : here.Entries) {
            const std::string path = platform::JoinPath(dir, entry.Name);
            if (!entry.IsLink || MayFollow(path, prefixed(entry.Name))) Files.push_back(prefixed(entry.Name));
        }
        for (const platform::TDirEntry& entry : below.Entries) {
            const std::string path = platform::JoinPath(dir, entry.Name);
            if (!entry.IsLink)
                Walk(path, prefixed(entry.Name));
            else if (MayFollow(path, prefixed(entry.Name)))
                FLinkedFolders.emplace_back(path, prefixed(entry.Name));
        }
    }

    bool MayFollow(const std::string& path, const std::string& relativePath) {
        const std::optional<platform::TLinkTarget> link = platform::ResolveLink(path);
        if (!link) {
            LogWarnFmt("Baglantinin hedefine ulasilamadi, atlandi: %s", relativePath);
            return false;
        }
        if (link->LinkOwner == link->TargetOwner ||
            platform::IncludeTrailingPathDelimiter(link->TargetPath).starts_with(FSourceReal))
            return true;
        ForeignLinks.push_back({relativePath, platform::TFsErrorKind::AccessDenied, link->TargetPath});
        LogWarnFmt(
            "Baglanti ile hedefinin sahibi farkli, atlandi: %s -> %s (baglanti sahibi %d, hedefin "
            "sahibi %d)",
            relativePath, link->TargetPath, static_cast<int64_t>(link->LinkOwner),
            static_cast<int64_t>(link->TargetOwner));
        return false;
    }

    std::string FSourceReal;  // with a trailing delimiter
    std::set<std::pair<uint64_t, uint64_t>> FVisited;
    std::deque<std::pair<std::string, std::string>> FLinkedFolders;  // path, relative path
};

// The names for the run's message: the first few, and how many more the log lists.
std::string JoinNames(const std::vector<TLeftOut>& items) {
    constexpr size_t kNamed = 5;
    std::string names;
    for (size_t i = 0; i < items.size() && i < kNamed; ++i)
        names += (i == 0 ? "" : ", ") + EscapeControlChars(items[i].RelativePath);
    if (items.size() > kNamed)
        names += FormatLogMessage(" ve %d tane daha (log dosyasinda)",
                                  static_cast<int64_t>(items.size() - kNamed));
    return names;
}

// A plan ID is outside input: encoded, two IDs never share a file.
std::string CacheFileName(const std::string& planID) {
    return "foldercache-" + EncodePlanIDForFileName(planID) + ".json";
}

int64_t Nanoseconds(int64_t seconds, int64_t nanoseconds) {
    return seconds * 1'000'000'000 + nanoseconds;
}

// What the file was when its MD5 was taken: any difference now means the
// MD5 must be taken again.
struct TCacheEntry {
    int64_t Size = 0;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;
    uint64_t Inode = 0;
    uint64_t Device = 0;
    std::string MD5;

    bool Matches(const platform::TFileIdentity& identity) const {
        return Size == identity.Size &&
               ModifiedNs == Nanoseconds(identity.ModifiedSeconds, identity.ModifiedNanoseconds) &&
               ChangedNs == Nanoseconds(identity.ChangedSeconds, identity.ChangedNanoseconds) &&
               Inode == identity.Inode && Device == identity.Device;
    }
};

// The checksums of a folder plan's files from earlier runs, so that an
// unchanged file is not read again: relative path -> stamps -> MD5.
class TChecksumCache {
public:
    explicit TChecksumCache(std::string path) : FPath(std::move(path)) {}

    // A missing or unreadable file gives an empty cache, rebuilt by this run.
    void Load() {
        FEntries.clear();
        if (!platform::FileExists(FPath)) return;
        nlohmann::json parsed;
        try {
            parsed = ParseOutsideJson(StripUtf8Bom(platform::ReadFileToString(FPath)));
        } catch (const std::exception& e) {
            LogException("Klasor checksum onbellegi okunamadi, yeniden olusturulacak: " + FPath, e);
            FDirty = true;
            return;
        }
        const auto files = parsed.is_object() ? parsed.find("files") : parsed.end();
        if (parsed.is_discarded() || !parsed.is_object() || files == parsed.end() || !files->is_object()) {
            LogWarnFmt("Klasor checksum onbellegi okunamadi, yeniden olusturulacak: %s", FPath);
            FDirty = true;
            return;
        }
        for (const auto& item : files->items()) {
            const std::string& path = item.key();
            const nlohmann::json& value = item.value();
            // An entry that does not read whole is left out; its file is read again.
            if (!value.is_object()) continue;
            const auto integer = [&](const char* key) {
                const auto it = value.find(key);
                return it != value.end() && it->is_number_integer();
            };
            const auto md5 = value.find("md5");
            if (!integer("size") || !integer("mtimeNs") || !integer("ctimeNs") || !integer("inode") ||
                !integer("device") || md5 == value.end() || !md5->is_string())
                continue;
            FEntries[path] = {value.at("size").get<int64_t>(),    value.at("mtimeNs").get<int64_t>(),
                              value.at("ctimeNs").get<int64_t>(), value.at("inode").get<uint64_t>(),
                              value.at("device").get<uint64_t>(), md5->get<std::string>()};
        }
    }

    // Entries of files that are no longer in the folder go.
    void KeepOnly(const std::vector<std::string>& relativePaths) {
        std::unordered_map<std::string, TCacheEntry> kept;
        for (const std::string& path : relativePaths) {
            if (auto it = FEntries.find(path); it != FEntries.end())
                kept.emplace(path, std::move(it->second));
        }
        if (kept.size() != FEntries.size()) FDirty = true;
        FEntries = std::move(kept);
    }

    std::optional<std::string> Find(const std::string& relativePath,
                                    const platform::TFileIdentity& identity) const {
        const auto it = FEntries.find(relativePath);
        if (it == FEntries.end() || !it->second.Matches(identity)) return std::nullopt;
        return it->second.MD5;
    }

    void Learn(const std::string& relativePath, const platform::TFileIdentity& identity,
               const std::string& md5) {
        TCacheEntry entry{identity.Size,
                          Nanoseconds(identity.ModifiedSeconds, identity.ModifiedNanoseconds),
                          Nanoseconds(identity.ChangedSeconds, identity.ChangedNanoseconds),
                          identity.Inode,
                          identity.Device,
                          AsciiLowerCase(md5)};
        auto [it, added] = FEntries.try_emplace(relativePath, entry);
        if (!added) {
            if (it->second.Matches(identity) && it->second.MD5 == entry.MD5) return;
            it->second = std::move(entry);
        }
        FDirty = true;
    }

    // Written whole and only when something changed. A cache that cannot be
    // written costs the next run a reading of the files, never the backup.
    void Save(const std::string& configDir) {
        if (!FDirty) return;
        try {
            nlohmann::ordered_json files = nlohmann::ordered_json::object();
            std::vector<const std::pair<const std::string, TCacheEntry>*> sorted;
            sorted.reserve(FEntries.size());
            for (const auto& item : FEntries) sorted.push_back(&item);
            std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->first < b->first; });
            for (const auto* item : sorted) {
                const TCacheEntry& e = item->second;
                files[item->first] = {{"size", e.Size},   {"mtimeNs", e.ModifiedNs}, {"ctimeNs", e.ChangedNs},
                                      {"inode", e.Inode}, {"device", e.Device},      {"md5", e.MD5}};
            }
            const nlohmann::ordered_json document = {{"version", 1}, {"files", std::move(files)}};
            platform::ForceSharedDirectory(configDir);
            // The desktop manager may run the same plan: one writer at a time.
            platform::TFileLock lock(FPath + ".lock");
            platform::WriteFileAtomic(FPath, JsonAsciiDump(document));
            FDirty = false;
        } catch (const std::exception& e) {
            LogException("Klasor checksum onbellegi yazilamadi: " + FPath, e);
        }
    }

private:
    std::string FPath;
    std::unordered_map<std::string, TCacheEntry> FEntries;
    bool FDirty = false;
};

// One Drive folder of the plan's tree as it was listed once in this run,
// kept up to date with what the run uploads.
class TDriveFolderListing {
public:
    TDriveFolderListing(std::string folderID, std::vector<TDriveFileInfo> items)
        : FFolderID(std::move(folderID)), FItems(std::move(items)) {
        for (size_t i = 0; i < FItems.size(); ++i) Index(i);
    }

    const std::string& FolderID() const { return FFolderID; }

    // The first non-folder item of that name, ASCII case ignored, in listing order.
    TDriveFileInfo* Find(const std::string& name) {
        const auto it = FFirstByName.find(AsciiLowerCase(name));
        return it == FFirstByName.end() ? nullptr : &FItems[it->second];
    }

    void Add(const TDriveFileInfo& item) {
        FItems.push_back(item);
        Index(FItems.size() - 1);
    }

private:
    void Index(size_t i) {
        if (FItems[i].MimeType != kDriveFolderMimeType)
            FFirstByName.try_emplace(AsciiLowerCase(FItems[i].Name), i);
    }

    std::string FFolderID;
    std::vector<TDriveFileInfo> FItems;
    std::unordered_map<std::string, size_t> FFirstByName;
};

// The Drive folder's place in the plan, for messages.
std::string DriveFolderTitle(const TBackupPlan& plan, const std::string& relativeFolder) {
    const std::string title = NormalizeDrivePath(Trim(plan.DriveSubFolder) + "/" + relativeFolder);
    return title.empty() ? "/" : title;
}

}  // namespace

TFolderSync::TFolderSync(TAccountDriveContext& drive, TReadableCopies& copies, std::string configDir,
                         const platform::IClock& clock)
    : FDrive(drive), FCopies(copies), FConfigDir(std::move(configDir)), FClock(clock) {}

bool TFolderSync::BackupFolderPlan(const TBackupPlan& plan, std::string& backupFilePath,
                                   std::string& resultMessage) {
    backupFilePath.clear();
    resultMessage.clear();
    if (Trim(plan.SourceFolder).empty()) throw EStrovikError("Klasor yedegi icin kaynak klasor girilmemis.");

    // The walk comes before Drive: a source that cannot be read touches nothing there.
    const std::string base = platform::IncludeTrailingPathDelimiter(plan.SourceFolder);
    TSourceWalk walk(platform::ExcludeTrailingPathDelimiter(plan.SourceFolder));
    const std::vector<std::string>& files = walk.Files;
    const std::vector<TLeftOut>& unreadableFolders = walk.Unreadable;
    if (!unreadableFolders.empty() && unreadableFolders.front().RelativePath.empty()) {
        const TLeftOut& source = unreadableFolders.front();
        if (source.Kind == platform::TFsErrorKind::NotFound)
            throw EStrovikError("Kaynak klasor bulunamadi: " + plan.SourceFolder);
        throw EStrovikError("Kaynak klasor okunamadi: " + plan.SourceFolder + " | " + source.Reason);
    }
    for (const TLeftOut& folder : unreadableFolders)
        LogWarnFmt("Klasor okunamadi, icindeki dosyalar yedeklenmedi: %s | %s", folder.RelativePath,
                   folder.Reason);
    const int64_t count = static_cast<int64_t>(files.size());

    FDrive.EnsureGoogleToken();
    const std::string target = FDrive.GetPlanTargetFolderID(plan);
    if (Trim(target).empty()) throw EStrovikError("Drive root folder ayari eksik.");
    TGoogleDrive& drive = FDrive.Drive();

    TChecksumCache cache(platform::JoinPath(FConfigDir, CacheFileName(plan.ID)));
    cache.Load();
    cache.KeepOnly(files);
    // What this run learnt stays, however the run ends.
    struct TSaveOnExit {
        TChecksumCache& Cache;
        const std::string& ConfigDir;
        ~TSaveOnExit() { Cache.Save(ConfigDir); }
    } saveOnExit{cache, FConfigDir};

    // Links skipped for their owners leave the run successful: they are not the folder's own data.
    const auto foreignLinks = [&]() -> std::string {
        if (walk.ForeignLinks.empty()) return {};
        return FormatLogMessage(" %d baglanti atlandi (sahibi farkli): %s.",
                                static_cast<int64_t>(walk.ForeignLinks.size()), JoinNames(walk.ForeignLinks));
    };
    if (count == 0 && unreadableFolders.empty()) {
        backupFilePath = plan.SourceFolder;
        resultMessage = "Klasor bos. Drive tarafinda degisiklik yapilmadi." + foreignLinks();
        return true;
    }

    // Each Drive folder is found or made and listed once per run.
    std::map<std::string, TDriveFolderListing> folders;
    const auto folderOf = [&](const std::string& relativeFolder) -> TDriveFolderListing& {
        if (auto it = folders.find(relativeFolder); it != folders.end()) return it->second;
        const std::string folderID =
            relativeFolder.empty() ? target : drive.EnsureFolderPath(target, relativeFolder);
        const TDriveFailureInfo& failure = drive.LastFailure();
        const auto kind = [&] {
            return failure.Kind == TDriveFailure::None ? TDriveFailure::Permanent : failure.Kind;
        };
        const auto google = [&] { return failure.Message.empty() ? std::string() : " | " + failure.Message; };
        // Without its folder the file would land in the Drive's root, out of the plan's sight.
        if (Trim(folderID).empty())
            throw EDriveError(
                "Drive klasoru hazirlanamadi: " + DriveFolderTitle(plan, relativeFolder) + google(), kind());
        std::vector<TDriveFileInfo> items;
        // Taken for an empty folder, a failed listing would upload a second copy of every file.
        if (!drive.TryListFiles(folderID, items))
            throw EDriveError(
                "Drive klasoru listelenemedi: " + DriveFolderTitle(plan, relativeFolder) + google(), kind());
        return folders.try_emplace(relativeFolder, folderID, std::move(items)).first->second;
    };

    int64_t added = 0, updated = 0, unchanged = 0, skipped = 0, badNames = 0;
    std::vector<TLeftOut> unreadableFiles;
    // Every record is a flushed, atomic rewrite of the shared activity file:
    // one per unchanged file would cost more than the file itself. Unchanged
    // files are recorded at most once a second (and the first and the last);
    // every file that is sent, copied or skipped is recorded.
    constexpr int64_t kUnchangedRecordSpacingMs = 1000;
    int64_t lastUnchangedRecordMs = 0;
    const auto unchangedRecordDue = [&](int64_t p) {
        const int64_t now = platform::ToMilliseconds(FClock.Now());
        if (p != 1 && p != count && now - lastUnchangedRecordMs < kUnchangedRecordSpacingMs) return false;
        lastUnchangedRecordMs = now;
        return true;
    };
    for (int64_t p = 1; p <= count; ++p) {
        const std::string& relativePath = files[static_cast<size_t>(p - 1)];
        const std::string fullPath = base + relativePath;
        if (!IsValidUtf8Text(relativePath)) {
            // Drive would keep an altered name, and a restore would bring back another file.
            ++badNames;
            LogWarnFmt("Dosya adi UTF-8 degil, atildi: %s", relativePath);  // the log escapes it
            continue;
        }
        const size_t slash = relativePath.rfind('/');
        const std::string relativeFolder =
            slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
        const std::string fileName = relativePath.substr(slash == std::string::npos ? 0 : slash + 1);
        TDriveFolderListing& folder = folderOf(relativeFolder);

        bool announced = false;
        const auto announce = [&] {
            if (announced) return;
            announced = true;
            UpdatePlanStage(plan, kStage,
                            FormatLogMessage("%d/%d dosya esleniyor: %s", p, count, relativePath), false,
                            fullPath);
        };
        TDriveFileInfo* existing = folder.Find(fileName);
        // The stamps before any reading: a change while the file is read
        // shows as different stamps afterwards and is not cached.
        const std::optional<platform::TFileIdentity> stamps = platform::GetFileIdentity(fullPath);
        const auto learn = [&](const std::string& md5) {
            if (md5.empty() || !stamps) return;
            if (platform::GetFileIdentity(fullPath) == stamps) cache.Learn(relativePath, *stamps, md5);
        };

        const auto syncFile = [&](const std::string& readPath) {
            const int64_t size = platform::GetFileSize(readPath).value_or(0);
            std::string capacityMessage;
            if (existing) {
                std::optional<std::string> md5 = stamps ? cache.Find(relativePath, *stamps) : std::nullopt;
                if (!md5) {
                    md5 = CalculateFileMD5(readPath);
                    learn(*md5);
                }
                if (!existing->MD5.empty() && SameText(existing->MD5, *md5)) {
                    ++unchanged;
                    if (!unchangedRecordDue(p)) return;
                    announce();
                    UpdatePlanStage(
                        plan, kStage,
                        FormatLogMessage("%d/%d dosya degismemis, atlandi: %s", p, count, relativePath),
                        false, fullPath);
                    return;
                }
                announce();
                if (!FDrive.CheckDriveCapacity(std::max<int64_t>(size - existing->Size, 0), capacityMessage))
                    throw EStrovikError("Kota yetersiz: " + relativePath + " | " + capacityMessage);
                const TDriveFileInfo stored =
                    drive.UpdateFileContent(existing->FileID, readPath, FOnUploadProgress);
                if (stored.FileID.empty())
                    throw EStrovikError("Drive dosya guncelleme basarisiz: " + relativePath);
                ++updated;
                existing->MD5 = stored.MD5;
                existing->Size = stored.Size;
                learn(stored.MD5);
                // A new file has only its content, which Drive keeps: nothing to pin yet.
                if (FKeeping) FKeeping->KeepRevisions(existing->FileID, relativePath);
                return;
            }
            announce();
            if (!FDrive.CheckDriveCapacity(size, capacityMessage))
                throw EStrovikError("Kota yetersiz: " + relativePath + " | " + capacityMessage);
            TDriveFileInfo stored = drive.UploadFile(readPath, folder.FolderID(), FOnUploadProgress);
            if (stored.FileID.empty()) throw EStrovikError("Drive upload basarisiz: " + relativePath);
            ++added;
            // The client checked Drive's MD5 against the bytes it read: it is the file's.
            learn(stored.MD5);
            if (stored.Name.empty()) stored.Name = fileName;
            folder.Add(stored);
        };

        struct TCopyGuard {
            std::string Path;
            ~TCopyGuard() { TReadableCopies::DeleteReadableCopy(Path); }
        } copy;
        bool copyTried = false;
        std::string copyError;
        try {
            try {
                syncFile(fullPath);
            } catch (const std::exception& error) {
                // A file its permissions refuse is held by no one: a copy would be refused as well.
                if (!IsLockedFileError(error) || dynamic_cast<const EFAccessDenied*>(&error)) throw;
                announce();
                copyTried = true;
                if (!FCopies.CreateReadableCopy(fullPath, copy.Path, copyError)) throw;
                LogWarnFmt("Snapshot kopyasi kullaniliyor: %s", relativePath);
                UpdatePlanStage(
                    plan, kStage,
                    FormatLogMessage("%d/%d dosya snapshot ile okunuyor: %s", p, count, relativePath), false,
                    copy.Path);
                syncFile(copy.Path);
            }
        } catch (const EFAccessDenied& error) {
            announce();
            unreadableFiles.push_back({relativePath, platform::TFsErrorKind::AccessDenied, error.what()});
            LogWarnFmt("Dosya okunamadi, yedeklenmedi: %s | %s", relativePath, error.what());
            UpdatePlanStage(plan, kStage,
                            FormatLogMessage("%d/%d dosya okunamadi: %s", p, count, relativePath), false,
                            fullPath);
        } catch (const std::exception& error) {
            if (!IsLockedFileError(error)) throw;
            announce();
            ++skipped;
            if (copyTried && copy.Path.empty())
                LogWarnFmt("Dosya okunamadi, snapshot da basarisiz: %s | %s", relativePath, copyError);
            else
                LogWarnFmt("Dosya baska bir uygulama tarafindan acik, atildi: %s", relativePath);
            UpdatePlanStage(
                plan, kStage,
                FormatLogMessage("%d/%d dosya acik oldugu icin atildi: %s", p, count, relativePath), false,
                fullPath);
        }
    }

    backupFilePath = plan.SourceFolder;
    // Files skipped for their names count with the skipped ones, under a
    // sentence of their own: they are not held open by anyone.
    const int64_t unreadable = static_cast<int64_t>(unreadableFiles.size());
    resultMessage = FormatLogMessage("%d dosya kontrol edildi: %d yeni, %d guncellendi, %d degismemis.",
                                     added + updated + unchanged + skipped + badNames + unreadable, added,
                                     updated, unchanged);
    if (skipped > 0)
        resultMessage +=
            FormatLogMessage(" %d dosya baska uygulama tarafindan acik oldugu icin atildi.", skipped);
    if (badNames > 0)
        resultMessage += FormatLogMessage(" %d dosya adi gecersiz oldugu icin atildi.", badNames);
    // What could not be read was not backed up: the run failed, though everything else arrived.
    if (!unreadableFiles.empty())
        resultMessage += FormatLogMessage(" %d dosya okunamadi: %s.", unreadable, JoinNames(unreadableFiles));
    if (!unreadableFolders.empty())
        resultMessage +=
            FormatLogMessage(" %d klasor okunamadi: %s.", static_cast<int64_t>(unreadableFolders.size()),
                             JoinNames(unreadableFolders));
    resultMessage += foreignLinks();
    return unreadableFiles.empty() && unreadableFolders.empty();
}

}  // namespace strovik
