#pragma once

// Drive's partial responses: the "fields" parameter ("nextPageToken,
// files(id,name)", "files/id", "*") selects the members of an answer.

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace strovik::emulator {

class EFieldMaskError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct TFieldMask {
    bool Whole = false;                         // the member with everything in it
    std::map<std::string, TFieldMask> Members;  // "*" selects every member
};

// The members a resource may be asked for; a member without a schema of its
// own is a plain value.
struct TSchema {
    std::map<std::string, const TSchema*> Members;
};

// Raises EFieldMaskError on a syntax error.
TFieldMask ParseFieldMask(std::string_view text);

// The first selected member that the schema does not know ("files/sise"),
// empty when all are known.
std::string FindUnknownField(const TFieldMask& mask, const TSchema& schema);

nlohmann::json ApplyFieldMask(const nlohmann::json& full, const TFieldMask& mask);

}  // namespace strovik::emulator
