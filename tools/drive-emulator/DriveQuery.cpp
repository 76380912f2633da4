/*
 * Parses a search text into a tree once, then tests items against that tree. The constructor runs
 * the text through Tokenize and TParser, so a malformed query throws EQueryError there and not
 * from Matches. Evaluate walks the tree for one item, while RequiredParent reads the same tree for
 * a folder that a listing can be narrowed to. The alias 'root' stays in the tree as written and is
 * replaced by FRootId when the tree is read.
 */
#include "tools/drive-emulator/DriveQuery.h"

#include "platform/TextUtils.h"

#include <vector>

namespace strovik::emulator {

// And and Or use both children, Not uses Left alone, and the other kinds are leaves. Kind decides
// which value counts: Flag for Trashed, Text for the other leaves. InParents ignores Negated.
struct TDriveQuery::TNode {
    enum class TKind { And, Or, Not, InParents, Name, MimeType, Trashed };
    TKind Kind = TKind::And;
    bool Negated = false;  // "!=" instead of "="
    std::string Text;      // the compared string
    bool Flag = false;     // the compared Boolean
    std::unique_ptr<TNode> Left, Right;
};

namespace {

using TNode = TDriveQuery::TNode;
using TKind = TNode::TKind;

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Type keeps a quoted 'and' (String) apart from the keyword and (Word), so a file name can never
// be taken for a keyword.
struct TToken {
    enum class TType { Word, String, Operator, Open, Close, End };
    TType Type = TType::End;
    std::string Text;
};

// The list ends with an End token, which lets the parser look ahead without a bounds check. The
// text name != 'a' gives Word, Operator, String, End.
std::vector<TToken> Tokenize(std::string_view s) {
    std::vector<TToken> tokens;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '(' || c == ')') {
            tokens.push_back({c == '(' ? TToken::TType::Open : TToken::TType::Close, std::string(1, c)});
            ++i;
        } else if (c == '\'') {
            std::string text;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                const char d = s[i++];
                if (d == '\'') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    // A backslash may stand only before a quote or another backslash. The size
                    // test comes first because the backslash can be the last character of the
                    // text.
                    if (i >= s.size() || (s[i] != '\'' && s[i] != '\\')) throw EQueryError("bad escape");
                    text += s[i++];
                } else {
                    text += d;
                }
            }
            if (!closed) throw EQueryError("unterminated string");
            tokens.push_back({TToken::TType::String, std::move(text)});
        } else if (c == '=' || c == '!' || c == '<' || c == '>') {
            std::string op(1, c);
            // Operators such as < and <= become tokens although no term takes them; ParseEquality
            // then refuses them as unsupported.
            if (i + 1 < s.size() && s[i + 1] == '=') op += '=';
            if (op == "!") throw EQueryError("bad operator");
            tokens.push_back({TToken::TType::Operator, op});
            i += op.size();
        } else if (IsWordChar(c)) {
            size_t j = i;
            while (j < s.size() && IsWordChar(s[j])) ++j;
            tokens.push_back({TToken::TType::Word, std::string(s.substr(i, j - i))});
            i = j;
        } else {
            throw EQueryError("unexpected character");
        }
    }
    tokens.push_back({TToken::TType::End, {}});
    return tokens;
}

// Recursive descent with one method per precedence level: not binds tighter than and, and and
// tighter than or. For terms a, b and c, "a or b and c" becomes Or(a, And(b, c)). Each method
// leaves FPos just after the tokens it used.
class TParser {
public:
    explicit TParser(std::vector<TToken> tokens) : FTokens(std::move(tokens)) {}

    std::unique_ptr<TNode> ParseAll() {
        auto node = ParseOr();
        // ParseOr stops at the first token it cannot use, so without this test a second term with
        // no and/or before it would be silently dropped.
        if (Peek().Type != TToken::TType::End) throw EQueryError("trailing text");
        return node;
    }

private:
    const TToken& Peek() const { return FTokens[FPos]; }
    // There is no bounds check: callers have either peeked at the token or throw when it turns out
    // to be End, so FPos is not read past the list.
    TToken Next() { return FTokens[FPos++]; }
    bool PeekKeyword(std::string_view word) const {
        return Peek().Type == TToken::TType::Word && SameText(Peek().Text, word);
    }

    static std::unique_ptr<TNode> Join(TKind kind, std::unique_ptr<TNode> left,
                                       std::unique_ptr<TNode> right) {
        auto node = std::make_unique<TNode>();
        node->Kind = kind;
        node->Left = std::move(left);
        node->Right = std::move(right);
        return node;
    }

    std::unique_ptr<TNode> ParseOr() {
        auto node = ParseAnd();
        while (PeekKeyword("or")) {
            Next();
            node = Join(TKind::Or, std::move(node), ParseAnd());
        }
        return node;
    }

    std::unique_ptr<TNode> ParseAnd() {
        auto node = ParseUnary();
        while (PeekKeyword("and")) {
            Next();
            node = Join(TKind::And, std::move(node), ParseUnary());
        }
        return node;
    }

    std::unique_ptr<TNode> ParseUnary() {
        if (PeekKeyword("not")) {
            Next();
            // Recursing into ParseUnary, not ParseOr, limits not to the next term or group and
            // also allows a repeated not.
            return Join(TKind::Not, ParseUnary(), nullptr);
        }
        if (Peek().Type == TToken::TType::Open) {
            Next();
            auto node = ParseOr();
            if (Next().Type != TToken::TType::Close) throw EQueryError("missing )");
            return node;
        }
        return ParseTerm();
    }

    bool ParseEquality() {
        const TToken op = Next();
        if (op.Type != TToken::TType::Operator || (op.Text != "=" && op.Text != "!=")) {
            throw EQueryError("unsupported operator");
        }
        return op.Text == "!=";
    }

    std::unique_ptr<TNode> ParseTerm() {
        auto node = std::make_unique<TNode>();
        const TToken first = Next();
        if (first.Type == TToken::TType::String) {
            if (!PeekKeyword("in")) throw EQueryError("unsupported term");
            Next();
            const TToken field = Next();
            if (field.Type != TToken::TType::Word || field.Text != "parents")
                throw EQueryError("unsupported term");
            node->Kind = TKind::InParents;
            node->Text = first.Text;
            return node;
        }
        if (first.Type != TToken::TType::Word) throw EQueryError("unsupported term");
        if (first.Text == "name" || first.Text == "mimeType") {
            node->Kind = first.Text == "name" ? TKind::Name : TKind::MimeType;
            node->Negated = ParseEquality();
            const TToken value = Next();
            if (value.Type != TToken::TType::String) throw EQueryError("string expected");
            node->Text = value.Text;
            return node;
        }
        if (first.Text == "trashed") {
            node->Kind = TKind::Trashed;
            node->Negated = ParseEquality();
            const TToken value = Next();
            if (value.Type != TToken::TType::Word || (value.Text != "true" && value.Text != "false")) {
                throw EQueryError("Boolean expected");
            }
            node->Flag = value.Text == "true";
            return node;
        }
        throw EQueryError("unsupported term");
    }

    std::vector<TToken> FTokens;
    size_t FPos = 0;
};

bool Evaluate(const TNode& node, const TQueryItem& item, const std::string& rootId) {
    switch (node.Kind) {
        case TKind::And:
            return Evaluate(*node.Left, item, rootId) && Evaluate(*node.Right, item, rootId);
        case TKind::Or:
            return Evaluate(*node.Left, item, rootId) || Evaluate(*node.Right, item, rootId);
        case TKind::Not:
            return !Evaluate(*node.Left, item, rootId);
        case TKind::InParents: {
            const std::string& id = node.Text == "root" ? rootId : node.Text;
            // An item without a parent matches no ID, not even an empty one.
            return !item.ParentId.empty() && item.ParentId == id;
        }
        case TKind::Name:
            // Comparing with Negated flips the result for "!=": equal names give true != true,
            // which is false.
            return SameText(item.Name, node.Text) != node.Negated;
        case TKind::MimeType:
            return (item.MimeType == node.Text) != node.Negated;
        case TKind::Trashed:
            return (item.Trashed == node.Flag) != node.Negated;
    }
    return false;
}

}  // namespace

TDriveQuery::TDriveQuery(std::string_view text, std::string rootId)
    : FRoot(TParser(Tokenize(text)).ParseAll()), FRootId(std::move(rootId)) {}

// The destructor and moves are defined here, where TNode is complete, because std::unique_ptr
// needs the full type to delete it.
TDriveQuery::~TDriveQuery() = default;
TDriveQuery::TDriveQuery(TDriveQuery&&) noexcept = default;
TDriveQuery& TDriveQuery::operator=(TDriveQuery&&) noexcept = default;

bool TDriveQuery::Matches(const TQueryItem& item) const {
    return Evaluate(*FRoot, item, FRootId);
}

// Descends through And nodes only, since both of their sides must hold. A parent found under Or or
// Not would not bind every match, so those branches are skipped and may leave the result empty.
std::optional<std::string> TDriveQuery::RequiredParent() const {
    std::vector<const TNode*> pending{FRoot.get()};
    while (!pending.empty()) {
        const TNode* node = pending.back();
        pending.pop_back();
        if (node->Kind == TKind::InParents) return node->Text == "root" ? FRootId : node->Text;
        if (node->Kind == TKind::And) {
            // Right is pushed first so that Left is popped first; with two parent terms the
            // leftmost is returned.
            pending.push_back(node->Right.get());
            pending.push_back(node->Left.get());
        }
    }
    return std::nullopt;
}

}  // namespace strovik::emulator
