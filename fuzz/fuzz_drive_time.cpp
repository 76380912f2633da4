// Drive's times.
#include "FuzzSupport.h"
#include "drive/uGoogleDrive.h"

using namespace strovik;

// Nothing is caught here, so an exception leaving the parser counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)ParseDriveTime(std::string(fuzz::AsText(data, size)));
    return 0;
}
