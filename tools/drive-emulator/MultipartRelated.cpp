/*
 * Splits a multipart/related body that arrives in pieces of any size, as a state machine over a
 * small buffer. Feed appends bytes and runs Step until it can go no further; Step moves from
 * preamble to delimiter, headers and content, and round again for the second part. Emit routes
 * content by part number: the first part collects in FMetadata, the second goes to the sink. A
 * failure is final, and Finish must be asked at the end, since Feed cannot tell a body that was
 * cut short.
 */
#include "tools/drive-emulator/MultipartRelated.h"

#include "platform/TextUtils.h"

namespace strovik::emulator {

namespace {

// Headers of one part, and the metadata part itself, are small; anything
// bigger is a broken body rather than something to buffer.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxMetadataBytes = 1024 * 1024;

}  // namespace

std::string MultipartRelatedBoundary(std::string_view contentType) {
    const auto parts = SplitString(contentType, ';');
    if (parts.empty() || !SameText(Trim(parts[0]), "multipart/related")) return {};
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string param = Trim(parts[i]);
        const size_t eq = param.find('=');
        if (eq == std::string::npos || !SameText(Trim(param.substr(0, eq)), "boundary")) continue;
        std::string value = Trim(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

TMultipartRelatedReader::TMultipartRelatedReader(std::string boundary, TSink mediaSink)
    : FDelimiter("\r\n--" + boundary), FMediaSink(std::move(mediaSink)) {
    // The first delimiter may open the body without a line break before it.
    FBuffer = "\r\n";
}

// Returns false so that callers can fail and leave in one statement; the state sticks, and later
// Feed calls are refused.
bool TMultipartRelatedReader::Fail() {
    FState = TState::Failed;
    FBuffer.clear();
    return false;
}

// Text before the first delimiter is dropped. Metadata over its limit fails the body, as does a
// sink that returns false.
bool TMultipartRelatedReader::Emit(const char* data, size_t size) {
    if (size == 0 || FState == TState::Preamble) return true;
    if (FPart == 1) {
        if (FMetadata.size() + size > kMaxMetadataBytes) return Fail();
        FMetadata.append(data, size);
        return true;
    }
    return FMediaSink(data, size) || Fail();
}

bool TMultipartRelatedReader::Feed(const char* data, size_t size) {
    if (FState == TState::Failed) return false;
    if (FState == TState::Epilogue) return true;
    FBuffer.append(data, size);
    while (Step()) {
    }
    return FState != TState::Failed;
}

// Consumes what the buffer allows; true when another step may make progress.
bool TMultipartRelatedReader::Step() {
    switch (FState) {
        case TState::Preamble:
        case TState::Content: {
            const size_t at = FBuffer.find(FDelimiter);
            if (at == std::string::npos) {
                // Keep a tail that may be the start of a delimiter.
                const size_t keep = FDelimiter.size() - 1;
                // With the boundary "abc" the delimiter has 7 bytes, so 6 are held back: of 10
                // buffered bytes without a match, 4 are emitted. Emitting all of them would leak
                // the start of a delimiter split between two Feed calls into the content.
                if (FBuffer.size() > keep) {
                    if (!Emit(FBuffer.data(), FBuffer.size() - keep)) return false;
                    FBuffer.erase(0, FBuffer.size() - keep);
                }
                return false;
            }
            // The line break before the dashes belongs to the delimiter, so it does not end up in
            // the part's content.
            if (!Emit(FBuffer.data(), at)) return false;
            FBuffer.erase(0, at + FDelimiter.size());
            FState = TState::AfterDelimiter;
            return true;
        }
        case TState::AfterDelimiter: {
            // Two bytes are needed to tell the closing "--" from a delimiter that opens another
            // part.
            if (FBuffer.size() < 2) return false;
            if (FBuffer.compare(0, 2, "--") == 0) {
                FState = TState::Epilogue;
                FBuffer.clear();
                return false;
            }
            const size_t eol = FBuffer.find("\r\n");
            if (eol == std::string::npos) {
                if (FBuffer.size() > kMaxHeaderBytes) return Fail();
                return false;
            }
            // Only transport padding may stand between a delimiter and its line end.
            if (FBuffer.find_first_not_of(" \t") < eol) return Fail();
            FBuffer.erase(0, eol + 2);
            // FPart becomes 1 for the metadata and 2 for the media; a third part makes the body
            // malformed.
            if (++FPart > 2) return Fail();
            FState = TState::Headers;
            return true;
        }
        case TState::Headers: {
            size_t end = 0;
            // A part without headers starts with the blank line itself. Otherwise end includes the
            // last header's line break: for "A: b" and a blank line, at is 4, end is 6 and 8 bytes
            // are erased.
            if (FBuffer.compare(0, 2, "\r\n") == 0) {
                end = 0;
            } else {
                const size_t at = FBuffer.find("\r\n\r\n");
                if (at == std::string::npos) {
                    if (FBuffer.size() > kMaxHeaderBytes) return Fail();
                    return false;
                }
                end = at + 2;
            }
            if (FPart == 2) {
                for (const auto& line : SplitString(std::string_view(FBuffer).substr(0, end), '\n')) {
                    const size_t colon = line.find(':');
                    if (colon != std::string::npos && SameText(Trim(line.substr(0, colon)), "Content-Type")) {
                        FMediaContentType = Trim(line.substr(colon + 1));
                    }
                }
            }
            FBuffer.erase(0, end + 2);
            FState = TState::Content;
            return true;
        }
        case TState::Epilogue:
        case TState::Failed:
            return false;
    }
    return false;
}

// A body without its closing delimiter, or with one part, gives false. The sink may have received
// media by then, so the caller has to discard it.
bool TMultipartRelatedReader::Finish() {
    return FState == TState::Epilogue && FPart == 2;
}

}  // namespace strovik::emulator
