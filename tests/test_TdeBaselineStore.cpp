// The TDE baseline file: what each comparison state records, the file's
// form, files that cannot be used, and a save that fails or runs beside the
// other program.

#include "engine/uTdeBaselineStore.h"

#include "foundation/uJsonText.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/DriveTestSupport.h"
#include "support/FakeClock.h"
#include "support/SharedFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace strovik {
namespace {

using nlohmann::json;

constexpr const char* kServer = "SQL01\\INST";
// The key of kServer and the database "Sales": both parts in lower case, joined by a bar.
constexpr const char* kKey = "sql01\\inst|sales";
constexpr const char* kOtherKey = "sql01\\inst|stok";
// Stored times use this value, so a time that was kept can be told from one written during the
// test.
constexpr const char* kEarlier = "2026-05-01 08:00:00";
// The moment at which FClock starts, in the form the file uses.
constexpr const char* kNow = "2026-05-04 10:30:00";

// Builds a member with exactly these three fields. Members are compared whole, so an unexpected
// field such as a pending anomaly makes a comparison fail.
json Member(const char* thumbprint, const char* firstSeen, const char* lastChecked) {
    return {{"thumbprint", thumbprint}, {"firstSeenAt", firstSeen}, {"lastCheckedAt", lastChecked}};
}

class TdeBaselineStore : public ::testing::Test {
protected:
    std::string Path() const { return FStore.GetTdeBaselinePath(); }
    // The file as written: a byte order mark, then pure ASCII JSON.
    json ReadBaseline() const {
        const std::string raw = test::ReadText(Path());
        // Checked on its own, since parsing would succeed without the mark as well.
        EXPECT_TRUE(StartsWith(raw, kUtf8Bom));
        return json::parse(StripUtf8Bom(raw));
    }
    void WriteBaseline(const json& baseline) const {
        // Tests call this before any save, when the folder may not exist yet.
        platform::ForceDirectories(FConfigDir);
        test::WriteText(Path(), std::string(kUtf8Bom) + baseline.dump());
    }
    // With the default database the member concerned is the one under kKey.
    TTdeBaselineComparison Compare(const std::string& thumbprint, const std::string& database = "Sales") {
        return FStore.CompareTdeBaseline(kServer, database, thumbprint);
    }

    test::TTempDir FTemp;
    std::string FConfigDir = FTemp.File("config");  // made by the first save
    test::TFakeClock FClock{platform::EncodeDateTime({2026, 5, 4, 10, 30, 0, 0})};
    // Declared last because it is built from the folder and the clock above. It follows later
    // changes of FClock, so Advance moves the times it writes.
    TTdeBaselineStore FStore{FConfigDir, FClock};
};

TEST_F(TdeBaselineStore, KeysAndThumbprintsIgnoreLetterCaseAndBlanks) {
    EXPECT_EQ(BuildTdeBaselineKey(" SQL01\\INST ", " Sales\t"), kKey);
    // An empty or blank thumbprint becomes the word NONE, which stands for a database without TDE.
    // A 0x prefix is kept and raised to upper case like the rest.
    const struct {
        const char* Given;
        const char* Normalized;
    } thumbprints[] = {{"ab12", "AB12"}, {" AB12 ", "AB12"}, {"0xfe", "0XFE"}, {"", "NONE"}, {" \t", "NONE"}};
    for (const auto& t : thumbprints) EXPECT_EQ(NormalizeThumbprint(t.Given), t.Normalized) << t.Given;
    EXPECT_EQ(Path(), platform::JoinPath(FConfigDir, "tdebaseline.json"));
}

// Runs one comparison per case against a freshly written file. First seen, unchanged and disabled
// update the member; newly enabled and certificate changed leave the file alone, so the old
// thumbprint remains to compare with next time.
TEST_F(TdeBaselineStore, EveryStateRecordsWhatItMust) {
    const json other = Member("EE99", kEarlier, kEarlier);
    const struct {
        const char* Name;
        // A value that is no object, such as the plain text "AB12", is treated like a missing
        // member.
        json Stored;  // the member before, null for none
        const char* Thumbprint;
        TTdeBaselineState State;
        const char* StoredThumbprint;
        // Unchanged moves lastCheckedAt only: a stored "ab12 " is reported as AB12 but stays "ab12
        // " in the file. Disabled replaces the thumbprint with NONE and still keeps firstSeenAt.
        json After;  // the member after; null: the file is not touched
    } cases[] = {
        {"first seen without TDE", nullptr, "", TTdeBaselineState::FirstSeen, "", Member("NONE", kNow, kNow)},
        {"first seen with TDE", nullptr, " ab12 ", TTdeBaselineState::FirstSeen, "",
         Member("AB12", kNow, kNow)},
        {"a member that is no object", "AB12", "ab12", TTdeBaselineState::FirstSeen, "",
         Member("AB12", kNow, kNow)},
        {"unchanged, letter case and blanks ignored", Member("AB12", kEarlier, kEarlier), "ab12 ",
         TTdeBaselineState::Unchanged, "AB12", Member("AB12", kEarlier, kNow)},
        {"unchanged as stored by hand", Member("ab12 ", kEarlier, kEarlier), "AB12",
         TTdeBaselineState::Unchanged, "AB12", Member("ab12 ", kEarlier, kNow)},
        {"unchanged without TDE", Member("NONE", kEarlier, kEarlier), "", TTdeBaselineState::Unchanged,
         "NONE", Member("NONE", kEarlier, kNow)},
        {"newly enabled", Member("NONE", kEarlier, kEarlier), "cd34", TTdeBaselineState::NewlyEnabled, "NONE",
         nullptr},
        {"certificate changed", Member("AB12", kEarlier, kEarlier), "CD34",
         TTdeBaselineState::CertificateChanged, "AB12", nullptr},
        {"disabled", Member("ab12", kEarlier, kEarlier), " ", TTdeBaselineState::Disabled, "AB12",
         Member("NONE", kEarlier, kNow)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The second member shows that saving one database leaves the others in place.
        json before = {{kOtherKey, other}};
        if (!c.Stored.is_null()) before[kKey] = c.Stored;
        WriteBaseline(before);
        const std::string rawBefore = test::ReadText(Path());

        const TTdeBaselineComparison found = Compare(c.Thumbprint);
        EXPECT_EQ(found.State, c.State);
        EXPECT_EQ(found.StoredThumbprint, c.StoredThumbprint);
        EXPECT_EQ(found.PendingAnomaly, "") << "a file without pending anomalies reads as before";
        EXPECT_EQ(found.SetAsidePath, "");
        if (c.After.is_null()) {
            // Compares the raw text, so rewriting the same content in another layout would fail
            // too.
            EXPECT_EQ(test::ReadText(Path()), rawBefore);
        } else {
            EXPECT_EQ(ReadBaseline(), json({{kKey, c.After}, {kOtherKey, other}}));
        }
    }
}

TEST_F(TdeBaselineStore, AnAnomalyIsReportedOnEveryRunUntilTheFileIsDeleted) {
    EXPECT_EQ(Compare("").State, TTdeBaselineState::FirstSeen);
    // One minute in milliseconds, from 10:30 to 10:31. If an anomaly run updated lastCheckedAt,
    // the member compared below would show it.
    FClock.Advance(60'000);
    for (int run = 0; run < 2; ++run) {
        // The stored NONE is not replaced by AB12, so the second run finds the same difference and
        // reports it again.
        EXPECT_EQ(Compare("AB12").State, TTdeBaselineState::NewlyEnabled);
        EXPECT_EQ(ReadBaseline()[kKey], Member("NONE", kNow, kNow));
    }
    ASSERT_TRUE(platform::DeleteFile(Path()));
    // With the file gone there is nothing to compare with, so AB12 becomes the new baseline with
    // fresh times.
    EXPECT_EQ(Compare("AB12").State, TTdeBaselineState::FirstSeen);
    EXPECT_EQ(ReadBaseline()[kKey], Member("AB12", "2026-05-04 10:31:00", "2026-05-04 10:31:00"));
    // The same database under other spellings of server and name.
    EXPECT_EQ(FStore.CompareTdeBaseline(" sql01\\inst", "SALES ", "ab12").State,
              TTdeBaselineState::Unchanged);
    // Still one member: the other spellings led to the same key and did not add a second.
    EXPECT_EQ(ReadBaseline().size(), 1u);
}

TEST_F(TdeBaselineStore, TheFileIsBomAsciiJsonSharedWithTheOtherProgram) {
    // This mask would reduce a file created with 0660 to 0600, so the modes checked below hold
    // only if the store does not leave them to the umask.
    test::TScopedUmask umask(077);
    Compare("", "Sat\xC4\xB1\xC5\x9F \xC3\x96zet");  // "Satis Ozet" with Turkish letters
    const std::string raw = test::ReadText(Path());
    ASSERT_TRUE(StartsWith(raw, kUtf8Bom));
    // The cast matters where char is signed: a byte such as 0xC4 would be negative there and pass
    // as less than 128.
    for (const char c : raw.substr(kUtf8Bom.size())) ASSERT_LT(static_cast<unsigned char>(c), 128) << raw;
    // Only ASCII letters are lowered in the key.
    EXPECT_NE(raw.find("\\u0131\\u015f \\u00d6zet"), std::string::npos) << raw;
    EXPECT_EQ(ReadBaseline().begin().key(), "sql01\\inst|sat\xC4\xB1\xC5\x9F \xC3\x96zet");

    // The leading 2 is the set-group-ID bit, which gives new files in the folder the folder's
    // group.
    EXPECT_EQ(test::FileMode(FConfigDir), 02770);
    EXPECT_EQ(test::FileMode(Path()), 0660);
    EXPECT_EQ(test::FileMode(Path() + ".lock"), 0660);
    std::vector<std::string> names;
    for (const auto& entry : platform::ListDirectory(FConfigDir, "*", platform::TListKind::All))
        names.push_back(entry.Name);
    // The lock file stays after the save, and no temporary file may remain beside it.
    EXPECT_EQ(names, (std::vector<std::string>{"tdebaseline.json", "tdebaseline.json.lock"}));
}

// The cases share one folder and their order counts: each damaged file takes the next free name,
// from .corrupt to .corrupt.5. A new case in the middle shifts the suffixes after it.
TEST_F(TdeBaselineStore, AnUnreadableFileIsSetAsideNeverOverwritten) {
    test::TLogToDir log(FTemp.Path());
    const struct {
        const char* Name;
        const char* Text;
        // The text itself is valid in this case; only opening the file is made to fail.
        bool OpenFails;
        const char* SetAsideAs;  // empty: the file is read
    } cases[] = {
        {"no JSON at all", "{\"sql01\\\\inst|stok\": ", false, ".corrupt"},
        {"empty", "", false, ".corrupt.2"},
        {"a list", "[{\"sql01\\\\inst|stok\": {\"thumbprint\": \"EE99\"}}]", false, ".corrupt.3"},
        {"a text", "\"NONE\"", false, ".corrupt.4"},
        {"cannot be opened", "{\"sql01\\\\inst|stok\": {\"thumbprint\": \"EE99\"}}", true, ".corrupt.5"},
        {"an object", "{\"sql01\\\\inst|stok\": {\"thumbprint\": \"EE99\"}}", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::ForceDirectories(FConfigDir);
        test::WriteText(Path(), c.Text);
        // Marks where this case's log begins, so a line logged by an earlier case cannot satisfy
        // the check.
        const size_t logBefore = log.Text().size();
        if (c.OpenFails)
            platform::SetOpenFailureHookForTesting([&](const std::string& p) { return p == Path(); });
        const TTdeBaselineComparison found = Compare("ab12");
        // Removed before the checks, which have to read the same path again.
        platform::SetOpenFailureHookForTesting(nullptr);

        EXPECT_EQ(found.State, TTdeBaselineState::FirstSeen);
        if (*c.SetAsideAs == '\0') {
            EXPECT_EQ(found.SetAsidePath, "");
            // The readable file keeps its member for the other database and gains the new one. The
            // state is still FirstSeen because this database was not in it.
            EXPECT_EQ(ReadBaseline().size(), 2u);
            continue;
        }
        const std::string setAside = Path() + c.SetAsideAs;
        EXPECT_EQ(found.SetAsidePath, setAside);
        EXPECT_EQ(test::ReadText(setAside), c.Text) << "the damaged file is kept as it was";
        // The new file starts with this member alone; nothing is carried over from the damaged
        // text, even where it names another database.
        EXPECT_EQ(ReadBaseline(), json({{kKey, Member("AB12", kNow, kNow)}}));
        EXPECT_NE(log.Text().substr(logBefore).find("TDE baseline dosyasi okunamadi ("), std::string::npos);
    }
}

TEST_F(TdeBaselineStore, AHeaderAnomalyIsKeptUntilTheFileIsDeleted) {
    WriteBaseline(
        {{kKey, Member("AB12", kEarlier, kEarlier)}, {kOtherKey, Member("NONE", kEarlier, kEarlier)}});
    // Adds two fields to the existing member and changes nothing else in it, not even
    // lastCheckedAt. The anomaly's thumbprint is normalized, so " cd34 " is stored as CD34.
    FStore.RecordPendingAnomaly(kServer, "Sales", "AB12", " cd34 ");
    json pending = Member("AB12", kEarlier, kEarlier);
    pending["pendingAnomalyThumbprint"] = "CD34";
    pending["pendingAnomalySince"] = kNow;
    EXPECT_EQ(ReadBaseline()[kKey], pending);

    // A later anomaly leaves the first one as it was recorded.
    FClock.Advance(60'000);
    FStore.RecordPendingAnomaly(kServer, "Sales", "AB12", "EF56");
    EXPECT_EQ(ReadBaseline()[kKey], pending);

    // The order matters, as each run works on what the one before left: AB12 matches, the empty
    // thumbprint then stores NONE, and EF56 is compared with that NONE. The pending CD34 has to
    // survive all three, including the save that replaces the thumbprint.
    const struct {
        const char* Thumbprint;
        TTdeBaselineState State;
    } runs[] = {
        {"AB12", TTdeBaselineState::Unchanged},
        {"", TTdeBaselineState::Disabled},
        {"EF56", TTdeBaselineState::NewlyEnabled},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.Thumbprint);
        const TTdeBaselineComparison found = Compare(run.Thumbprint);
        EXPECT_EQ(found.State, run.State);
        EXPECT_EQ(found.PendingAnomaly, "CD34");
        EXPECT_EQ(Compare("", "Stok").PendingAnomaly, "") << "other databases are not concerned";
    }

    ASSERT_TRUE(platform::DeleteFile(Path()));
    // This comparison writes a new file with a member for Sales, which is why the file is deleted
    // once more before the next step.
    EXPECT_EQ(Compare("CD34").PendingAnomaly, "");
    // A database the file does not know yet gets its member with the anomaly.
    ASSERT_TRUE(platform::DeleteFile(Path()));
    // The empty third argument is stored as the member's own thumbprint, NONE, while the fourth
    // becomes the pending one. All times are 10:31, as the clock was advanced above.
    FStore.RecordPendingAnomaly(kServer, "Sales", "", "CD34");
    pending = Member("NONE", "2026-05-04 10:31:00", "2026-05-04 10:31:00");
    pending["pendingAnomalyThumbprint"] = "CD34";
    pending["pendingAnomalySince"] = "2026-05-04 10:31:00";
    EXPECT_EQ(ReadBaseline(), json({{kKey, pending}}));
}

// Writes that fail past a size limit, as on a full disk: what was written
// before the limit stays, the rest fails with EFBIG.
class TScopedFileSizeLimit {
public:
    explicit TScopedFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
        // store can report.
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FOld;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the handler is put back, so no write can meet the limit with the
    // default handler in force.
    ~TScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    // The limit and the handler belong to the whole process, so other files written meanwhile are
    // affected too; keep the object's scope small.
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

TEST_F(TdeBaselineStore, ASaveThatFailsLeavesTheBaselineAsItWas) {
    json baseline;
    for (int i = 0; i < 20; ++i)
        baseline["sql01\\inst|db" + std::to_string(i)] = Member("AB12CD34EF56", kEarlier, kEarlier);
    WriteBaseline(baseline);
    const std::string before = test::ReadText(Path());
    // Makes sure the baseline is well above the limit of 100 bytes, so that a save of the whole
    // file cannot succeed.
    ASSERT_GT(before.size(), 200u);

    std::string error;
    {
        // The inner block ends the limit before the checks run.
        TScopedFileSizeLimit limit(100);
        error = test::ErrorOf([&] {
            // db3 is stored with a thumbprint, so the empty one given here means Disabled, one of
            // the states that write.
            Compare("", "db3");  // unchanged: saves the whole file again
        });
    }
    EXPECT_TRUE(StartsWith(error, "Dosya yazilamadi: " + Path())) << error;
    EXPECT_EQ(test::ReadText(Path()), before);
    std::vector<std::string> names;
    for (const auto& entry : platform::ListDirectory(FConfigDir, "*", platform::TListKind::All))
        names.push_back(entry.Name);
    // The part written before the failure must not stay behind as an extra file.
    EXPECT_EQ(names, (std::vector<std::string>{"tdebaseline.json", "tdebaseline.json.lock"}));
}

TEST_F(TdeBaselineStore, TwoProgramsComparingAtOnceKeepEachOthersMembers) {
    // Each program has its own store object; only the lock beside the file
    // keeps one's read-compare-write from dropping the other's member.
    constexpr int kPerProgram = 25;
    std::atomic<int> failures = 0;
    // The two prefixes give 50 different databases, so each comparison adds a member and none
    // replaces another.
    auto program = [&](const std::string& prefix) {
        TTdeBaselineStore store(FConfigDir, FClock);
        for (int i = 0; i < kPerProgram; ++i) {
            // An exception that left a thread's function would end the whole test program. It is
            // counted instead, in an atomic because both threads may add to it.
            try {
                store.CompareTdeBaseline(kServer, prefix + std::to_string(i), "AB12");
            } catch (const std::exception&) {
                ++failures;
            }
        }
    };
    std::thread service(program, "service");
    std::thread desktop(program, "desktop");
    // Both threads must have ended before the count and the file are read.
    service.join();
    desktop.join();
    EXPECT_EQ(failures, 0);
    // Any member lost between one program's read and the other's write would leave fewer than 50.
    EXPECT_EQ(ReadBaseline().size(), 2u * kPerProgram);
}

}  // namespace
}  // namespace strovik
