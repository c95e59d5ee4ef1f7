// Every payload record type of the event kinds, in one include, for code
// that handles events of any kind (renderers, indexers). Plain values.
#pragma once

#include "cv/model/agent_records.h"
#include "cv/model/commit_records.h"
#include "cv/model/landing_records.h"
#include "cv/model/prompt_records.h"
#include "cv/model/stream_records.h"
#include "cv/model/tool_records.h"
#include "cv/model/turn_records.h"
