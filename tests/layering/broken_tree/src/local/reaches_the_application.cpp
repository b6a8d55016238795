// A source that breaks the layering on purpose: the check must refuse it.
#include "app/runtime_state.h"
