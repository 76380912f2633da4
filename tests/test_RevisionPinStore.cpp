// The record of the revisions the weekly and monthly generations pinned:
// per file, shared by both programs, never losing a change and never
// inventing a pin when the file is damaged.

#include "engine/uRevisionPinStore.h"

#include "platform/DateTime.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace strovik {
namespace {

// Checks the on-disk record of pinned revisions: changes are applied per file ID and read back
// with LoadPolicyPins. The cases cover adding and removing pins, damaged content, and two
// processes writing to one record at the same time.
std::set<std::string> PinsOf(const TRevisionPinStore& store, const std::string& fileID) {
    TPolicyPins all = store.LoadPolicyPins();
    std::set<std::string> ids;
    for (const auto& pin : all[fileID]) ids.insert(pin.first);
    return ids;
}

// All IDs get the same time; tests that do not look at times leave it at 0.
TPolicyPinChange Adding(std::initializer_list<std::string> ids, TDateTime pinnedAt = 0) {
    TPolicyPinChange change;
    for (const std::string& id : ids) change.Added[id] = pinnedAt;
    return change;
}

TPolicyPinChange Removing(std::initializer_list<std::string> ids) {
    TPolicyPinChange change;
    change.Removed = ids;
    return change;
}

TEST(RevisionPinStore, KeepsEachFilesPinsAndTheirTimesApartAndDropsEmptyEntries) {
    test::TTempDir dir;
    const TRevisionPinStore store(dir.Path());
    EXPECT_TRUE(store.LoadPolicyPins().empty());
    const TDateTime pinnedAt = platform::EncodeDateTime({2026, 12, 14, 9, 30, 15, 0});
    store.ApplyChanges({{"f1", Adding({"a", "b"}, pinnedAt)}, {"f2", Adding({"c"})}});
    // Removing an ID that was never recorded does no harm and leaves f1 with b alone.
    store.ApplyChanges({{"f1", Removing({"a", "never-pinned"})}});
    EXPECT_EQ(store.LoadPolicyPins(), (TPolicyPins{{"f1", {{"b", pinnedAt}}}, {"f2", {{"c", 0}}}}));
    store.ApplyChanges({{"f2", Removing({"c"})}});
    // Looks at the raw text, because an entry left empty in the file could go unnoticed through
    // the loaded pins.
    EXPECT_EQ(test::ReadText(store.GetRevisionPinPath()).find("f2"), std::string::npos);
}

TEST(RevisionPinStore, ADamagedRecordReadsAsNoPinsAndIsReplacedOnTheNextChange) {
    const char* damaged[] = {"{", "[\"a\"]", "{\"f1\": 5}", "{\"f1\": [\"x\"]}",
                             "\xEF\xBB\xBF{\"f1\": {\"x\": 5}}"};
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        test::TTempDir dir;
        const TRevisionPinStore store(dir.Path());
        test::WriteText(store.GetRevisionPinPath(), text);
        const std::set<std::string> pins = PinsOf(store, "f1");
        // For the last text, where x has a number as its value, both dropping and keeping x are
        // accepted; any other ID would be an invented pin.
        EXPECT_TRUE(pins.empty() || pins == std::set<std::string>{"x"});
        store.ApplyChanges({{"f1", Adding({"y"})}});
        EXPECT_TRUE(PinsOf(store, "f1").count("y"));
    }
}

TEST(RevisionPinStore, ChangesOfTwoProcessesAreNeverLost) {
    test::TTempDir dir;
    const TRevisionPinStore store(dir.Path());
    const auto pin = [&](const std::string& prefix) {
        // Each change reads the record, adds to it and writes it back, so two writers without
        // mutual exclusion would overwrite each other's pins. The prefixes keep the IDs distinct:
        // 40 from each side must make 80.
        for (int i = 0; i < 40; ++i) store.ApplyChanges({{"f", Adding({prefix + std::to_string(i)})}});
    };
    const pid_t child = ::fork();
    // The child leaves through _exit, so it runs neither the destructor of dir nor the rest of the
    // tests.
    if (child == 0) {
        pin("child-");
        ::_exit(0);
    }
    pin("parent-");
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(PinsOf(store, "f").size(), 80u);
}

}  // namespace
}  // namespace strovik
