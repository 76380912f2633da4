#pragma once

// An INI file written key by key in place, with the semantics of the private
// profile functions: a write replaces the key's line, else adds the key at the
// end of its section, else appends the section; the file is created on the
// first write. Every write replaces the whole file atomically.

#include <string>

namespace strovik::platform {

class TIniFile {
public:
    explicit TIniFile(std::string path);

    // Section and key match without regard to letter case; blanks around the
    // key and "=" are ignored, as the system's reader does. Raises EWriteError.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Value of the key (trimmed, one surrounding pair of quotes removed), or
    // defaultValue when the file, section or key is missing.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue = {}) const;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// Lines starting with ';' or '#' are comments.
bool IsIniCommentLine(const std::string& trimmedLine);

}  // namespace strovik::platform
