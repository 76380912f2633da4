// The activity file loader on a plain or protected file.
#include "FuzzSupport.h"
#include "platform/Errors.h"
#include "plans/uPlanActivityStore.h"

using namespace strovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseFuzzMachine();
    const std::string dir = fuzz::ScratchDir();
    SetPlanActivityDirectory(dir);
    fuzz::WriteStoreFile(GetPlanActivityPath(), data, size);
    try {
        (void)LoadPlanActivities();
    } catch (const EStrovikError&) {
        // A record that is not an object: refused by design.
    }
    return 0;
}
