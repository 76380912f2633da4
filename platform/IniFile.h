#pragma once

// An INI file written key by key in place, with the semantics of the private
// profile functions: a write replaces the key's line, else adds the key at the
// end of its section, else appends the section; the file is created on the
// first write. Every write replaces the whole file atomically. Reads and
// writes find sections and keys by the same rules, and reads parse the file
// again only when it changed.

#include <memory>
#include <mutex>
#include <string>

namespace strovik::platform {

class TIniFile {
public:
    explicit TIniFile(std::string path);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    // Section and key match without regard to letter case; blanks around the
    // section name, the key and "=" are ignored, as the system's reader does.
    // Raises EWriteError.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Value of the key (trimmed, one surrounding pair of quotes removed), or
    // defaultValue when the file, section or key is missing.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue = {}) const;
    // The value as the file holds it, for a key line written without blanks
    // before the key or "=" (as WriteString writes it): the rest of the line,
    // untrimmed, followed by the lines that earlier releases broke a value
    // into (trimmed; a comment never continues a value). Empty when the
    // file, section or key is missing.
    std::string ReadRawString(const std::string& section, const std::string& key) const;
    const std::string& Path() const { return FPath; }

private:
    struct TParsed;
    // The file as last parsed, parsed again when the file at the path is
    // another one or changed (another program's write replaces it).
    std::shared_ptr<const TParsed> Parsed() const;

    std::string FPath;
    mutable std::mutex FParsedLock;
    mutable std::shared_ptr<const TParsed> FParsed;
};

// Lines starting with ';' or '#' are comments.
bool IsIniCommentLine(const std::string& trimmedLine);

}  // namespace strovik::platform
