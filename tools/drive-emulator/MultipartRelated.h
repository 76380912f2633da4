#pragma once

// A streaming reader of the multipart/related body of Drive's multipart
// upload: exactly two parts, the JSON metadata (kept in memory) and the media
// (handed to a sink piece by piece, never held whole).

#include <functional>
#include <string>
#include <string_view>

namespace strovik::emulator {

// The boundary parameter of a "multipart/related; boundary=..." content
// type; empty when the type is another or names no boundary.
std::string MultipartRelatedBoundary(std::string_view contentType);

class TMultipartRelatedReader {
public:
    using TSink = std::function<bool(const char* data, size_t size)>;

    TMultipartRelatedReader(std::string boundary, TSink mediaSink);

    // False once the body is known to be malformed or the sink failed.
    bool Feed(const char* data, size_t size);
    // True when the body held exactly two parts and its closing delimiter.
    bool Finish();

    const std::string& Metadata() const { return FMetadata; }
    const std::string& MediaContentType() const { return FMediaContentType; }

private:
    enum class TState { Preamble, AfterDelimiter, Headers, Content, Epilogue, Failed };

    bool Step();
    bool Emit(const char* data, size_t size);
    bool Fail();

    std::string FDelimiter;  // CRLF "--" boundary
    TSink FMediaSink;
    TState FState = TState::Preamble;
    int FPart = 0;
    std::string FBuffer;
    std::string FMetadata;
    std::string FMediaContentType;
};

}  // namespace strovik::emulator
