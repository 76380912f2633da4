#include "service/uBackupPlanRunner.h"

// PLACEHOLDER: the implementation follows.
