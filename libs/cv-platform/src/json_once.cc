/*
 * Expands CV_JSON_ONCE for both nlohmann JSON types, with its first argument empty.
 */
#include "cv/platform/json_once.h"

CV_JSON_ONCE(, nlohmann::json)
CV_JSON_ONCE(, nlohmann::ordered_json)
