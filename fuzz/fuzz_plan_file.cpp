// The plan file loader on a plain or protected file.
#include "FuzzSupport.h"
#include "platform/Errors.h"
#include "plans/uBackupPlans.h"

using namespace strovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseFuzzMachine();
    const std::string dir = fuzz::ScratchDir();
    TBackupPlanStore store(dir);
    fuzz::WriteStoreFile(store.FilePath(), data, size);
    try {
        const TBackupPlanList plans = store.LoadPlans();
        for (const TBackupPlan& plan : plans) {
            (void)GetScheduleText(plan);
            (void)SplitDatabaseNames(plan);
            (void)GetPlanSourceText(plan);
        }
    } catch (const EStrovikError&) {
        // A plan element that is not an object: refused by design.
    }
    return 0;
}
