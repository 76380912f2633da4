/*
 * Parses a "fields" expression into a tree of selected members, checks that tree against a schema
 * and cuts a JSON answer down to it. The parser descends recursively: a list is made of items, and
 * an item may hold a list in parentheses. A parsed node is either Whole or has at least one
 * member; FindUnknownField relies on that, and ApplyFieldMask walks the same tree beside the JSON.
 * Syntax errors raise EFieldMaskError, while an unknown name comes back as a path.
 */
#include "tools/drive-emulator/FieldMask.h"

namespace strovik::emulator {

namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '*';
}

// Whole absorbs everything: once either side selects the full member, narrower selections below it
// are dropped. So "files(id),files(name)" gives files with id and name, while "files(id),files"
// gives all of files.
void Merge(TFieldMask& into, const TFieldMask& from) {
    if (into.Whole) return;
    if (from.Whole) {
        into.Whole = true;
        into.Members.clear();
        return;
    }
    for (const auto& [name, sub] : from.Members) Merge(into.Members[name], sub);
}

class TMaskParser {
public:
    explicit TMaskParser(std::string_view text) : FText(text) {}

    TFieldMask ParseAll() {
        TFieldMask mask = ParseList();
        SkipBlanks();
        // ParseList stops at the first character it cannot use, so a stray ")" as in "id)" is
        // caught here.
        if (FPos != FText.size()) throw EFieldMaskError("unexpected text");
        return mask;
    }

private:
    void SkipBlanks() {
        while (FPos < FText.size() && FText[FPos] == ' ') ++FPos;
    }

    std::string ParseName() {
        SkipBlanks();
        const size_t start = FPos;
        while (FPos < FText.size() && IsNameChar(FText[FPos])) ++FPos;
        if (FPos == start) throw EFieldMaskError("field name expected");
        return std::string(FText.substr(start, FPos - start));
    }

    // item := name ('/' name)* ['(' list ')']
    void ParseItem(TFieldMask& into) {
        TFieldMask* node = &into.Members[ParseName()];
        SkipBlanks();
        while (FPos < FText.size() && FText[FPos] == '/') {
            ++FPos;
            node = &node->Members[ParseName()];
            SkipBlanks();
        }
        if (FPos < FText.size() && FText[FPos] == '(') {
            ++FPos;
            const TFieldMask sub = ParseList();
            SkipBlanks();
            if (FPos >= FText.size() || FText[FPos] != ')') throw EFieldMaskError("missing )");
            ++FPos;
            Merge(*node, sub);
        } else {
            node->Whole = true;
            node->Members.clear();
        }
    }

    TFieldMask ParseList() {
        TFieldMask mask;
        for (;;) {
            // Each item is parsed into a mask of its own, because ParseItem clears the members of
            // a node it marks Whole; Merge then settles overlaps with earlier items.
            TFieldMask item;
            ParseItem(item);
            Merge(mask, item);
            SkipBlanks();
            if (FPos < FText.size() && FText[FPos] == ',') {
                ++FPos;
                continue;
            }
            return mask;
        }
    }

    std::string_view FText;
    size_t FPos = 0;
};

}  // namespace

TFieldMask ParseFieldMask(std::string_view text) {
    return TMaskParser(text).ParseAll();
}

std::string FindUnknownField(const TFieldMask& mask, const TSchema& schema) {
    for (const auto& [name, sub] : mask.Members) {
        if (name == "*") continue;
        const auto it = schema.Members.find(name);
        if (it == schema.Members.end()) return name;
        if (sub.Whole) continue;
        // The schema has a plain value here but the mask goes deeper, so the first deeper name is
        // reported.
        if (!it->second) return name + "/" + sub.Members.begin()->first;
        const std::string inner = FindUnknownField(sub, *it->second);
        if (!inner.empty()) return name + "/" + inner;
    }
    return {};
}

nlohmann::json ApplyFieldMask(const nlohmann::json& full, const TFieldMask& mask) {
    if (mask.Whole) return full;
    // An array uses up no level of the mask: files(id) applied to a list of files keeps the id of
    // each element.
    if (full.is_array()) {
        nlohmann::json result = nlohmann::json::array();
        for (const auto& element : full) result.push_back(ApplyFieldMask(element, mask));
        return result;
    }
    if (!full.is_object() || mask.Members.count("*")) return full;
    nlohmann::json result = nlohmann::json::object();
    for (const auto& [name, sub] : mask.Members) {
        const auto it = full.find(name);
        // A selected name absent from the answer is left out, not set to null.
        if (it != full.end()) result[name] = ApplyFieldMask(*it, sub);
    }
    return result;
}

}  // namespace strovik::emulator
