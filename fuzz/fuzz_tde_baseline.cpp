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
    std::string stored;
    (void)store.CompareTdeBaseline("srv", "db", "ABCD", stored);
    (void)store.CompareTdeBaseline("SRV", "DB", "", stored);
    return 0;
}
