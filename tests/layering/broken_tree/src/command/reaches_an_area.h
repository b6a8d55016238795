// A source that breaks the layering on purpose: the check must refuse it.
#include "coreqel/playback_core.h"
