// The sign-in code out of whatever a person pastes.
#include "FuzzSupport.h"
#include "drive/uGoogleAuth.h"

using namespace strovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)ExtractAuthCode(std::string(fuzz::AsText(data, size)));
    return 0;
}
