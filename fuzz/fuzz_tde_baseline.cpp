// The TDE baseline file, compared against and rewritten as a run does.
#include "FuzzSupport.h"
#include "engine/uTdeBaselineStore.h"
#include "platform/Clock.h"

using namespace strovik;

namespace {

class TStillClock final : public platform::IClock {
public:
    TDateTime Now() const override { return 45000.5; }
    void Sleep(int64_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TStillClock clock;
    TTdeBaselineStore store(fuzz::ScratchDir(), clock);
    platform::WriteFilePlain(store.GetTdeBaselinePath(), fuzz::AsText(data, size));
    // An unreadable input is set aside, never raised over.
    (void)store.CompareTdeBaseline("srv", "db", "ABCD");
    store.RecordPendingAnomaly("SRV", "DB", "ABCD", "EF01");
    (void)store.CompareTdeBaseline("SRV", "DB", "");
    return 0;
}
