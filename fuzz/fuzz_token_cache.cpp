// The token cache loader on a plain or protected file.
#include "FuzzSupport.h"
#include "drive/uGoogleAuth.h"

using namespace strovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseFuzzMachine();
    const std::string path = platform::JoinPath(fuzz::ScratchDir(), "token.dat");
    fuzz::WriteStoreFile(path, data, size);
    TGoogleAuth auth("id", "secret", 0, false);
    auth.LoadTokens(path);
    TTokenData tokens;
    (void)auth.TryGetTokenData(tokens);
    return 0;
}
