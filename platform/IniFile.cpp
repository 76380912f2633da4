#include "platform/IniFile.h"

#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <vector>

namespace strovik::platform {

namespace {

struct TLines {
    bool HadBom = false;
    std::vector<std::string> Items;
};

TLines LoadLines(const std::string& path) {
    TLines lines;
    if (!FileExists(path)) return lines;
    std::string text = ReadFileToString(path);
    std::string_view view = text;
    lines.HadBom = StartsWith(view, kUtf8Bom);
    view = StripUtf8Bom(view);
    size_t start = 0;
    while (start < view.size()) {
        size_t end = view.find('\n', start);
        std::string line(view.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.Items.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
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
// not empty, not a header, not a comment, and without "=".
bool IsContinuationLine(const std::string& line) {
    const std::string trimmed = Trim(line);
    return !trimmed.empty() && !IsSectionHeader(trimmed) && !IsIniCommentLine(trimmed) &&
           line.find('=') == std::string::npos;
}

}  // namespace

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
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i + 1), items.begin() + static_cast<std::ptrdiff_t>(j));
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
    TLines lines;
    try {
        lines = LoadLines(FPath);
    } catch (const std::exception&) {
        return defaultValue;
    }
    bool inSection = false;
    for (const std::string& line : lines.Items) {
        std::string name;
        if (IsSectionHeader(Trim(line), &name)) {
            inSection = SameText(name, section);
            continue;
        }
        if (inSection && SameText(KeyOfLine(line), key)) {
            std::string value = Trim(line.substr(line.find('=') + 1));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return defaultValue;
}

}  // namespace strovik::platform
