#pragma once

// What the emulated token endpoint issues, shared by the OAuth part and the
// emulator that serves it.

#include <string>

namespace strovik::emulator {

struct TTokenPair {
    std::string AccessToken, RefreshToken;
    int ExpiresIn = 0;
};

}  // namespace strovik::emulator
