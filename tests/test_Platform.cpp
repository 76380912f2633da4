/*
 * Exercises the platform layer's INI, lock-file, file-system, digest and locale code, with the
 * file work done on real files in temporary directories. Many tests run a table of cases: each one
 * puts a state on disk, makes the call and compares the result, with the case's name or text
 * streamed into the failure message. The umask, the account used for file access and the
 * open-failure hook are shared state. The first two are held by scoped objects, while the hook has
 * to be cleared by hand before later reads can succeed.
 */
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/Locale.h"
#include "support/SharedFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace strovik {
namespace {

// Compares the whole file after one write, so section order, blank lines, notes and line ends
// count as much as the value.
TEST(IniFile, WritesKeyByKeyLikeThePrivateProfileFunctions) {
    test::TTempDir dir;
    const std::string path = dir.File("x.ini");
    platform::TIniFile ini(path);
    // Section and key match in any case: writing "a", "K" to "[A]", "k=1" keeps the header but
    // gives the key line the caller's spelling, "K=2". A new key goes after the section's last
    // line and before the blank one, and a new section is set off by a blank line. The bare "def"
    // belongs to the value above it and goes with it, while the "# note" line stays. LF input
    // comes out as CRLF, and a byte order mark is kept.
    const struct {
        const char* Before;  // nullptr: no file
        const char* Section;
        const char* Key;
        const char* Value;
        const char* After;
    } cases[] = {
        {nullptr, "A", "k", "1", "[A]\r\nk=1\r\n"},
        {"[A]\r\nk=1\r\n", "a", "K", "2", "[A]\r\nK=2\r\n"},
        {"[A]\r\n k = 1\r\n", "A", "k", "2", "[A]\r\nk=2\r\n"},
        {"[A]\r\nk=1\r\n\r\n[B]\r\nx=y\r\n", "A", "n", "3", "[A]\r\nk=1\r\nn=3\r\n\r\n[B]\r\nx=y\r\n"},
        {"[A]\r\nk=1\r\n", "B", "n", "3", "[A]\r\nk=1\r\n\r\n[B]\r\nn=3\r\n"},
        {"; head\r\n[A]\r\nk=abc\r\ndef\r\n# note\r\nm=1\r\n", "A", "k", "z",
         "; head\r\n[A]\r\nk=z\r\n# note\r\nm=1\r\n"},
        {"\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "2", "\xEF\xBB\xBF[A]\r\nk=2\r\n"},
    };
    for (const auto& c : cases) {
        // Gives the nullptr case a missing file and keeps one case's output out of the next. The
        // single TIniFile sees its file change underneath it, so it must not answer from contents
        // it read earlier.
        platform::DeleteFile(path);
        if (c.Before) test::WriteText(path, c.Before);
        ini.WriteString(c.Section, c.Key, c.Value);
        EXPECT_EQ(test::ReadText(path), c.After) << (c.Before ? c.Before : "(none)");
    }
    // Reads what the last case left behind, "[A]" with "k=2", so a new final row in the table
    // changes what is expected here.
    EXPECT_EQ(ini.ReadString("a", "K"), "2");
    EXPECT_EQ(ini.ReadString("A", "missing", "def"), "def");
}

TEST(FileLock, LockFilesGetTheModeOfTheSharedFilesWhateverTheUmask) {
    // Creation alone would turn 0660 into 0640 under 022 and into 0600 under 077. Getting 0660
    // under both means that the mode does not depend on the umask.
    for (const mode_t mask : {022, 077}) {
        test::TScopedUmask umask(mask);
        test::TTempDir dir;
        { platform::TFileLock lock(dir.File("store.json.lock")); }
        // The lock has been released by now, so this also requires the lock file to stay on disk
        // afterwards.
        EXPECT_EQ(test::FileMode(dir.File("store.json.lock")), 0660) << "umask " << mask;
    }
}

TEST(IniFile, RawReadsFindWhatTheWriterWrites) {
    test::TTempDir dir;
    const std::string path = dir.File("x.ini");
    const platform::TIniFile ini(path);
    // The value is everything after "=", blanks included, but blanks around the section name are
    // ignored. Bare lines that follow are trimmed and joined on: "ab", "  cd " and "ef" give
    // "abcdef", and "==" adds nothing. A note, a blank line or a new section ends the value. When
    // the first "[A]" lacks the key, a later "[A]" is still searched.
    const struct {
        const char* Text;
        const char* Raw;  // of key "k" in section "A"
    } cases[] = {
        {"[A]\r\nk= v \r\n", " v "},
        {"\xEF\xBB\xBF[ a ]\nK=v\n", "v"},
        {"[A]\n k=v\n", ""},  // blanks before the key or "=": the raw read does not take the line
        {"[A]\nk =v\n", ""},
        {"[A]\nk=ab\n  cd \nef\n==\n", "abcdef"},
        {"[A]\nk=ab\n; note\ncd\n", "ab"},
        {"[A]\nk=ab\n\ncd\n", "ab"},
        {"[A]\nk=ab\n[B]\ncd\n", "ab"},
        {"k=top\n[B]\nk=b\n[A]\nk=a\n", "a"},
        {"[A]\nx=1\n[B]\n[A]\nk=second\n", "second"},
    };
    for (const auto& c : cases) {
        platform::WriteFileAtomic(path, c.Text);
        EXPECT_EQ(ini.ReadRawString("A", "k"), c.Raw) << c.Text;
    }
    platform::DeleteFile(path);
    // A missing file reads as an empty string, just like a key that is not found, so the result
    // alone does not tell the two apart.
    EXPECT_EQ(ini.ReadRawString("A", "k"), "");
}

TEST(FileSystem, CopiesGetTheModeAskedForWhateverTheUmask) {
    // With this umask a mode taken from the source shrinks, 0644 to 0600, while a mode passed
    // explicitly must arrive in full as 0660.
    test::TScopedUmask umask(077);
    test::TTempDir dir;
    // The source needs the chmod that follows because a file created under umask 077 cannot come
    // out as 0644, and chmod does not apply the umask.
    test::WriteText(dir.File("src"), "data");  // 0644
    ::chmod(dir.File("src").c_str(), 0644);
    platform::CopyFile(dir.File("src"), dir.File("same"), true);
    platform::CopyFile(dir.File("src"), dir.File("shared"), true, false, platform::kPrivateSharedFileMode);
    EXPECT_EQ(test::FileMode(dir.File("same")),
              0600);  // the source's, narrowed by the umask
    EXPECT_EQ(test::FileMode(dir.File("shared")), 0660);
    EXPECT_EQ(test::ReadText(dir.File("shared")), "data");
}

TEST(FileSystem, AtomicWriteReplacesWholeFilesWithTheirMode) {
    test::TTempDir dir;
    const std::string path = dir.File("store.json");
    platform::WriteFileAtomic(path, "first");
    // Replaces an existing file with a shorter-lived mode in play: both the text and the 0600 must
    // be those of this second call, not of the first.
    platform::WriteFileAtomic(path, "second", 0600);
    EXPECT_EQ(test::ReadText(path), "second");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode carries besides the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(platform::ListDirectory(dir.Path(), "*", platform::TListKind::All).size(),
              1u);  // no temporaries
    // The parent folder is not created on the way; a missing one is a write error.
    EXPECT_THROW(platform::WriteFileAtomic(dir.File("missing/x"), "x"), EWriteError);
}

TEST(FileSystem, CopyListAndMoveFollowTheSystemRules) {
    test::TTempDir dir;
    test::WriteText(dir.File("a.BAK"), "a");
    test::WriteText(dir.File("b.bak"), "b");
    test::WriteText(dir.File("c.txt"), "c");
    // A folder whose name fits the pattern, to show that a listing without a kind leaves folders
    // out.
    platform::ForceDirectories(dir.File("sub.bak"));
    std::vector<std::string> names;
    for (const auto& e : platform::ListDirectory(dir.Path(), "*.bak")) names.push_back(e.Name);
    // The pattern ignores case, so "a.BAK" fits "*.bak". The vectors are compared in order, which
    // makes the order of the listing part of the contract.
    EXPECT_EQ(names, (std::vector<std::string>{"a.BAK", "b.bak"}));
    EXPECT_EQ(platform::ListDirectory(dir.Path(), "*", platform::TListKind::Directories).size(), 1u);

    // With true as the third argument an existing target is refused and keeps its text. A missing
    // source raises EFOpenError instead, so a caller can tell which side failed.
    EXPECT_THROW(platform::CopyFile(dir.File("a.BAK"), dir.File("b.bak"), true), EWriteError);
    EXPECT_EQ(test::ReadText(dir.File("b.bak")), "b");
    EXPECT_THROW(platform::CopyFile(dir.File("none"), dir.File("z"), true), EFOpenError);
    // Reports an existing target by returning false, where a plain POSIX rename would silently
    // replace it.
    EXPECT_FALSE(platform::MoveFile(dir.File("a.BAK"), dir.File("b.bak")));
    EXPECT_TRUE(platform::MoveFile(dir.File("a.BAK"), dir.File("d.bak")));
    EXPECT_TRUE(platform::ForceDirectories(dir.File("x/y/z")));
    // The dot belongs to the folder "a.b", so the file "c" has no extension. ChangeFileExt appends
    // the new one when there is none to replace.
    EXPECT_EQ(platform::ExtractFileExt("/a.b/c"), "");
    EXPECT_EQ(platform::ChangeFileExt("/d/x.bak", ".rar"), "/d/x.rar");
    EXPECT_EQ(platform::ChangeFileExt("/d/x", ".rar"), "/d/x.rar");
}

TEST(FileSystem, EntryKindsNeverFollowALinkAtTheEnd) {
    test::TTempDir dir;
    test::WriteText(dir.File("file"), "x");
    platform::ForceDirectories(dir.File("dir"));
    std::filesystem::create_symlink(dir.File("file"), dir.File("to-file"));
    std::filesystem::create_symlink(dir.File("dir"), dir.File("to-dir"));
    std::filesystem::create_symlink(dir.File("gone"), dir.File("dangling"));
    // Stands for entries that are neither file, folder nor link. Opening a FIFO for reading can
    // block until a writer comes, so the kind has to be found without opening it.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    using platform::TEntryKind;
    const struct {
        const char* Name;
        TEntryKind Kind;
        bool Exists;  // PathExists: any entry, the link itself counts
    } cases[] = {
        {"missing", TEntryKind::None, false},       {"file", TEntryKind::File, true},
        {"dir", TEntryKind::Directory, true},       {"to-file", TEntryKind::SymbolicLink, true},
        {"to-dir", TEntryKind::SymbolicLink, true}, {"dangling", TEntryKind::SymbolicLink, true},
        {"fifo", TEntryKind::Other, true},          {"dir/missing", TEntryKind::None, false},
    };
    for (const auto& c : cases) {
        // A check that followed links would call "to-file" a file and "dangling" missing; both
        // must come back as links.
        EXPECT_EQ(platform::GetEntryKind(dir.File(c.Name)), c.Kind) << c.Name;
        EXPECT_EQ(platform::PathExists(dir.File(c.Name)), c.Exists) << c.Name;
    }
}

// What a folder walk needs to decide on a link: that it is one, who made
// it, who owns what it reaches, and where that really is.
TEST(FileSystem, LinksAreListedWithTheirOwnersAndWhereTheyLead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
    test::TTempDir dir;
    test::WriteText(dir.File("kok.txt"), "x");
    platform::ForceDirectories(dir.File("alt"));
    test::WriteText(dir.File("alt/onun.txt"), "y");
    ASSERT_EQ(::chown(dir.File("alt/onun.txt").c_str(), test::kOtherAccount, test::kOtherAccount), 0);
    // The temporary folder may itself be reached through a link, so expected targets start from
    // its resolved path. If that lookup fails, "?" makes the comparisons fail rather than match by
    // chance.
    const std::string real = platform::RealPath(dir.Path()).value_or("?");
    const uid_t other = test::kOtherAccount;
    // LinkOwner is the owner of the link that was asked about, not of links further along:
    // "d-chain" belongs to 0 although it passes through "a-root", which the other account made.
    // Relative targets start at the link's own folder, so "./alt/.." leads back to the test
    // folder. A missing target and a loop both give no result.
    const struct {
        const char* Name;
        std::string Target;
        uid_t MadeBy;
        bool Listed;  // among the entries; otherwise an unreachable link
        bool IsDirectory;
        std::optional<platform::TLinkTarget> Resolved;
    } cases[] = {
        {"a-root", dir.File("kok.txt"), other, true, false,
         platform::TLinkTarget{other, 0, real + "/kok.txt"}},
        {"b-own", "alt/onun.txt", other, true, false,
         platform::TLinkTarget{other, other, real + "/alt/onun.txt"}},
        {"c-dir", "./alt/..", 0, true, true, platform::TLinkTarget{0, 0, real}},
        {"d-chain", "a-root", 0, true, false, platform::TLinkTarget{0, 0, real + "/kok.txt"}},
        {"e-dangling", dir.File("yok"), other, false, false, std::nullopt},
        {"f-loop", "f-loop", 0, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::filesystem::create_symlink(c.Target, dir.File(c.Name));
        // lchown changes the link itself; chown would change the owner of the target and fail on
        // the dangling link.
        ASSERT_EQ(::lchown(dir.File(c.Name).c_str(), c.MadeBy, c.MadeBy), 0) << c.Name;
    }
    const platform::TDirectoryListing listing =
        platform::ReadDirectory(dir.Path(), "*", platform::TListKind::All);
    ASSERT_TRUE(listing.Ok()) << listing.Error.Text;
    EXPECT_EQ(listing.UnreachableLinks, (std::vector<std::string>{"e-dangling", "f-loop"}));
    for (const auto& c : cases) {
        const auto entry = std::find_if(listing.Entries.begin(), listing.Entries.end(),
                                        [&](const platform::TDirEntry& e) { return e.Name == c.Name; });
        // Fatal on a mismatch, because the lines below dereference the iterator whenever the case
        // is meant to be listed.
        ASSERT_EQ(entry != listing.Entries.end(), c.Listed) << c.Name;
        if (c.Listed) {
            EXPECT_TRUE(entry->IsLink) << c.Name;
            EXPECT_EQ(entry->IsDirectory, c.IsDirectory) << c.Name;
        }
        const std::optional<platform::TLinkTarget> resolved = platform::ResolveLink(dir.File(c.Name));
        // Both optionals must agree before either is dereferenced; the next line then ends the
        // cases that have no target.
        ASSERT_EQ(resolved.has_value(), c.Resolved.has_value()) << c.Name;
        if (!resolved) continue;
        EXPECT_EQ(resolved->LinkOwner, c.Resolved->LinkOwner) << c.Name;
        EXPECT_EQ(resolved->TargetOwner, c.Resolved->TargetOwner) << c.Name;
        EXPECT_EQ(resolved->TargetPath, c.Resolved->TargetPath) << c.Name;
    }
    // Plain entries also resolve to nothing, so an empty result does not by itself mean a broken
    // link.
    for (const char* plain : {"kok.txt", "alt"}) {
        EXPECT_EQ(platform::ResolveLink(dir.File(plain)), std::nullopt) << "no link: " << plain;
        const auto entry = std::find_if(listing.Entries.begin(), listing.Entries.end(),
                                        [&](const platform::TDirEntry& e) { return e.Name == plain; });
        ASSERT_NE(entry, listing.Entries.end()) << plain;
        EXPECT_FALSE(entry->IsLink) << plain;
    }
}

TEST(FileSystem, TheLockedFileSeamFailsOpensWithTheTypedError) {
    test::TTempDir dir;
    test::WriteText(dir.File("locked.mdf"), "data");
    // Returning true from the hook makes the open of that path fail, which imitates a locked file
    // without needing a second program.
    platform::SetOpenFailureHookForTesting([](const std::string& p) { return p.ends_with("locked.mdf"); });
    EXPECT_THROW(platform::ReadFileToString(dir.File("locked.mdf")), EFOpenError);
    EXPECT_THROW(platform::TInputFile file(dir.File("locked.mdf")), EFOpenError);
    platform::SetOpenFailureHookForTesting(nullptr);
    // Reading the same file again shows that the hook was the sole cause of the failures.
    EXPECT_EQ(platform::ReadFileToString(dir.File("locked.mdf")), "data");
}

TEST(FileSystem, WhatCannotBeReadSaysWhyWithAKindToBranchOn) {
    namespace fs = std::filesystem;
    test::TTempDir dir;
    platform::ForceDirectories(dir.File("acik"));
    platform::ForceDirectories(dir.File("aranamaz"));
    test::WriteText(dir.File("acik/a.txt"), "a");
    fs::create_symlink(dir.File("yok"), dir.File("acik/kopuk"));  // a dangling link is no entry
    test::WriteText(dir.File("dosya"), "x");
    test::WriteText(dir.File("kapali.txt"), "x");
    platform::ForceDirectories(dir.File("okunamaz"));
    test::WriteText(dir.File("aranamaz/b.txt"), "b");
    // Modes are taken away last, since "b.txt" could not be created in "aranamaz" without search
    // permission. Write and search without read hides the names in "okunamaz"; read without search
    // shows the names in "aranamaz" but refuses their details.
    fs::permissions(dir.File("kapali.txt"), fs::perms::none);
    fs::permissions(dir.File("okunamaz"), fs::perms::owner_write | fs::perms::owner_exec);
    fs::permissions(dir.File("aranamaz"), fs::perms::owner_read);
    using platform::TFsErrorKind;
    const std::string denied = platform::SystemErrorText(EACCES);
    // Kind is coarser than Text: "yok" and "dosya" are both NotFound, but one carries the system's
    // wording for ENOENT and the other that for ENOTDIR.
    const struct {
        const char* Folder;
        TFsErrorKind Kind;
        std::string Text;
        std::vector<std::string> Names;
    } cases[] = {
        {"acik", TFsErrorKind::None, "", {"a.txt"}},
        {"yok", TFsErrorKind::NotFound, platform::SystemErrorText(ENOENT), {}},
        {"dosya", TFsErrorKind::NotFound, platform::SystemErrorText(ENOTDIR), {}},
        {"okunamaz", TFsErrorKind::AccessDenied, denied, {}},
        {"aranamaz", TFsErrorKind::AccessDenied, denied, {}},  // names readable, entries not
    };
    {
        // Root is not bound by permission bits, so the denied cases need an account that is. It
        // holds to the end of this block.
        test::TScopedFileAccount account(dir.Path());
        ASSERT_TRUE(account.Ready());
        for (const auto& c : cases) {
            const platform::TDirectoryListing listing =
                platform::ReadDirectory(dir.File(c.Folder), "*", platform::TListKind::All);
            EXPECT_EQ(listing.Error.Kind, c.Kind) << c.Folder;
            EXPECT_EQ(listing.Error.Text, c.Text) << c.Folder;
            std::vector<std::string> names;
            for (const auto& entry : listing.Entries) names.push_back(entry.Name);
            EXPECT_EQ(names, c.Names) << c.Folder;
        }
        // A file its permissions refuse is told from one another program holds.
        EXPECT_THROW(platform::ReadFileToString(dir.File("kapali.txt")), EFAccessDenied);
        EXPECT_THROW(platform::TInputFile file(dir.File("kapali.txt")), EFAccessDenied);
        platform::SetOpenFailureHookForTesting([](const std::string& p) { return p.ends_with("a.txt"); });
        // EXPECT_THROW would also accept a type derived from EFOpenError, so the object's real
        // type is looked at here.
        try {
            platform::ReadFileToString(dir.File("acik/a.txt"));
            // Without this a read that succeeds would pass unnoticed.
            ADD_FAILURE() << "opened";
        } catch (const EFOpenError& error) {
            EXPECT_EQ(dynamic_cast<const EFAccessDenied*>(&error), nullptr) << "held, not refused";
        }
        platform::SetOpenFailureHookForTesting(nullptr);

        // Failure comes back as a value here, not as an exception, with the same kind and text as
        // a refused listing.
        const platform::TFsError made = platform::MakeDirectories(dir.File("aranamaz/alt/alt"));
        EXPECT_EQ(made.Kind, TFsErrorKind::AccessDenied);
        EXPECT_EQ(made.Text, denied);
    }
    // The path runs through a regular file, which counts as NotFound, as it does for listings.
    EXPECT_EQ(platform::MakeDirectories(dir.File("dosya/alt")).Kind, TFsErrorKind::NotFound);
    // Gives the owner access again, so that the temporary folder and its contents can be removed.
    for (const char* name : {"kapali.txt", "okunamaz", "aranamaz"})
        fs::permissions(dir.File(name), fs::perms::owner_all);
}

TEST(FileSystem, RemovingEmptyFoldersKeepsEveryFileAndNeverFollowsALink) {
    test::TTempDir dir;
    // Lies outside the tree and can be reached from it only through the link, so its survival
    // proves that the link was not followed.
    platform::ForceDirectories(dir.File("disari/bos"));
    // Nested empty folders have to go from the inside out: "bos" is empty only once "daha" is
    // gone.
    platform::ForceDirectories(dir.File("agac/bos/daha/bos"));
    platform::ForceDirectories(dir.File("agac/dolu/bos"));
    test::WriteText(dir.File("agac/dolu/a.txt"), "a");
    std::filesystem::create_symlink(dir.File("disari"), dir.File("agac/baglanti"));

    // False means that something had to stay. The empty "dolu/bos" is still removed, while "dolu"
    // is kept by its file and the top folder by what is left in it.
    EXPECT_FALSE(platform::RemoveEmptyDirectories(dir.File("agac")));
    std::set<std::string> left;
    // This iterator does not enter linked folders by default, so "baglanti" shows up as a single
    // entry.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.File("agac")))
        left.insert(entry.path().lexically_relative(dir.File("agac")).generic_string());
    EXPECT_EQ(left, (std::set<std::string>{"baglanti", "dolu", "dolu/a.txt"}));
    EXPECT_TRUE(platform::DirectoryExists(dir.File("disari/bos"))) << "a link is never followed";

    platform::DeleteFile(dir.File("agac/dolu/a.txt"));
    platform::DeleteFile(dir.File("agac/baglanti"));
    // With the file and the link gone, the top folder itself is removed too, not just its
    // contents.
    EXPECT_TRUE(platform::RemoveEmptyDirectories(dir.File("agac")));
    EXPECT_FALSE(platform::PathExists(dir.File("agac")));
    EXPECT_TRUE(platform::RemoveEmptyDirectories(dir.File("agac"))) << "gone already";
}

TEST(Crypto, DigestCopyGoesOnFromWhereTheOriginalStood) {
    const struct {
        platform::THashAlgorithm Algorithm;
        const char* HelloWorld;
    } cases[] = {
        {platform::THashAlgorithm::Md5, "5eb63bbbe01eeed093cb22bb8f5acdc3"},
        {platform::THashAlgorithm::Sha256,
         "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9"},
    };
    for (const auto& c : cases) {
        platform::TDigest digest(c.Algorithm);
        digest.Update("hello ", 6);
        // Taken after "hello ", so each object still needs "world". If the two shared their state,
        // one would digest "hello worldworld" and the expected value would not come out.
        platform::TDigest copy = digest;
        digest.Update("world", 5);
        copy.Update("world", 5);
        EXPECT_EQ(digest.FinalHex(), c.HelloWorld);
        EXPECT_EQ(copy.FinalHex(), c.HelloWorld);
    }
}

TEST(Locale, SystemFormatRoundTrips) {
    // An afternoon hour catches a lost AM/PM mark, and the 9 seconds catch a format that drops
    // seconds.
    const TDateTime value = platform::EncodeDateTime({2026, 12, 15, 14, 5, 9, 0});
    TDateTime parsed = 0;
    ASSERT_TRUE(platform::TryParseLocaleDateTime(platform::FormatLocaleDateTime(value), parsed))
        << platform::FormatLocaleDateTime(value);
    // Checked through a fixed pattern because the locale's own text varies from system to system.
    // Here "mm" is the month, 12, and "nn" the minutes, 05.
    EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", parsed), "2026-12-15 14:05:09");
    EXPECT_FALSE(platform::TryParseLocaleDateTime("not a date", parsed));
}

}  // namespace
}  // namespace strovik
