#include "platform/IniFile.h"

#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace strovik::platform {

namespace {

struct TLines {
    bool HadBom = false;
    std::vector<std::string> Items;
};

TLines SplitLines(std::string_view view) {
    TLines lines;
    lines.HadBom = StartsWith(view, kUtf8Bom);
    view = StripUtf8Bom(view);
    size_t start = 0;
    while (start < view.size()) {
        size_t end = view.find('\n', start);
        std::string line(
            view.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.Items.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

TLines LoadLines(const std::string& path) {
    if (!FileExists(path)) return {};
    return SplitLines(ReadFileToString(path));
}

bool IsSectionHeader(const std::string& trimmed, std::string* name = nullptr) {
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return false;
    if (name) *name = Trim(trimmed.substr(1, trimmed.size() - 2));
    return true;
}

// The key of a "key=value" line, trimmed; empty for other lines.
std::string KeyOfLine(const std::string& line) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || IsIniCommentLine(trimmed) || IsSectionHeader(trimmed)) return {};
    size_t eq = line.find('=');
    if (eq == std::string::npos) return {};
    return Trim(line.substr(0, eq));
}

// A line that earlier releases used to carry on a value broken over lines:
// not empty, not a header, not a comment (a comment below a protected value
// would break its decoding), and without "=".
bool IsContinuationLine(const std::string& line) {
    const std::string trimmed = Trim(line);
    return !trimmed.empty() && !IsSectionHeader(trimmed) && !IsIniCommentLine(trimmed) &&
           line.find('=') == std::string::npos;
}

std::string ReadAll(TInputFile& file) {
    std::string text;
    char buffer[65536];
    while (const size_t n = file.ReadAt(static_cast<int64_t>(text.size()), buffer, sizeof buffer))
        text.append(buffer, n);
    return text;
}

std::string EntryID(const std::string& section, const std::string& key) {
    return AsciiLowerCase(section) + '\n' + AsciiLowerCase(key);
}

// The values of the file by EntryID: the first occurrence of each key, in
// sections of the same name alike.
struct TIndex {
    std::unordered_map<std::string, std::string> Values;     // for ReadString
    std::unordered_map<std::string, std::string> RawValues;  // for ReadRawString
};

TIndex Index(const std::vector<std::string>& lines) {
    TIndex index;
    std::string section;
    bool inSection = false;  // lines before the first section belong to none
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string name;
        if (IsSectionHeader(Trim(line), &name)) {
            section = std::move(name);
            inSection = true;
            continue;
        }
        const std::string key = inSection ? KeyOfLine(line) : std::string();
        if (key.empty()) continue;
        const std::string id = EntryID(section, key);
        const size_t eq = line.find('=');
        std::string value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        index.Values.try_emplace(id, std::move(value));
        if (eq != key.size()) continue;  // blanks before the key or "="
        std::string raw = line.substr(eq + 1);
        for (size_t j = i + 1; j < lines.size() && IsContinuationLine(lines[j]); ++j) raw += Trim(lines[j]);
        index.RawValues.try_emplace(id, std::move(raw));
    }
    return index;
}

}  // namespace

struct TIniFile::TParsed {
    // What tells one version of the file from another: writes replace the
    // file, so the inode changes; an edit in place changes the size or time.
    std::optional<TFileIdentity> Identity;  // none: no file
    // Holding the version read open keeps its inode from being given to a
    // later version, which could otherwise look the same.
    std::unique_ptr<TInputFile> Pinned;
    TIndex Entries;
};

TIniFile::~TIniFile() = default;

bool IsIniCommentLine(const std::string& trimmedLine) {
    return !trimmedLine.empty() && (trimmedLine[0] == ';' || trimmedLine[0] == '#');
}

TIniFile::TIniFile(std::string path) : FPath(std::move(path)) {}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // Both programs write keys; the lock keeps one's read-modify-write from
    // dropping the other's key.
    TFileLock lock(FPath + ".lock");
    TLines lines = LoadLines(FPath);
    const std::string newLine = key + "=" + value;
    auto& items = lines.Items;
    // Drop a trailing empty line from the final newline; it is written back.
    if (!items.empty() && items.back().empty()) items.pop_back();

    bool inSection = false;
    size_t sectionEnd = std::string::npos;  // index after the last line of the section
    bool written = false;
    for (size_t i = 0; i < items.size(); ++i) {
        std::string name;
        if (IsSectionHeader(Trim(items[i]), &name)) {
            if (inSection) break;  // the first section of that name holds the key
            inSection = SameText(name, section);
            if (inSection) sectionEnd = i + 1;
            continue;
        }
        if (!inSection) continue;
        if (!Trim(items[i]).empty()) sectionEnd = i + 1;
        if (SameText(KeyOfLine(items[i]), key)) {
            items[i] = newLine;
            // Continuation lines of an old value would be read back as part of
            // the new one; they go with the line they belonged to.
            size_t j = i + 1;
            while (j < items.size() && IsContinuationLine(items[j])) ++j;
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i + 1),
                        items.begin() + static_cast<std::ptrdiff_t>(j));
            written = true;
            break;
        }
    }
    if (!written) {
        if (sectionEnd != std::string::npos) {
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(sectionEnd), newLine);
        } else {
            if (!items.empty() && !Trim(items.back()).empty()) items.emplace_back();
            items.push_back("[" + section + "]");
            items.push_back(newLine);
        }
    }
    std::string text = lines.HadBom ? std::string(kUtf8Bom) : std::string();
    for (const std::string& line : items) {
        text += line;
        text += "\r\n";
    }
    WriteFileAtomic(FPath, text, kPrivateSharedFileMode);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    std::shared_ptr<const TParsed> parsed;
    try {
        parsed = Parsed();
    } catch (const std::exception&) {
        return defaultValue;
    }
    const auto it = parsed->Entries.Values.find(EntryID(section, key));
    return it == parsed->Entries.Values.end() ? defaultValue : it->second;
}

std::string TIniFile::ReadRawString(const std::string& section, const std::string& key) const {
    std::shared_ptr<const TParsed> parsed;
    try {
        parsed = Parsed();
    } catch (const std::exception&) {
        return {};
    }
    const auto it = parsed->Entries.RawValues.find(EntryID(section, key));
    return it == parsed->Entries.RawValues.end() ? std::string() : it->second;
}

std::shared_ptr<const TIniFile::TParsed> TIniFile::Parsed() const {
    std::lock_guard lock(FParsedLock);
    const std::optional<TFileIdentity> identity = GetFileIdentity(FPath);
    if (FParsed && FParsed->Identity == identity) return FParsed;
    auto parsed = std::make_shared<TParsed>();
    parsed->Identity = identity;
    bool unchanged = true;
    if (identity) {
        parsed->Pinned = std::make_unique<TInputFile>(FPath);
        // Replaced between the two looks: the text read serves this call only.
        unchanged = GetFileIdentity(FPath) == identity;
        parsed->Entries = Index(SplitLines(ReadAll(*parsed->Pinned)).Items);
    }
    if (unchanged) FParsed = parsed;
    return parsed;
}

}  // namespace strovik::platform
