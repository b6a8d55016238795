// A source that breaks the layering on purpose: the check must refuse it.
// The cloud client sits below AI subtitles, which include it.
#include "ai_subtitles/job_table.h"
