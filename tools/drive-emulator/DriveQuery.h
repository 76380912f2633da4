#pragma once

// The subset of Drive's search language ("q" of files.list) that the system
// sends: 'ID' in parents, name = / != '...' (letter case ignored),
// mimeType = / != '...', trashed = / != true|false, joined by and, or, not and
// parentheses. Anything else is refused, as Drive refuses what it does not know.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace strovik::emulator {

class EQueryError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What a query looks at in an item.
struct TQueryItem {
    const std::string& Name;
    const std::string& MimeType;
    const std::string& ParentId;
    bool Trashed = false;
};

class TDriveQuery {
public:
    // rootId stands in for the alias 'root' in "'root' in parents".
    // Raises EQueryError on text outside the supported grammar.
    TDriveQuery(std::string_view text, std::string rootId);
    ~TDriveQuery();
    TDriveQuery(TDriveQuery&&) noexcept;
    TDriveQuery& operator=(TDriveQuery&&) noexcept;

    bool Matches(const TQueryItem& item) const;
    // The folder every match lies in, when the query says so outside any or
    // and not ("'ID' in parents and ..."); a listing then needs to look only
    // at that folder's children.
    std::optional<std::string> RequiredParent() const;

    struct TNode;

private:
    std::unique_ptr<TNode> FRoot;
    std::string FRootId;
};

}  // namespace strovik::emulator
