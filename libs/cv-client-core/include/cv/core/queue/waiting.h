// The conflict a stream left the merge queue with (`Waiting`): the record
// of the "leave" action and of the departure's Queue event, and its stored
// form in the meta table ("resolve:" + stream id) beside the flag that
// brings the stream back once the conflict is resolved ("requeue:" + id).
// Call the store operations with the engine lock held.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/model/landing_records.h"
#include "cv/platform/result.h"
#include "cv/store/store.h"

namespace cv::core::resolve {

// The record the Queue event carries as its conflict: files (inside a
// submodule "{submodule}/{path}"), target_was (absent when the conflict is
// with the target itself), with and with_stream (the stream ahead).
using Waiting = model::Waiting;

// Keys in their order, null for an absent value.
nlohmann::ordered_json to_json(const Waiting& waiting);
// The object form (files required; the rest missing, null or text; other
// keys skipped) or the array of four in key order; none when neither reads.
std::optional<Waiting> read_waiting(std::string_view text);
std::optional<Waiting> read_waiting(const nlohmann::json& value);

Result<void, store::StoreError> keep_waiting(store::Store& store, std::string_view stream, const Waiting& waiting);
// None also when the value does not read or the store fails.
std::optional<Waiting> waiting(store::Store& store, std::string_view stream);
Result<void, store::StoreError> clear_waiting(store::Store& store, std::string_view stream);
Result<void, store::StoreError> set_requeue(store::Store& store, std::string_view stream, bool on);
// False also when the store fails.
bool requeue(store::Store& store, std::string_view stream);

}  // namespace cv::core::resolve
