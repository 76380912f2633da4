#include "service/uServiceManager.h"

// PLACEHOLDER: the implementation follows.
